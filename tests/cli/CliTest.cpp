// quorvane-cli as a user meets it: the real executable, run as a process on real files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <regex>
#include <sstream>

// Declared so posix_spawn can hand the test's own environment to the child.
extern char** environ;

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// Captured standard output and error of one run; Status is the exit code, 128 plus the signal
// number if the process was killed, or -1 if it never started.
struct TRun
{
    std::string Out, Err;
    int Status = -1;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(std::string const& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Creates the parent folders first, so fixtures can be written at any depth.
void WriteFile(std::string const& Path, std::string_view Bytes)
{
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

/// Runs quorvane-cli with Arguments and Input on standard input; its standard output and error
/// go to files in Scratch, so neither can fill a pipe and stall it.
TRun RunCli(std::vector<std::string> const& Arguments, std::string const& Input, std::string const& Scratch)
{
    // Each run overwrites these three files, so their contents belong only to the latest run.
    std::string const in = Scratch + "/stdin", out = Scratch + "/stdout", err = Scratch + "/stderr";
    WriteFile(in, Input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens run in the child before exec, making descriptors 0, 1 and 2 these files; O_TRUNC
    // keeps output from an earlier run from leaking into this one.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the executable path, then the arguments, then the terminating null; the
    // const_casts only satisfy posix_spawn's char* signature.
    std::vector<char*> argv{ const_cast<char*>(QUORVANE_CLI_PATH) };
    for (auto const& argument : Arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, QUORVANE_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    TRun run;
    // posix_spawn returns an error number, not -1, so any nonzero value means the child never ran
    // and Status stays -1.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << QUORVANE_CLI_PATH;
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Mirrors the shell convention: a child killed by signal 11 reports 139, so a crash is never
    // mistaken for an ordinary exit code.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, so the child has finished writing both files.
    run.Out = ReadFile(out);
    run.Err = ReadFile(err);
    return run;
}

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To)
{
    // The search resumes after the inserted text, so a To that contains From cannot loop forever:
    // replacing "\n" with "\r\n" continues past the new "\n".
    for (auto at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
        Text.replace(at, From.size(), To);
    return Text;
}

// Small metainfo files with known info-hashes (SHA-1 of the info bytes as written here).
constexpr std::string_view SingleInfo =
    "d6:lengthi1572864e4:name9:a b&c.iso12:piece lengthi16384e6:pieces20:AAAAAAAAAAAAAAAAAAAAe";
constexpr std::string_view SingleHash = "EA1D49E52D06045A40ECD65FB29AAAF9581D4AF6";
// Two files of 10 and 5 bytes, so the JSON below expects length 15 and files 2.
constexpr std::string_view MultiInfo = "d5:filesld6:lengthi10e4:pathl1:x5:y.txteed6:lengthi5e4:pathl1:zeee"
                                       "4:name6:folder12:piece lengthi32768e6:pieces20:BBBBBBBBBBBBBBBBBBBBe";
constexpr std::string_view MultiHash = "D982BF98CC112E556481C7670CA56B28282FACBA";
// A name with a quote, a backslash, a newline, a tab, a control byte, a byte that is not
// UTF-8 and a real "é".
constexpr std::string_view OddInfo =
    "d6:lengthi3670016e4:name12:q\"b\\n\nt\t\x01\xff\xc3\xa9" "12:piece lengthi16384e6:pieces20:CCCCCCCCCCCCCCCCCCCCe";
constexpr std::string_view OddHash = "0A559CB5ABB426EFC2B998F791EB320681E3FA78";

// Trackers: announce, then the tiers, with a repeat and an empty URL that --tr leaves out.
std::string const Single = "d8:announce18:http://t.example/a13:announce-listll18:http://t.example/a"
                           "18:http://t.example/bel18:http://t.example/c0:ee4:info" +
    std::string(SingleInfo) + "e";
// Only an announce key and no announce-list, so --tr adds exactly one tracker.
std::string const Multi = "d8:announce13:udp://u:80/an4:info" + std::string(MultiInfo) + "e";
std::string const Odd = "d8:announce1:x4:info" + std::string(OddInfo) + "e";
// Where the name of a file holds the same kind of bytes.
std::string const OddFileName = "q\"b\\\tx\xff.torrent";

std::string const Link = "magnet:?xt=urn:btih:";
// The tool's general load failure; on rejection it is printed first, followed by the specific
// cause.
std::string const Generic = "Something bad happened while trying to load the file, probably corrupt metainfo.";
// "hello" is refused on its first byte, which cannot start a bencoded dictionary.
std::string const NotBencoded = "File begins with byte 0x68, not \"d\": no bencoded dictionary.";
std::string const NoAnnounce = "Corrupt File: Missing \"announce\" segment.";

/// A folder of fixtures shared by the tests of this file; "{d}" in a case stands for it.
class CliTest : public ::testing::Test
{
protected:
    // Runs once for all tests of the suite, so every test reads the same fixtures. notes.txt holds
    // a valid torrent, so leaving it out of the folder listing proves the filter is on the name,
    // not the contents. no-announce.torrent has an info dictionary but no announce key, and run/
    // is the scratch folder for RunCli.
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvane-cli-test-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        WriteFile(Dir + "/single.torrent", Single);
        WriteFile(Dir + "/multi.torrent", Multi);
        WriteFile(Dir + "/odd.torrent", Odd);
        WriteFile(Dir + "/not-bencoded.torrent", "hello");
        WriteFile(Dir + "/no-announce.torrent", "d4:info" + std::string(SingleInfo) + "e");
        WriteFile(Dir + "/" + OddFileName, Single);
        WriteFile(Dir + "/folder/b.torrent", Multi);
        WriteFile(Dir + "/folder/a.TORRENT", Single);
        WriteFile(Dir + "/folder/sub/c.torrent", Odd);
        WriteFile(Dir + "/folder/notes.txt", Single);
        fs::create_directories(Dir + "/empty");
        ::mkfifo((Dir + "/fifo.torrent").c_str(), 0600);
        fs::create_directories(Dir + "/run");
    }
    // Removes the fixtures and everything tests added, including the many/ folder and the scratch
    // files.
    static void TearDownTestSuite() { fs::remove_all(Dir); }

    // Dir is only known once the suite starts, after the case table was built, so cases write
    // "{d}" and it is replaced at run time.
    static std::string Expand(std::string const& Text) { return ReplaceAll(Text, "{d}", Dir); }

    // Expands both arguments and input; expected output and errors are expanded separately by the
    // test.
    static TRun Run(std::vector<std::string> Arguments, std::string const& Input = {})
    {
        for (auto& argument : Arguments)
            argument = Expand(argument);
        return RunCli(Arguments, Expand(Input), Dir + "/run");
    }

    // inline lets the static member be defined inside the class.
    static inline std::string Dir;
};

struct TCliCase
{
    std::string Name;
    std::vector<std::string> Arguments;
    std::string Input, Out, Err;
    int Status;
    // Makes gtest print only the case name instead of dumping every field's bytes.
    friend void PrintTo(TCliCase const& c, std::ostream* os) { *os << c.Name; }
};

class CliCases : public CliTest, public ::testing::WithParamInterface<TCliCase> {};

// Output and errors are compared in full, byte for byte, together with the exit status.
TEST_P(CliCases, PrintsWhatTheUserExpects)
{
    auto const& c = GetParam();
    auto const run = Run(c.Arguments, c.Input);
    EXPECT_EQ(run.Out, Expand(c.Out));
    EXPECT_EQ(run.Err, Expand(c.Err));
    EXPECT_EQ(run.Status, c.Status);
}

// Without --dn or --tr a result is the bare link on its own line.
std::string const SingleLink = Link + std::string(SingleHash) + "\n";
std::string const MultiLink = Link + std::string(MultiHash) + "\n";
std::string const OddLink = Link + std::string(OddHash) + "\n";
// size_mb rounds to whole mebibytes: 1572864 bytes (1.5 MiB) shows as 2, 3670016 (3.5 MiB) as 4,
// and 15 bytes as 0, so this is rounding to nearest, not up.
std::string const SingleJson = "{\"path\":\"{d}/single.torrent\",\"ok\":true,\"name\":\"a b&c.iso\",\"info_hash\":\"" +
    std::string(SingleHash) +
    "\",\"length\":1572864,\"size_mb\":2,\"files\":1,\"multifile\":false,\"piece_length\":16384,"
    "\"announce\":\"http://t.example/a\",\"magnet\":\"" +
    Link + std::string(SingleHash) + "\"}\n";
std::string const MultiJson = "{\"path\":\"{d}/multi.torrent\",\"ok\":true,\"name\":\"folder\",\"info_hash\":\"" +
    std::string(MultiHash) +
    "\",\"length\":15,\"size_mb\":0,\"files\":2,\"multifile\":true,\"piece_length\":32768,"
    "\"announce\":\"udp://u:80/an\",\"magnet\":\"" +
    Link + std::string(MultiHash) + "\"}\n";
// A rejected file is reported on standard error as path, general message and cause, joined by ":
// ".
std::string const BadLine = "{d}/not-bencoded.torrent: " + Generic + ": " + NotBencoded + "\n";
// A file that cannot be opened is reported with its path, then the system's reason.
std::string const MissingLine = "{d}/missing.torrent: Cannot open file \"{d}/missing.torrent\". No such file or directory\n";

// Exit status is 0 when all inputs convert, 1 when any fails, and 2 for usage errors. In
// standard_input, "-" expands first (multi, then the blank line skipped, then the folder's three
// files), and then the odd operand follows. The report repairs the 0xFF byte but prints control
// bytes raw. dn instead percent-encodes the raw bytes, 0xFF included. In JSON a failure appears on
// standard output as ok:false and is still printed on standard error. Case names must be unique
// identifiers because they name the tests.
INSTANTIATE_TEST_SUITE_P(Interface, CliCases,
    ::testing::Values(
        TCliCase{ "file", { "{d}/single.torrent" }, "", SingleLink, "", 0 },
        TCliCase{ "files_in_argument_order", { "{d}/single.torrent", "{d}/multi.torrent", "{d}/single.torrent" }, "",
            SingleLink + MultiLink + SingleLink, "", 0 },
        // a.TORRENT counts in any case; notes.txt does not; the walk goes down into sub/.
        TCliCase{ "folder_sorted_and_recursive", { "{d}/folder" }, "", SingleLink + MultiLink + OddLink, "", 0 },
        TCliCase{ "empty_folder", { "{d}/empty" }, "", "", "", 0 },
        TCliCase{ "standard_input", { "-", "{d}/odd.torrent" }, "{d}/multi.torrent\n\n{d}/folder\n",
            MultiLink + SingleLink + MultiLink + OddLink + OddLink, "", 0 },
        TCliCase{ "report",
            { "--report", "{d}/single.torrent", "{d}/odd.torrent" }, "",
            "文件名:a b&c.iso\n文件Hash:" + std::string(SingleHash) + "\n文件大小:2 MB\n" + SingleLink + "\n" +
                "文件名:q\"b\\n\nt\t\x01\xEF\xBF\xBD\xC3\xA9\n文件Hash:" + std::string(OddHash) + "\n文件大小:4 MB\n" +
                OddLink + "\n",
            "", 0 },
        TCliCase{ "json", { "--json", "{d}/single.torrent", "{d}/multi.torrent" }, "", SingleJson + MultiJson, "", 0 },
        TCliCase{ "json_escapes_odd_names", { "--json", "{d}/odd.torrent" }, "",
            "{\"path\":\"{d}/odd.torrent\",\"ok\":true,\"name\":\"q\\\"b\\\\n\\nt\\t\\u0001\xEF\xBF\xBD\xC3\xA9\","
            "\"info_hash\":\"" + std::string(OddHash) + "\",\"length\":3670016,\"size_mb\":4,\"files\":1,"
            "\"multifile\":false,\"piece_length\":16384,\"announce\":\"x\",\"magnet\":\"" + Link + std::string(OddHash) +
            "\"}\n",
            "", 0 },
        TCliCase{ "json_escapes_odd_paths", { "--json", "--", "{d}/" + OddFileName, "{d}/missing.torrent" }, "",
            "{\"path\":\"{d}/q\\\"b\\\\\\tx\xEF\xBF\xBD.torrent\",\"ok\":true,\"name\":\"a b&c.iso\",\"info_hash\":\"" +
                std::string(SingleHash) +
                "\",\"length\":1572864,\"size_mb\":2,\"files\":1,\"multifile\":false,\"piece_length\":16384,"
                "\"announce\":\"http://t.example/a\",\"magnet\":\"" + Link + std::string(SingleHash) + "\"}\n"
                "{\"path\":\"{d}/missing.torrent\",\"ok\":false,"
                "\"error\":\"Cannot open file \\\"{d}/missing.torrent\\\". No such file or directory\"}\n",
            MissingLine, 1 },
        TCliCase{ "json_rejected_with_cause", { "--json", "{d}/no-announce.torrent" }, "",
            "{\"path\":\"{d}/no-announce.torrent\",\"ok\":false,\"error\":\"" + Generic +
                "\",\"cause\":\"Corrupt File: Missing \\\"announce\\\" segment.\"}\n",
            "{d}/no-announce.torrent: " + Generic + ": " + NoAnnounce + "\n", 1 },
        TCliCase{ "display_name_and_trackers", { "--dn", "--tr", "{d}/single.torrent", "{d}/multi.torrent" }, "",
            Link + std::string(SingleHash) +
                "&dn=a%20b%26c.iso&tr=http%3A%2F%2Ft.example%2Fa&tr=http%3A%2F%2Ft.example%2Fb"
                "&tr=http%3A%2F%2Ft.example%2Fc\n" +
                Link + std::string(MultiHash) + "&dn=folder&tr=udp%3A%2F%2Fu%3A80%2Fan\n",
            "", 0 },
        TCliCase{ "display_name_only", { "{d}/odd.torrent", "--dn" }, "",
            Link + std::string(OddHash) + "&dn=q%22b%5Cn%0At%09%01%FF%C3%A9\n", "", 0 },
        TCliCase{ "trackers_in_the_report_and_json_links", { "--tr", "--json", "{d}/multi.torrent" }, "",
            ReplaceAll(MultiJson, "\"}", "&tr=udp%3A%2F%2Fu%3A80%2Fan\"}"), "", 0 },
        TCliCase{ "missing_path", { "{d}/missing.torrent" }, "", "", MissingLine, 1 },
        TCliCase{ "rejected_file", { "{d}/not-bencoded.torrent" }, "", "", BadLine, 1 },
        TCliCase{ "not_a_regular_file", { "{d}/fifo.torrent" }, "", "",
            "{d}/fifo.torrent: Cannot open file \"{d}/fifo.torrent\". It is not a regular file.\n", 1 },
        TCliCase{ "mixed_good_and_bad",
            { "{d}/single.torrent", "{d}/not-bencoded.torrent", "{d}/missing.torrent", "{d}/multi.torrent" }, "",
            SingleLink + MultiLink, BadLine + MissingLine, 1 },
        TCliCase{ "mixed_under_jobs",
            { "-j", "3", "{d}/not-bencoded.torrent", "{d}/single.torrent", "{d}/missing.torrent", "{d}/folder" },
            "", SingleLink + SingleLink + MultiLink + OddLink, BadLine + MissingLine, 1 },
        TCliCase{ "quiet_changes_nothing_off_a_terminal", { "--quiet", "{d}/single.torrent" }, "", SingleLink, "", 0 },
        TCliCase{ "no_path", {}, "", "",
            "quorvane-cli: no PATH given\nTry 'quorvane-cli --help' for more information.\n", 2 },
        TCliCase{ "unknown_option", { "--frobnicate", "{d}/single.torrent" }, "", "",
            "quorvane-cli: unknown option '--frobnicate'\nTry 'quorvane-cli --help' for more information.\n", 2 },
        TCliCase{ "bad_jobs", { "-j", "none", "{d}/single.torrent" }, "", "",
            "quorvane-cli: -j needs a number of threads from 1 to 1024, not 'none'\n"
            "Try 'quorvane-cli --help' for more information.\n",
            2 },
        TCliCase{ "version", { "--version" }, "", "quorvane-cli " QUORVANE_VERSION "\n", "", 0 }),
    [](auto const& info) { return info.param.Name; });

TEST_F(CliTest, HelpDescribesUsageAndEveryOption)
{
    // --help takes no PATH, exits 0 and writes only to standard output.
    auto const run = Run({ "--help" });
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_THAT(run.Out, StartsWith("Usage: quorvane-cli [OPTIONS] PATH...\n"));
    for (auto const* option : { "--report", "--json", "--dn", "--tr", "--jobs N", "--quiet", "--version" })
        EXPECT_THAT(run.Out, HasSubstr(option));
}

// Every seventh file (i % 7 == 3) is garbage, and the zero-padded names make the sorted order
// match the numeric index.
TEST_F(CliTest, OutputKeepsInputOrderUnderJobs)
{
    // Files that differ in name (so in hash), with a rejected one now and then; enough of them
    // that threads finish out of order.
    std::string const many = Dir + "/many";
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%03d.torrent", i);
        std::string const unique = "n" + std::to_string(i);
        // Each info dictionary differs in name and length, so every hash differs and a result
        // printed in the wrong place would show.
        WriteFile(many + name,
            i % 7 == 3 ? std::string("garbage")
                       : "d8:announce1:x4:infod6:lengthi" + std::to_string(i) + "e4:name" +
                    std::to_string(unique.size()) + ":" + unique + "12:piece lengthi1e6:pieces0:ee");
    }
    // One thread gives the reference output; eight threads must match it exactly, on both streams.
    auto const serial = Run({ "--json", "-j", "1", many });
    auto const parallel = Run({ "--json", "-j", "8", many });
    EXPECT_EQ(serial.Status, 1);
    EXPECT_EQ(parallel.Status, 1);
    EXPECT_EQ(parallel.Out, serial.Out);
    EXPECT_EQ(parallel.Err, serial.Err);

    std::istringstream lines(parallel.Out);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        char name[32];
        // The closing quote is part of the prefix, so the line's path must end right after the
        // number.
        std::snprintf(name, sizeof name, "/%03d.torrent\"", index);
        EXPECT_THAT(line, StartsWith("{\"path\":\"" + many + name)) << index;
        EXPECT_THAT(line, HasSubstr(index % 7 == 3 ? "\"ok\":false" : "\"ok\":true")) << index;
        ++index;
    }
    EXPECT_EQ(index, 400);
}

TEST_F(CliTest, ReportsAFailedWriteOfTheOutput)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Standard output that takes nothing: the run must not claim success.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int const full = ::open("/dev/full", O_WRONLY);
        int const err = ::open((Dir + "/run/full-stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(full, 1);
        ::dup2(err, 2);
        // If execl fails, _exit(127) ends the child without running the copied test process's exit
        // handlers.
        std::string const file = Dir + "/single.torrent";
        ::execl(QUORVANE_CLI_PATH, QUORVANE_CLI_PATH, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child would leave WEXITSTATUS meaningless, so a normal exit is asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(Dir + "/run/full-stderr"), "quorvane-cli: cannot write the output: No space left on device\n");
}

/// What a terminal shows of a run whose standard error (and, if asked, output) is that
/// terminal. The run reads two paths from standard input, the second after more than a second,
/// so it takes long enough for progress to show.
struct TTerminalRun
{
    // Terminal is everything the child wrote to the pseudo-terminal; Out is standard output, read
    // from a file only when it was not sent to the terminal.
    std::string Terminal, Out;
    int Status = -1;
};

// forkpty puts the child's three standard streams on a new pseudo-terminal, then the child swaps
// standard input for a pipe so the two paths can be fed with a pause between them.
TTerminalRun RunOnTerminal(std::vector<std::string> Arguments, std::string const& First, std::string const& Second,
    bool OutputToo, std::string const& Scratch)
{
    // Created before the fork so parent and child both hold its ends; on failure Status stays -1.
    int input[2];
    if (::pipe(input) != 0)
        return {};
    std::string const outPath = Scratch + "/terminal-stdout";
    int master = -1;
    pid_t const pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::dup2(input[0], 0);
        // Without OutputToo, results go to a file and Terminal keeps only progress and messages.
        // The child also closes its copy of the pipe's write end; otherwise standard input would
        // never reach end of file and the tool would wait forever.
        if (!OutputToo)
            ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::close(input[1]);
        std::vector<char*> argv{ const_cast<char*>(QUORVANE_CLI_PATH) };
        // Arguments is taken by value, so data() gives the writable char* that execv expects.
        for (auto& argument : Arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(QUORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    TTerminalRun run;
    if (pid < 0)
        return run;
    // Each path goes as its own line; closing the write end after the second path gives the tool
    // end of input.
    std::string const first = First + "\n", second = Second + "\n";
    (void)!::write(input[1], first.data(), first.size());
    // More than a second passes between the paths, so progress, which appears only after a second,
    // is drawn before the run can end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    (void)!::write(input[1], second.data(), second.size());
    ::close(input[1]);
    char buffer[4096];
    // Reading until the terminal closes also drains it, so the child never blocks on a full
    // pseudo-terminal before waitpid.
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) // EIO once the child is gone
        run.Terminal.append(buffer, static_cast<std::size_t>(got));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!OutputToo)
        run.Out = ReadFile(outPath);
    return run;
}

// A progress line is a carriage return, "done/total files, rate files/s", then the ANSI
// erase-to-end-of-line sequence.
std::regex const ProgressLine("\r[0-9]+/[0-9]+ files, [0-9]+ files/s\x1b\\[K");
// The bare carriage return plus erase that wipes the progress line away.
std::regex const ClearedLine("\r\x1b\\[K");

TEST_F(CliTest, ShowsProgressOnATerminalAfterASecondAndClearsIt)
{
    auto const run = RunOnTerminal({ "-" }, Dir + "/single.torrent", Dir + "/multi.torrent", false, Dir + "/run");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, SingleLink + MultiLink);
    EXPECT_TRUE(std::regex_search(run.Terminal, ProgressLine)) << run.Terminal;
    // Nothing stays behind: the line is cleared at the end.
    EXPECT_EQ(std::regex_replace(std::regex_replace(run.Terminal, ProgressLine, ""), ClearedLine, ""), "");
}

TEST_F(CliTest, KeepsResultsAndMessagesOffTheProgressLine)
{
    // Output, messages and progress on one terminal (which ends lines in CR LF): every line of
    // text starts on a cleared line, never behind the progress.
    auto const run = RunOnTerminal(
        { "-" }, Dir + "/single.torrent", Dir + "/multi.torrent\n" + Dir + "/missing.torrent", true, Dir + "/run");
    // The missing file makes the run fail with status 1.
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(std::regex_search(run.Terminal, ProgressLine)) << run.Terminal;
    // What follows a progress line is a carriage return (a clear or a new progress line).
    EXPECT_FALSE(std::regex_search(run.Terminal, std::regex("files/s\x1b\\[K[^\r]"))) << run.Terminal;
    std::string const text = std::regex_replace(std::regex_replace(run.Terminal, ProgressLine, ""), ClearedLine, "");
    // The terminal turns each LF into CR LF, so the expected text is converted to match before
    // comparing.
    EXPECT_EQ(text, ReplaceAll(SingleLink + MultiLink + Expand(MissingLine), "\n", "\r\n"));
}

TEST_F(CliTest, QuietShowsNoProgress)
{
    auto const run =
        RunOnTerminal({ "--quiet", "-" }, Dir + "/single.torrent", Dir + "/multi.torrent", false, Dir + "/run");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, SingleLink + MultiLink);
    // With no progress and no errors, nothing at all reaches the terminal.
    EXPECT_EQ(run.Terminal, "");
}

/// The corpus through the executable: every file it converts has the SHA-1 of its info bytes,
/// and every file without the keys the loader requires is rejected.
TEST_F(CliTest, CorpusFilesConvertToTheirInfoHash)
{
    std::string const corpus = std::string(QUORVANE_SHARED_DIR) + "/corpus";
    if (!fs::exists(corpus + "/corpus.tsv"))
        GTEST_SKIP() << "no torrent corpus at " << corpus << " (QUORVANE_SHARED_DIR)";
    // Two threads run the whole corpus; the table below gives the expected hash and key status for
    // each file.
    auto const run = Run({ "--json", "-j", "2", corpus });
    EXPECT_EQ(run.Status, 1); // the corpus holds files that miss required keys

    std::map<std::string, std::pair<std::string, bool>> expected; // file -> raw info hash, required keys present
    std::ifstream table(corpus + "/corpus.tsv");
    std::string row;
    // The first row is the header.
    std::getline(table, row);
    while (std::getline(table, row)) {
        std::vector<std::string> columns;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');)
            columns.push_back(cell);
        // At least 11 columns are needed because columns 9 and 10 are read.
        ASSERT_GT(columns.size(), 10u);
        expected[corpus + "/" + columns[0]] = { columns[9], columns[10] == "yes" };
    }
    std::regex const converted(R"re(^\{"path":"([^"]*)","ok":true,.*"info_hash":"([0-9A-F]{40})")re");
    std::regex const rejected(R"re(^\{"path":"([^"]*)","ok":false,)re");
    std::istringstream lines(run.Out);
    std::size_t seen = 0, accepted = 0;
    for (std::string line; std::getline(lines, line); ++seen) {
        std::smatch match;
        if (std::regex_search(line, match, converted)) {
            ASSERT_TRUE(expected.count(match[1])) << line;
            // The table's hash is uppercased before comparing, since the tool prints uppercase
            // hex.
            auto hash = expected[match[1]].first;
            for (char& c : hash)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(match[2].str(), hash) << line;
            // A converted file must be one the table marks as having the required keys.
            EXPECT_TRUE(expected[match[1]].second) << line;
            ++accepted;
        } else {
            // Any line that is not a conversion must be a rejection, so no other kind of output
            // goes unnoticed.
            ASSERT_TRUE(std::regex_search(line, match, rejected)) << line;
        }
    }
    // One output line per table row: every listed file was visited exactly once.
    EXPECT_EQ(seen, expected.size());
    // Requires a real number of conversions, so the test cannot pass by rejecting nearly every
    // file.
    EXPECT_GT(accepted, 30u);
}

} // namespace
