/*
 * Unit tests for the command-line tool's pieces, each called in-process rather than through the
 * executable. They cover argument parsing into TOptions and its usage errors, JSON string escaping
 * with UTF-8 repair, percent-encoding and magnet parameters, and the torrent-extension check. They
 * also cover folder listing and path expansion on real temporary folders, and the timing of the
 * progress line. The file-system tests share TempFolder, which makes a unique folder and deletes
 * it with its contents on destruction; Paths turns a list of TInput into plain paths and fails the
 * test for any entry that carries an error.
 */
#include "tools/cli/Arguments.h"
#include "tools/cli/Json.h"
#include "tools/cli/MagnetParameters.h"
#include "tools/cli/PathList.h"
#include "tools/cli/Progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace cli;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// Wraps the list in the span ParseArguments takes, so cases can be braced lists; the list holds
// only the arguments after the program name, since the first element comes back as an operand.
TOptions Parse(std::vector<char const*> const& Arguments)
{
    return ParseArguments(std::span<char const* const>(Arguments.data(), Arguments.size()));
}

TEST(ParseArguments, ReadsOptionsAndKeepsOperandsInOrder)
{
    // Options and operands interleave freely: operands before, between and after options are all
    // kept, -j takes the next argument as its value, and "--" ends option parsing.
    auto const options = Parse({ "b.torrent", "--json", "-j", "3", "--dn", "-", "--tr", "--quiet", "--", "--report" });
    EXPECT_EQ(options.Output, TOutputMode::omJson);
    EXPECT_EQ(options.Jobs, 3u);
    EXPECT_TRUE(options.DisplayName);
    EXPECT_TRUE(options.Trackers);
    EXPECT_TRUE(options.Quiet);
    // "-" is an operand, and after "--" so is anything that looks like an option.
    EXPECT_THAT(options.Paths, ElementsAre("b.torrent", "-", "--report"));

    // The three spellings of the jobs value (after '=', glued to -j, or as the next argument) fill
    // the same field, and with no -j it stays 0. Repeating --report is accepted; only mixing it
    // with --json is an error. --help and --version parse without any PATH.
    EXPECT_EQ(Parse({ "--jobs=7", "x" }).Jobs, 7u);
    EXPECT_EQ(Parse({ "-j12", "x" }).Jobs, 12u);
    EXPECT_EQ(Parse({ "--jobs", "1", "x" }).Jobs, 1u);
    EXPECT_EQ(Parse({ "x" }).Jobs, 0u); // one per processor
    EXPECT_EQ(Parse({ "--report", "--report", "x" }).Output, TOutputMode::omReport);
    EXPECT_TRUE(Parse({ "--help" }).Help);
    EXPECT_TRUE(Parse({ "--version" }).Version);
}

// One rejected argument list and the exact message the EUsageError it throws must carry.
struct TUsageCase
{
    std::vector<char const*> Arguments;
    char const* Message;
};

TEST(ParseArguments, RejectsBadUsageWithAMessage)
{
    // The range 1 to 1024 is checked at both ends, and a negative number or trailing junk rejects
    // the value as a whole. An empty value after '=' or a value too large for any integer is still
    // quoted verbatim in the message, and the message names the option as it was spelled (-j or
    // --jobs).
    TUsageCase const cases[] = {
        { {}, "no PATH given" },
        { { "--quiet" }, "no PATH given" },
        { { "--bogus", "x" }, "unknown option '--bogus'" },
        { { "-x", "x" }, "unknown option '-x'" },
        { { "x", "-j" }, "-j needs a value" },
        { { "x", "--jobs" }, "--jobs needs a value" },
        { { "-j", "0", "x" }, "-j needs a number of threads from 1 to 1024, not '0'" },
        { { "-j", "1025", "x" }, "-j needs a number of threads from 1 to 1024, not '1025'" },
        { { "-j", "-3", "x" }, "-j needs a number of threads from 1 to 1024, not '-3'" },
        { { "-j", "2x", "x" }, "-j needs a number of threads from 1 to 1024, not '2x'" },
        { { "--jobs=", "x" }, "--jobs needs a number of threads from 1 to 1024, not ''" },
        { { "-j99999999999999999999", "x" }, "-j needs a number of threads from 1 to 1024, not '99999999999999999999'" },
        { { "--report", "--json", "x" }, "--report and --json cannot be combined" },
    };
    // The streamed message labels each failure with its case, since every iteration reports from
    // the same line.
    for (auto const& c : cases)
        EXPECT_THAT([&] { Parse(c.Arguments); }, ThrowsMessage<EUsageError>(StrEq(c.Message))) << c.Message;
}

TEST(Json, EscapesWhatJsonRequiresAndRepairsUtf8)
{
    struct
    {
        std::string_view Text, Json;
    } const cases[] = {
        { "", R"("")" },
        { "plain name.iso", R"("plain name.iso")" },
        { "q\"b\\s/", R"("q\"b\\s/")" },
        { "\b\f\n\r\t", R"("\b\f\n\r\t")" },
        { std::string_view("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")" },
        { "caf\xC3\xA9 \xE6\x96\x87", "\"caf\xC3\xA9 \xE6\x96\x87\"" },
        // ill-formed bytes: a lone continuation, a cut-short sequence, an overlong form
        { "a\x80z", "\"a\xEF\xBF\xBDz\"" },
        { "\xE6\x96", "\"\xEF\xBF\xBD\"" },
        { "\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\"" },
    };
    for (auto const& c : cases) {
        // out starts as "x" so the check proves the string is appended after existing text, not
        // written over it.
        std::string out = "x";
        AppendJsonString(out, c.Text);
        EXPECT_EQ(out, "x" + std::string(c.Json));
    }
}

// Only letters, digits and -._~ survive; every other byte, including '%', '+', NUL and each byte
// of a UTF-8 sequence, becomes %XX in uppercase hex.
TEST(PercentEncode, KeepsOnlyUnreservedBytes)
{
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b&c=d?e/f:g%h+i#"), "a%20b%26c%3Dd%3Fe%2Ff%3Ag%25h%2Bi%23");
    EXPECT_EQ(PercentEncode(std::string_view("\0\xff\xC3\xA9", 4)), "%00%FF%C3%A9");
    // dn comes before the tr parameters, which keep the given order, and every value is
    // percent-encoded.
    EXPECT_EQ(AddMagnetParameters("magnet:?xt=urn:btih:AB", "n m", { "http://t/a", "udp://u:1" }),
        "magnet:?xt=urn:btih:AB&dn=n%20m&tr=http%3A%2F%2Ft%2Fa&tr=udp%3A%2F%2Fu%3A1");
    // A missing name adds no dn at all, but an empty name still adds "&dn=", so the two cases must
    // stay distinct.
    EXPECT_EQ(AddMagnetParameters("L", std::nullopt, {}), "L");
    EXPECT_EQ(AddMagnetParameters("L", "", {}), "L&dn=");
}

// Only the end of the name counts and case is ignored; ".torrent" alone matches, while "torrent"
// without the dot does not.
TEST(HasTorrentExtension, MatchesTheEndInAnyCase)
{
    EXPECT_TRUE(HasTorrentExtension("a.torrent"));
    EXPECT_TRUE(HasTorrentExtension("A.TORRENT"));
    EXPECT_TRUE(HasTorrentExtension("b.ToRrEnT"));
    EXPECT_TRUE(HasTorrentExtension(".torrent"));
    EXPECT_FALSE(HasTorrentExtension("a.torrent.part"));
    EXPECT_FALSE(HasTorrentExtension("atorrent"));
    EXPECT_FALSE(HasTorrentExtension("torrent"));
    EXPECT_FALSE(HasTorrentExtension(""));
}

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    // mkdtemp rewrites the XXXXXX part in place, so it needs a writable buffer; its result becomes
    // Path.
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-cli-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Owner permissions are restored first so a folder a test locked can still be emptied;
        // errors are ignored because a destructor must not throw.
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    // Creates any missing parent folders, writes one byte and returns the full path.
    std::string Touch(std::string const& Relative) const
    {
        auto const full = std::filesystem::path(Path) / Relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << "x";
        return full.string();
    }
    std::string Path;
};

// Besides collecting paths, fails the test for any input that carries an error, so the callers
// check that expansion itself reported nothing.
std::vector<std::string> Paths(std::vector<TInput> const& Inputs)
{
    std::vector<std::string> paths;
    for (auto const& input : Inputs) {
        EXPECT_EQ(input.Error, "") << input.Path;
        paths.push_back(input.Path);
    }
    return paths;
}

TEST(ListFolder, FindsTorrentFilesAtAnyDepthSortedOnTheWholePath)
{
    TempFolder folder;
    auto const& root = folder.Path;
    // The hidden folder, the uppercase extension and the path with a space must all be found; the
    // text file and the ".part" file must not.
    for (auto const* name : { "b.torrent", "a/z.TORRENT", "a/b/c/deep.torrent", "a b/x.torrent", "A.torrent",
             "notes.txt", "a/b/half.torrent.part", ".hidden/h.torrent" })
        folder.Touch(name);
    std::filesystem::create_directory(root + "/empty");
    std::filesystem::create_directory(root + "/dir.torrent"); // a folder, not a file
    std::filesystem::create_symlink(root + "/b.torrent", root + "/link.torrent");
    std::filesystem::create_directory_symlink(root, root + "/a/loop"); // not followed
    ::mkfifo((root + "/fifo.torrent").c_str(), 0600); // not a regular file

    // The order is a byte-wise sort of the whole path: '.' (0x2E) < 'A' (0x41) < 'a', and "a b"
    // precedes "a/" because ' ' (0x20) < '/' (0x2F). The folder named dir.torrent and the FIFO are
    // skipped. The file symlink appears under its own name, and the looping directory link adds
    // nothing.
    EXPECT_THAT(Paths(ListFolder(root)),
        ElementsAre(root + "/.hidden/h.torrent", root + "/A.torrent", root + "/a b/x.torrent",
            root + "/a/b/c/deep.torrent", root + "/a/z.TORRENT", root + "/b.torrent", root + "/link.torrent"));
    // A trailing slash does not double.
    EXPECT_EQ(Paths(ListFolder(root + "/a/")).front(), root + "/a/b/c/deep.torrent");
}

TEST(ListFolder, ReportsAnUnreadableFolderInItsPlace)
{
    // Permission checks do not apply to root, so the locked folder would be read and the test
    // would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder, so none can be made unreadable";
    TempFolder folder;
    folder.Touch("a.torrent");
    folder.Touch("locked/b.torrent");
    folder.Touch("z.torrent");
    // With no permissions the walk cannot open "locked", so the folder itself takes the sorted
    // place its files would have had, between a.torrent and z.torrent, carrying the error.
    std::filesystem::permissions(folder.Path + "/locked", std::filesystem::perms::none);
    auto const inputs = ListFolder(folder.Path);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[1].Path, folder.Path + "/locked");
    EXPECT_THAT(inputs[1].Error, StrEq("Cannot open folder \"" + folder.Path + "/locked\". Permission denied"));
    std::filesystem::permissions(folder.Path + "/locked", std::filesystem::perms::owner_all);
}

// Each operand is expanded in order, and "-" is replaced by the lines read from Input. Blank lines
// are skipped, and a folder on a line expands like a folder operand. Names that do not exist
// ("first", "missing", "after") pass through with no error at this stage. An explicitly named file
// is kept even without a .torrent extension.
TEST(ExpandPaths, ExpandsOperandsAndStandardInputInOrder)
{
    TempFolder folder;
    auto const one = folder.Touch("d/1.torrent");
    auto const two = folder.Touch("d/2.torrent");
    auto const file = folder.Touch("plain.bin"); // named explicitly: taken whatever its name
    std::string const lines = file + "\n\n" + folder.Path + "/d\n" + "missing\r\n" + "last-without-newline";
    // fmemopen gives a FILE over the string, so no real standard input is needed; the const_cast
    // only satisfies its signature, since mode "r" never writes.
    std::FILE* input = ::fmemopen(const_cast<char*>(lines.data()), lines.size(), "r");
    ASSERT_NE(input, nullptr);
    auto const inputs = ExpandPaths({ "first", folder.Path + "/d", "-", "after" }, input);
    std::fclose(input);
    // A line ends in LF or CR LF; the last may have no end at all.
    EXPECT_THAT(Paths(inputs),
        ElementsAre("first", one, two, file, one, two, "missing", "last-without-newline", "after"));
}

// The total is 500 and the rate is the given count divided by whole elapsed seconds: 300 at 2 s
// gives 150 files/s. Nothing shows at exactly 1 s, so progress needs strictly more than a second.
// The count is taken as passed, not accumulated, so 0 at 3 s gives 0 files/s.
TEST(Progress, ShowsDoneTotalAndRateOnlyAfterASecond)
{
    auto const start = TProgress::TClock::now();
    TProgress progress(500, start);
    EXPECT_EQ(progress.Line(10, start + std::chrono::milliseconds(999)), "");
    EXPECT_EQ(progress.Line(10, start + std::chrono::seconds(1)), "");
    EXPECT_EQ(progress.Line(300, start + std::chrono::seconds(2)), "300/500 files, 150 files/s");
    EXPECT_EQ(progress.Line(0, start + std::chrono::seconds(3)), "0/500 files, 0 files/s");
}

} // namespace
