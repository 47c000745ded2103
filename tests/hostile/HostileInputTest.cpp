// Files that anyone can craft, given to the window's intake and to quorvane-cli, each as a
// process of its own so that its peak memory can be read. Every hostile file must end in a clean
// rejection that leaves the window as it was; the two large valid ones must convert. None may
// hold more than three times the file's size plus 32 MiB, and a file refused on its first byte
// must not be read at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

constexpr long Mebibyte = 1024 * 1024;
constexpr std::string_view LoadFailed = "Something bad happened while trying to load the file, probably corrupt metainfo.";
constexpr std::string_view Announce = "d8:announce31:http://tracker.example/announce4:info";

/// What the window shows before each hostile file: a small valid torrent.
constexpr std::string_view ShownTorrent =
    "d8:announce31:http://tracker.example/announce4:infod6:lengthi1048576e4:name5:shown"
    "12:piece lengthi16384e6:pieces20:PPPPPPPPPPPPPPPPPPPPee";
constexpr std::string_view ShownHash = "DD0216970BA42BE9F5FADE10A5E7B2C643E9B95F";

std::string Bencoded(std::string_view Bytes)
{
    return std::to_string(Bytes.size()) + ":" + std::string(Bytes);
}

void WriteFile(fs::path const& Path, std::string_view Bytes)
{
    std::ofstream out(Path, std::ios::binary);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
    ASSERT_TRUE(out.good()) << Path;
}

std::string ReadFile(fs::path const& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// 100,000 files of lengths 0 to 99,999 in one torrent; 4,999,950,000 bytes in all.
std::string ManyFilesTorrent()
{
    std::string torrent(Announce);
    torrent += "d5:filesl";
    for (int i = 0; i < 100000; ++i)
        torrent += "d6:lengthi" + std::to_string(i) + "e4:pathl5:files" + Bencoded(std::to_string(i) + ".bin") + "ee";
    torrent += "e4:name10:many-files12:piece lengthi262144e6:pieces20:" + std::string(20, 'P') + "ee";
    return torrent;
}

// A single file of 3,355,443 pieces of 16 KiB whose "pieces" value is 64 MiB long, written in
// blocks so that this process stays small: its children's memory is measured.
fs::path MakeBigPiecesTorrent(fs::path const& Dir)
{
    fs::path const path = Dir / "big-pieces.torrent";
    std::ofstream out(path, std::ios::binary);
    out << Announce << "d6:lengthi" << std::int64_t{ 3355443 } * 16384 << "e4:name10:big-pieces"
        << "12:piece lengthi16384e6:pieces67108864:";
    char block[256];
    for (std::size_t k = 0; k < sizeof block; ++k)
        block[k] = char((k * 131 + 7) & 0xFF);
    for (long written = 0; written < 64 * Mebibyte; written += long(sizeof block))
        out.write(block, sizeof block);
    out << "ee";
    EXPECT_TRUE(out.good()) << path;
    return path;
}

/// One hostile input. Make builds it in Dir and returns the path to hand over.
struct THostileCase
{
    std::string_view Name;
    std::function<fs::path(fs::path const& Dir)> Make;
    // For a valid torrent: its info-hash (SHA-1 of the info span, computed independently with
    // Python's hashlib) and the window's report lines; empty for a file that must be rejected.
    std::string_view Hash = {};
    std::string_view NameLine = {};
    std::string_view SizeLine = {};
    // Refused on its first byte, so nothing of it is read: the memory bound is 32 MiB flat.
    bool RefusedUnread = false;
    friend void PrintTo(THostileCase const& c, std::ostream* os) { *os << c.Name; }
};

fs::path MakeFile(fs::path const& Dir, std::string_view Name, std::string_view Bytes)
{
    fs::path const path = Dir / Name;
    WriteFile(path, Bytes);
    return path;
}

std::vector<THostileCase> const& Cases()
{
    static std::vector<THostileCase> const cases{
        { "missing_path", [](fs::path const& d) { return d / "missing.torrent"; } },
        { "folder",
            [](fs::path const& d) {
                fs::create_directory(d / "folder");
                return d / "folder";
            } },
        { "fifo",
            [](fs::path const& d) {
                ::mkfifo((d / "fifo.torrent").c_str(), 0600);
                return d / "fifo.torrent";
            } },
        { "dev_zero", [](fs::path const&) { return fs::path("/dev/zero"); } },
        { "broken_symlink",
            [](fs::path const& d) {
                fs::create_symlink(d / "nowhere", d / "broken.torrent");
                return d / "broken.torrent";
            } },
        { "symlink_loop",
            [](fs::path const& d) {
                fs::create_symlink(d / "loop-b.torrent", d / "loop-a.torrent");
                fs::create_symlink(d / "loop-a.torrent", d / "loop-b.torrent");
                return d / "loop-a.torrent";
            } },
        { "empty_file", [](fs::path const& d) { return MakeFile(d, "empty.torrent", ""); } },
        { "sparse_3GiB_movie",
            [](fs::path const& d) {
                // The header of an MP4 film; the rest is a hole that reads as zeros.
                fs::path const path = MakeFile(d, "movie.torrent", std::string_view("\0\0\0\x20" "ftypisom", 12));
                fs::resize_file(path, std::uintmax_t{ 3 } << 30);
                return path;
            },
            {}, {}, {}, true },
        { "dictionaries_nested_1000000_deep",
            [](fs::path const& d) {
                std::string nested;
                for (int i = 0; i < 1000000; ++i)
                    nested += "d1:a";
                return MakeFile(d, "nested.torrent", nested);
            } },
        { "lists_nested_1000000_deep",
            [](fs::path const& d) { return MakeFile(d, "lists.torrent", std::string(1000000, 'l')); }, {}, {}, {},
            true },
        // The decoder sizes a string of 2,147,483,647 bytes that the file cannot fill.
        { "declared_string_2147483647_as_key",
            [](fs::path const& d) { return MakeFile(d, "key.torrent", "d2147483647:abc"); } },
        { "declared_string_2147483647_as_pieces",
            [](fs::path const& d) {
                return MakeFile(d, "pieces.torrent",
                    std::string(Announce) + "d6:lengthi1e4:name1:x12:piece lengthi16384e6:pieces2147483647:abc");
            } },
        { "files_100000_in_one_torrent",
            [](fs::path const& d) { return MakeFile(d, "many-files.torrent", ManyFilesTorrent()); },
            "74165e3120afb5fd1d6604f5b731ccfe96bf8554", "文件名:many-files", "文件大小:4768 MB" },
        { "pieces_of_64MiB",
            [](fs::path const& d) { return MakeBigPiecesTorrent(d); },
            "91b1992d4d7e0c8f93014344f6ef378e96ebc916", "文件名:big-pieces", "文件大小:52429 MB" },
    };
    return cases;
}

std::string Upper(std::string_view Text)
{
    std::string upper(Text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

struct TRun
{
    std::string Out, Err;
    int Status = -1;
    long PeakKilobytes = 0; // ru_maxrss of the process
};

/// Runs Program with Arguments as a child process, its output in files in Dir, and reads its
/// peak resident memory when it ends. A plain fork, not posix_spawn: a child that shares this
/// process's memory until exec would report this process's peak as its own.
TRun RunChild(std::string const& Program, std::vector<std::string> const& Arguments, fs::path const& Dir)
{
    std::string const out = Dir / "stdout", err = Dir / "stderr";
    std::vector<char*> argv{ const_cast<char*>(Program.c_str()) };
    for (auto const& argument : Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    TRun run;
    pid_t const pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return run;
    }
    if (pid == 0) {
        int const in = ::open("/dev/null", O_RDONLY);
        int const o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(126);
        ::execve(Program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.PeakKilobytes = usage.ru_maxrss;
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

class HostileInput : public ::testing::TestWithParam<THostileCase>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/quorvane-hostile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_Dir = pattern;
        WriteFile(s_Dir / "shown.torrent", ShownTorrent);
    }
    static void TearDownTestSuite() { fs::remove_all(s_Dir); }

    void SetUp() override
    {
        fs::create_directory(CaseDir());
        m_Path = GetParam().Make(CaseDir());
        std::error_code ignored;
        auto const size = fs::is_regular_file(m_Path, ignored) ? fs::file_size(m_Path) : 0;
        m_BudgetKilobytes = GetParam().RefusedUnread ? 32 * 1024 : long(3 * size / 1024) + 32 * 1024;
    }
    void TearDown() override { fs::remove_all(CaseDir()); }

    fs::path CaseDir() const { return s_Dir / GetParam().Name; }

    void ExpectWithinBudget(TRun const& Run) const
    {
#ifdef QUORVANE_MEASURE_MEMORY
        EXPECT_LE(Run.PeakKilobytes, m_BudgetKilobytes) << "peak resident memory in KiB";
#else
        (void)Run; // sanitizers change what memory costs; only the outcome is checked
#endif
    }

    static inline fs::path s_Dir;
    fs::path m_Path;
    long m_BudgetKilobytes = 0;
};

TEST_P(HostileInput, WindowRejectsOrConvertsWithinBounds)
{
    auto const& c = GetParam();
    TRun const run = RunChild(QUORVANE_WINDOW_PROBE, { (s_Dir / "shown.torrent").string(), m_Path.string() }, CaseDir());
    ASSERT_EQ(run.Status, 0) << run.Err;

    std::istringstream report(run.Out);
    int calls = -1;
    std::vector<std::string> lines;
    std::string link;
    long dataBefore = 0, dataAfter = 0;
    for (std::string line; std::getline(report, line);) {
        auto const space = line.find(' ');
        std::string const key = line.substr(0, space);
        std::string const rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "calls")
            calls = std::stoi(rest);
        else if (key == "line")
            lines.push_back(rest);
        else if (key == "link")
            link = rest;
        else if (key == "vmdata")
            std::istringstream(rest) >> dataBefore >> dataAfter;
    }

    if (c.Hash.empty()) {
        EXPECT_EQ(calls, 0) << "the window changed";
        EXPECT_THAT(lines, ElementsAre("文件名:shown", "文件Hash:" + std::string(ShownHash), "文件大小:1 MB"));
        EXPECT_EQ(link, "magnet:?xt=urn:btih:" + std::string(ShownHash));
    } else {
        EXPECT_THAT(lines, ElementsAre(std::string(c.NameLine), "文件Hash:" + Upper(c.Hash), std::string(c.SizeLine)));
        EXPECT_EQ(link, "magnet:?xt=urn:btih:" + Upper(c.Hash));
    }
    ExpectWithinBudget(run);
#ifdef QUORVANE_MEASURE_MEMORY
    // What the decoder allocated for a rejected file, a declared 2 GiB string included, is given
    // back before the window takes the next file.
    if (c.Hash.empty()) {
        EXPECT_LE(dataAfter - dataBefore, 32 * 1024) << "VmData in KiB grew from " << dataBefore;
    }
#endif
}

#ifdef QUORVANE_CLI_PATH
TEST_P(HostileInput, CliRejectsOrConvertsWithinBounds)
{
    auto const& c = GetParam();
    TRun const run = RunChild(QUORVANE_CLI_PATH, { m_Path.string() }, CaseDir());
    if (!c.Hash.empty()) {
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, "magnet:?xt=urn:btih:" + Upper(c.Hash) + "\n");
    } else if (std::error_code ignored; fs::is_directory(m_Path, ignored)) {
        // A folder is walked for metainfo files; this one holds none.
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, "");
    } else {
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_THAT(run.Err, StartsWith(m_Path.string() + ": "));
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        if (c.RefusedUnread) {
            EXPECT_THAT(run.Err, HasSubstr(std::string(LoadFailed) + ": File begins with byte 0x"));
        }
    }
    ExpectWithinBudget(run);
}
#endif

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, ::testing::ValuesIn(Cases()),
    [](auto const& info) { return std::string(info.param.Name); });

} // namespace
