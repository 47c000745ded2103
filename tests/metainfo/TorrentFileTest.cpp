/*
 * Checks how TTorrentFile::Load decodes a metainfo file, rejects a bad one, keeps partial state
 * and hashes "info". LoadBytes is the shared path: it puts bytes in a TMemoryStream, calls Load,
 * and turns a failure into the nested cause's text after checking the outer message is the generic
 * one. The LoadRejects and LoadAccepts suites are built from inputs made by WithInfo, SingleInfo
 * and MultiInfo. Standalone tests cover what a failed load leaves behind, reuse of one object,
 * when file entries are made, hashing of stored bytes, stream positions and streams that cannot be
 * re-read, and GetPiece slicing.
 */
#include "metainfo/TorrentFile.h"
#include "tests/support/PlainStream.h"

#include "bencode/BDecode.h"
#include "bencode/Hashes.h"
#include "rtl/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace {

// Every failing load must carry this outer message; the specific reason is only in the nested
// exception.
constexpr char const* LoadFailed = "Something bad happened while trying to load the file, probably corrupt metainfo.";

// Exactly one 20-byte piece hash, so SingleInfo can declare "pieces20:".
std::string const Pieces20 = "abcdefghijklmnopqrst";

/// A metainfo file with the given "info" value.
std::string WithInfo(std::string const& Info)
{
    return "d8:announce10:http://t/a4:info" + Info + "e";
}

/// A single-file "info" value of a 15-byte file, keys in canonical order, with Extra keys
/// inserted before the closing "e".
std::string SingleInfo(std::string const& Extra = "")
{
    // Extra is appended after the "pieces" value, so keys passed in it, such as "5:files", do not
    // keep the canonical order.
    return "d6:lengthi15e4:name5:a.txt12:piece lengthi16384e6:pieces20:" + Pieces20 + Extra + "e";
}

/// A multi-file "info" value whose "files" list is Files.
std::string MultiInfo(std::string const& Files)
{
    // Files is spliced inside "l...e", so an empty Files gives an empty list. "pieces0:" is an
    // empty string because these tests never read piece hashes.
    return "d5:filesl" + Files + "e4:name3:dir12:piece lengthi16384e6:pieces0:e";
}

/// Loads Bytes; returns the message of the cause when the load fails, which must be the
/// generic exception with that cause nested.
std::optional<std::string> LoadBytes(TTorrentFile& Torrent, std::string_view Bytes, TMemoryStream& Stream)
{
    // The stream's contents are replaced, so a caller can pass the same stream to several loads.
    Stream.LoadFromBytes(Bytes);
    try {
        // Success returns nullopt rather than a string, so a failure whose cause text is empty
        // still reads as a failure.
        EXPECT_TRUE(Torrent.Load(Stream));
        return std::nullopt;
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), LoadFailed);
        try {
            // If e carries no nested exception this returns normally and control reaches the
            // ADD_FAILURE below.
            std::rethrow_if_nested(e);
        } catch (std::exception const& cause) {
            // typeid names are implementation-defined, so the class is matched by substring. The
            // "EInvalidCast: " prefix tells a failed cast apart from another cause with the same
            // text.
            return std::string(typeid(cause).name()).find("EInvalidCast") != std::string::npos
                ? "EInvalidCast: " + std::string(cause.what())
                : std::string(cause.what());
        }
        ADD_FAILURE() << "no nested cause";
        // An empty string, not nullopt, so the caller still counts the load as failed.
        return "";
    }
}

// Uses a fresh stream of its own for one-shot loads.
std::optional<std::string> LoadBytes(TTorrentFile& Torrent, std::string_view Bytes)
{
    TMemoryStream stream;
    return LoadBytes(Torrent, Bytes, stream);
}

struct RejectCase
{
    std::string_view name;
    std::string input;
    std::string cause;
    friend void PrintTo(RejectCase const& c, std::ostream* os) { *os << c.name; }
};

class LoadRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(LoadRejects, WithTheGenericMessageAndTheCauseNested)
{
    auto const& c = GetParam();
    TTorrentFile torrent;
    // Beyond the cause, every rejection must leave no total length and no hash.
    EXPECT_EQ(LoadBytes(torrent, c.input), c.cause);
    EXPECT_EQ(torrent.Length(), 0);
    EXPECT_EQ(torrent.Hash(), "");
}

// The cause expected wherever a value has the wrong bencode kind, for instance a list where a
// dictionary is required.
std::string const Cast = "EInvalidCast: Invalid class typecast";

// The first two inputs fail before any type mark is found. The last one exceeds the 256-level
// limit while still inside the data, and that error is reported rather than the end of the input.
INSTANTIATE_TEST_SUITE_P(Decoding, LoadRejects, ::testing::Values(
    RejectCase{ "empty_stream", "", "Error parsing file; does not appear to be valid bencoded metainfo." },
    RejectCase{ "no_type_mark", "x", "Error parsing file; does not appear to be valid bencoded metainfo." },
    RejectCase{ "top_is_a_list", "l4:spame", Cast },
    RejectCase{ "top_is_a_string", "4:spam", Cast },
    RejectCase{ "top_is_an_integer", "i1e", Cast },
    RejectCase{ "key_not_a_string", "d8:announce1:ai1ei2ee", "'i' is not a valid integer value" },
    RejectCase{ "nested_too_deep", "d8:announce1:a4:info" + std::string(300, 'l'),
        "Bencoded data nested deeper than 256 levels" }),
    [](auto const& info) { return std::string{ info.param.name }; });

// Missing-key messages name the dotted key path. A "files" index counts from zero, so files[1] is
// the second entry. An "announce-list" does not stand in for "announce".
INSTANTIATE_TEST_SUITE_P(Keys, LoadRejects, ::testing::Values(
    RejectCase{ "no_announce", "d4:info" + SingleInfo() + "e", "Corrupt File: Missing \"announce\" segment." },
    RejectCase{ "only_announce_list", "d13:announce-listll1:aee4:info" + SingleInfo() + "e",
        "Corrupt File: Missing \"announce\" segment." },
    RejectCase{ "announce_is_a_list", "d8:announcel1:ae4:info" + SingleInfo() + "e", Cast },
    RejectCase{ "announce_is_a_table", "d8:announcede4:info" + SingleInfo() + "e", Cast },
    RejectCase{ "no_info", "d8:announce1:ae", "Corrupt File: Missing \"info\" segment." },
    RejectCase{ "info_is_a_list", WithInfo("le"), Cast },
    RejectCase{ "no_name", WithInfo("d6:lengthi1e12:piece lengthi1e6:pieces0:e"),
        "Corrupt File: Missing \"info.name\" segment." },
    RejectCase{ "no_piece_length", WithInfo("d6:lengthi1e4:name1:n6:pieces0:e"),
        "Corrupt File: Missing \"info.piece length\" segment." },
    RejectCase{ "no_pieces", WithInfo("d6:lengthi1e4:name1:n12:piece lengthi1ee"),
        "Corrupt File: Missing \"info.pieces\" segment." },
    RejectCase{ "pieces_is_a_list", WithInfo("d6:lengthi1e4:name1:n12:piece lengthi1e6:piecesle"), Cast },
    RejectCase{ "neither_length_nor_files", WithInfo("d4:name1:n12:piece lengthi1e6:pieces0:e"),
        "Corrupt File: Missing both \"info.length\" and \"info.files\" segments (should have one or the other)." },
    RejectCase{ "files_is_a_table", WithInfo("d5:filesde4:name1:n12:piece lengthi1e6:pieces0:e"), Cast },
    RejectCase{ "file_entry_is_a_string", WithInfo(MultiInfo("1:x")), Cast },
    RejectCase{ "file_without_length", WithInfo(MultiInfo("d6:lengthi1e4:pathl1:aeed4:pathl1:bee")),
        "Corrupt File: files[1] is missing a \"length\" segment." },
    RejectCase{ "file_without_path", WithInfo(MultiInfo("d6:lengthi1ee")),
        "Corrupt File: files[0] is missing a \"path\" segment." },
    RejectCase{ "path_is_a_string", WithInfo(MultiInfo("d6:lengthi1e4:path1:ae")), Cast },
    RejectCase{ "path_element_is_a_list", WithInfo(MultiInfo("d6:lengthi1e4:pathlle1:aee")), Cast }),
    [](auto const& info) { return std::string{ info.param.name }; });

// A download that broke off inside "info" decodes without error, but its bytes are not the
// torrent's; hashing them would make a link to a torrent that does not exist.
std::string const CutShort = "Corrupt File: the \"info\" segment is cut short by the end of the file.";
std::string const StringCutShort = "Corrupt File: a string runs past the end of the file.";
// A container or integer that lacks its closing "e" gives CutShort. A string whose declared length
// runs past the remaining bytes gives StringCutShort, even after a complete "info", as the last
// case shows.
INSTANTIATE_TEST_SUITE_P(CutShort, LoadRejects, ::testing::Values(
    RejectCase{ "info_without_its_e", "d8:announce1:a4:info" + SingleInfo().substr(0, SingleInfo().size() - 1), CutShort },
    RejectCase{ "files_list_without_its_e", "d8:announce1:a4:infod6:lengthi1e4:name1:n12:piece lengthi1e6:pieces0:5:filesl",
        CutShort },
    RejectCase{ "integer_without_its_e", "d8:announce1:a4:infod4:name1:n12:piece lengthi1e6:pieces0:6:lengthi12",
        CutShort },
    RejectCase{ "pieces_shorter_than_declared", "d8:announce1:a4:infod6:lengthi1e4:name1:n12:piece lengthi1e6:pieces40:abc",
        StringCutShort },
    // A few bytes that declare a 2 GiB name are refused before the name is copied anywhere.
    RejectCase{ "name_of_two_gigabytes", "d8:announce1:a4:infod4:name2147483647:abc", StringCutShort },
    RejectCase{ "announce_cut_after_a_whole_info", "d4:info" + SingleInfo() + "8:announce2147483647:abc",
        StringCutShort }),
    [](auto const& info) { return std::string{ info.param.name }; });

/// The state a failed load leaves, as far as its steps ran.
struct Survivors
{
    std::string announce, name;
    std::int32_t pieceLength;
    std::string pieces;
    std::int32_t count;
    bool multifile;
    std::int32_t files;
    // Tree().ItemCount() is compared with 4 when decoding succeeded. That matches "announce" and
    // "info" plus the decoder's "_info_start" and "_info_length" entries.
    std::int32_t treeKeys;
};

TEST(Load, LeavesWhatTheStepsBeforeTheFailureMade)
{
    struct Case { char const* name; std::string input; Survivors expected; };
    for (auto const& c : {
             // A top-level list fails the first cast, so nothing is set and the tree holds no
             // keys.
             Case{ "not a table", "li1ee", { "", "", 0, "", 0, false, 0, 0 } },
             Case{ "no name", WithInfo("d6:lengthi1e12:piece lengthi7e6:pieces2:pqe"), { "http://t/a", "", 0, "", 0, false, 0, 4 } },
             Case{ "files[1] without length", WithInfo(MultiInfo("d6:lengthi4e4:pathl1:aeed4:pathl1:bee")),
                 { "http://t/a", "dir", 16384, "", 0, true, 1, 4 } },
             Case{ "cut short after the file list", "d8:announce1:a4:info" + SingleInfo().substr(0, SingleInfo().size() - 1),
                 { "a", "a.txt", 16384, Pieces20, 1, false, 1, 4 } },
         }) {
        TTorrentFile torrent;
        ASSERT_TRUE(LoadBytes(torrent, c.input).has_value()) << c.name;
        auto const& e = c.expected;
        EXPECT_EQ(torrent.Announce(), e.announce) << c.name;
        EXPECT_EQ(torrent.Name(), e.name) << c.name;
        EXPECT_EQ(torrent.PieceLength(), e.pieceLength) << c.name;
        EXPECT_EQ(torrent.Pieces, e.pieces) << c.name;
        EXPECT_EQ(torrent.Count(), e.count) << c.name;
        EXPECT_EQ(torrent.Multifile(), e.multifile) << c.name;
        EXPECT_EQ(torrent.Files().Count(), e.files) << c.name;
        EXPECT_EQ(torrent.Tree().ItemCount(), e.treeKeys) << c.name;
        // Length stays 0 after every failure, whichever step it reached.
        EXPECT_EQ(torrent.Length(), 0) << c.name;
        EXPECT_EQ(torrent.Hash(), "") << c.name;
    }
}

TEST(Load, StartsAfreshEachTime)
{
    TTorrentFile torrent;
    // The first load succeeds and sets the piece length, so the assertions below show it being
    // reset.
    ASSERT_FALSE(LoadBytes(torrent, WithInfo(SingleInfo())));
    EXPECT_EQ(torrent.PieceLength(), 16384);
    // A second load that fails before "piece length" leaves nothing of the first.
    ASSERT_TRUE(LoadBytes(torrent, WithInfo("d6:lengthi1e4:name1:n12:piece lengtht")));
    EXPECT_EQ(torrent.PieceLength(), 0);
    EXPECT_EQ(torrent.Name(), "n");
    EXPECT_EQ(torrent.Pieces, "");
    EXPECT_EQ(torrent.Files().Count(), 0);
    // The failed load still held announce and the tree, which only Clear empties.
    torrent.Clear();
    EXPECT_EQ(torrent.Announce(), "");
    EXPECT_EQ(torrent.Tree().ItemCount(), 0);
    ASSERT_FALSE(LoadBytes(torrent, WithInfo(MultiInfo("d6:lengthi1e4:pathl1:aee"))));
    EXPECT_EQ(torrent.Name(), "dir");
    EXPECT_EQ(torrent.Count(), 1);
}

// The second load's single entry replaces the first load's two.
TEST(Load, MakesTheFileEntriesOfTheTorrentLoadedLast)
{
    // The entries of a multi-file torrent are made when the list is first asked for.
    TTorrentFile torrent;
    ASSERT_FALSE(LoadBytes(torrent, WithInfo(MultiInfo("d6:lengthi1e4:pathl1:aeed6:lengthi2e4:pathl1:bee"))));
    ASSERT_FALSE(LoadBytes(torrent, WithInfo(MultiInfo("d6:lengthi3e4:pathl4:sub14:sub21:cee"))));
    auto const& files = torrent.Files();
    ASSERT_EQ(files.Count(), 1);
    EXPECT_EQ(files[0]->Name(), "c");
    // Each path element is followed by one backslash, and the last element becomes the name.
    EXPECT_EQ(files[0]->Path(), "sub1\\sub2\\");
    EXPECT_EQ(files[0]->Length(), 3);
    // Files() returns the same container by reference each time it is called.
    EXPECT_EQ(&torrent.Files(), &files);
    EXPECT_EQ(torrent.Files()[0], files[0]) << "asked again, the same entries";
    torrent.Clear();
    // Clear empties the entries too, not only the scalar fields.
    EXPECT_EQ(torrent.Files().Count(), 0);
}

struct FileEntry
{
    std::string name, path;
    std::int64_t length, offset;
};

struct AcceptCase
{
    std::string_view name;
    std::string input;
    std::string announce, torrentName;
    std::int64_t length;
    std::int32_t pieceLength;
    bool multifile;
    std::vector<FileEntry> files;
    friend void PrintTo(AcceptCase const& c, std::ostream* os) { *os << c.name; }
};

class LoadAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(LoadAccepts, WithItsFilesAndTotals)
{
    auto const& c = GetParam();
    TTorrentFile torrent;
    ASSERT_EQ(LoadBytes(torrent, c.input), std::nullopt);
    EXPECT_EQ(torrent.Announce(), c.announce);
    EXPECT_EQ(torrent.Name(), c.torrentName);
    EXPECT_EQ(torrent.Length(), c.length);
    EXPECT_EQ(torrent.PieceLength(), c.pieceLength);
    EXPECT_EQ(torrent.Multifile(), c.multifile);
    EXPECT_EQ(torrent.Count(), static_cast<std::int32_t>(c.files.size()));
    ASSERT_EQ(torrent.Files().Count(), static_cast<std::int32_t>(c.files.size()));
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        auto const& file = *torrent.Files()[static_cast<std::int32_t>(i)];
        EXPECT_EQ(file.Name(), c.files[i].name) << i;
        EXPECT_EQ(file.Path(), c.files[i].path) << i;
        EXPECT_EQ(file.Length(), c.files[i].length) << i;
        // Left() equals Length() right after a load.
        EXPECT_EQ(file.Left(), c.files[i].length) << i;
        EXPECT_EQ(file.Offset(), c.files[i].offset) << i;
    }
    // Whatever the input, a successful load gives 40 lowercase hex digits.
    EXPECT_EQ(torrent.Hash().size(), 40u);
    EXPECT_EQ(torrent.Hash().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Offsets are running sums of the earlier lengths: 0, 10, then 10 again after the zero-length
// d.txt. An entry with an empty path list has an empty name. Elements such as "..", "x\\y" and ""
// are joined unchanged, giving "..\\x\\y\\\\" with name "a/b". Lengths add in 64 bits to
// 10,000,000,000. 4294983680 is 2^32 + 16384, so only 16384 remains.
INSTANTIATE_TEST_SUITE_P(Files, LoadAccepts, ::testing::Values(
    AcceptCase{ "single_file", WithInfo(SingleInfo()), "http://t/a", "a.txt", 15, 16384, false, { { "a.txt", "", 15, 0 } } },
    AcceptCase{ "length_wins_over_files", WithInfo(SingleInfo("5:filesi0e")), "http://t/a", "a.txt", 15, 16384, false,
        { { "a.txt", "", 15, 0 } } },
    AcceptCase{ "empty_files_list", WithInfo(MultiInfo("")), "http://t/a", "dir", 0, 16384, true, {} },
    AcceptCase{ "paths_and_offsets",
        WithInfo(MultiInfo("d6:lengthi10e4:pathl1:a1:b5:c.txteed6:lengthi0e4:pathl5:d.txteed6:lengthi5e4:pathlee")),
        "http://t/a", "dir", 15, 16384, true,
        { { "c.txt", "a\\b\\", 10, 0 }, { "d.txt", "", 0, 10 }, { "", "", 5, 10 } } },
    AcceptCase{ "path_elements_as_they_are", WithInfo(MultiInfo("d6:lengthi1e4:pathl2:..3:x\\y0:3:a/bee")),
        "http://t/a", "dir", 1, 16384, true, { { "a/b", "..\\x\\y\\\\", 1, 0 } } },
    AcceptCase{ "beyond_4_GiB", WithInfo(MultiInfo("d6:lengthi5000000000e4:pathl1:aeed6:lengthi5000000000e4:pathl1:bee")),
        "http://t/a", "dir", 10000000000, 16384, true, { { "a", "", 5000000000, 0 }, { "b", "", 5000000000, 5000000000 } } },
    AcceptCase{ "piece_length_keeps_its_low_32_bits",
        WithInfo("d6:lengthi5e4:name1:n12:piece lengthi4294983680e6:pieces0:e"), "http://t/a", "n", 5, 16384, false,
        { { "n", "", 5, 0 } } }),
    [](auto const& info) { return std::string{ info.param.name }; });

// Where a leaf is of the other kind, its other part is taken: empty text or zero.
INSTANTIATE_TEST_SUITE_P(LeafKinds, LoadAccepts, ::testing::Values(
    AcceptCase{ "announce_is_an_integer", "d8:announcei5e4:info" + SingleInfo() + "e", "", "a.txt", 15, 16384, false,
        { { "a.txt", "", 15, 0 } } },
    AcceptCase{ "name_is_an_integer", WithInfo("d6:lengthi5e4:namei1e12:piece lengthi1e6:pieces0:e"), "http://t/a", "", 5,
        1, false, { { "", "", 5, 0 } } },
    AcceptCase{ "piece_length_is_a_string", WithInfo("d6:lengthi5e4:name1:n12:piece length2:996:pieces0:e"),
        "http://t/a", "n", 5, 0, false, { { "n", "", 5, 0 } } },
    AcceptCase{ "length_is_a_string", WithInfo("d6:length2:994:name1:n12:piece lengthi1e6:pieces0:e"), "http://t/a",
        "n", 0, 1, false, { { "n", "", 0, 0 } } }),
    [](auto const& info) { return std::string{ info.param.name }; });

TEST(Load, HashesTheInfoBytesAsStored)
{
    // The same decoded "info" three ways: canonical, keys out of order, a leading zero.
    struct Case { char const* name; std::string info; char const* hash; };
    // All three decode to the same values but hash differently, because the hash covers the "info"
    // bytes exactly as stored.
    for (auto const& c : {
             Case{ "canonical", SingleInfo(), "293801d5753f3a21bd123390b88bd3f574d5b1b9" },
             Case{ "unsorted keys", "d4:name5:a.txt6:lengthi15e12:piece lengthi16384e6:pieces20:" + Pieces20 + "e",
                 "717f29a5a1bb60d684dda86f2f9ad3586983c109" },
             Case{ "leading zero", "d6:lengthi015e4:name5:a.txt12:piece lengthi16384e6:pieces20:" + Pieces20 + "e",
                 "5f9afa808ca9677043f556b49a6073b66ddbfd9a" },
         }) {
        TTorrentFile torrent;
        ASSERT_EQ(LoadBytes(torrent, WithInfo(c.info)), std::nullopt) << c.name;
        EXPECT_EQ(torrent.Hash(), c.hash) << c.name;
        EXPECT_EQ(torrent.Name(), "a.txt");
        EXPECT_EQ(torrent.Length(), 15);
    }
}

// A file's own top-level "_info_start" and "_info_length" after "info" would otherwise take
// the place of the decoder's entries and the hash would cover bytes that are not "info".
TEST(Load, OwnInfoPositionKeysCannotRedirectTheHash)
{
    // Covers both keys together, the length alone, a negative start and a start of the wrong kind.
    // Each must give the same hash as the canonical case.
    for (std::string const own : { "11:_info_starti0e12:_info_lengthi10e", "12:_info_lengthi999999e",
             "11:_info_starti-5e", "11:_info_start3:abc" }) {
        TTorrentFile torrent;
        ASSERT_EQ(LoadBytes(torrent, "d8:announce10:http://t/a4:info" + SingleInfo() + own + "e"), std::nullopt) << own;
        EXPECT_EQ(torrent.Hash(), "293801d5753f3a21bd123390b88bd3f574d5b1b9") << own;
    }
}

TEST(Load, ReadsFromWhereTheStreamStandsToTheEndOfTheValue)
{
    std::string const file = WithInfo(SingleInfo());
    TMemoryStream stream;
    stream.LoadFromBytes("garbage" + file + "trailing bytes");
    // Position 7 skips "garbage". Load must stop at the end of the top value and leave "trailing
    // bytes" unread.
    stream.SetPosition(7);
    TTorrentFile torrent;
    ASSERT_TRUE(torrent.Load(stream));
    EXPECT_EQ(stream.Position(), 7 + static_cast<std::int64_t>(file.size()));
    EXPECT_EQ(torrent.Hash(), "293801d5753f3a21bd123390b88bd3f574d5b1b9");
    // Cut short after "info" is complete: still the torrent, with its hash.
    ASSERT_EQ(LoadBytes(torrent, file.substr(0, file.size() - 1)), std::nullopt);
    EXPECT_EQ(torrent.Hash(), "293801d5753f3a21bd123390b88bd3f574d5b1b9");
}

TEST(Load, HashesTheSameFromAnyStream)
{
    std::string const file = WithInfo(SingleInfo());
    // TPlainStream is a stream type other than TMemoryStream. The hash must match the
    // memory-stream result, and the position must stop before "xyz".
    TPlainStream stream(file + "xyz");
    TTorrentFile torrent;
    ASSERT_TRUE(torrent.Load(stream));
    EXPECT_EQ(torrent.Hash(), "293801d5753f3a21bd123390b88bd3f574d5b1b9");
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(file.size()));

    // An "info" value of several megabytes is re-read and hashed a piece at a time.
    std::string const big = WithInfo(SingleInfo("5:extra" + std::to_string(3 << 20) + ":" + std::string(3 << 20, 'x')));
    TPlainStream plain(big);
    ASSERT_TRUE(torrent.Load(plain));
    TMemoryStream memory;
    memory.LoadFromBytes(big);
    TTorrentFile inMemory;
    ASSERT_TRUE(inMemory.Load(memory));
    EXPECT_EQ(torrent.Hash(), inMemory.Hash());
    EXPECT_NE(torrent.Hash(), "293801d5753f3a21bd123390b88bd3f574d5b1b9");
}

// A stream that cannot give the "info" bytes again (it reports a smaller size, or a read comes
// up short) makes the load fail; no hash is taken over bytes that are not there.
TEST(Load, NeverHashesBytesTheStreamDoesNotHold)
{
    // With SmallSize the stream reports a size of 20, below the file's real size. In both modes
    // any read over 40 bytes returns only half, so only the long re-read of "info" comes up short.
    class TFickleStream : public TPlainStream
    {
    public:
        TFickleStream(std::string Bytes, bool SmallSize) : TPlainStream(std::move(Bytes)), f_SmallSize(SmallSize) {}
        std::int64_t Size() const override { return f_SmallSize ? 20 : TPlainStream::Size(); }
        std::int64_t Read(void* Buffer, std::int64_t Count) override
        {
            return TPlainStream::Read(Buffer, Count > 40 ? Count / 2 : Count); // the re-read is the one long read
        }

    private:
        bool f_SmallSize;
    };
    for (bool const smallSize : { true, false }) {
        TFickleStream stream(WithInfo(SingleInfo()), smallSize);
        TTorrentFile torrent;
        try {
            torrent.Load(stream);
            ADD_FAILURE() << "loaded";
        } catch (Exception const& e) {
            // Both faults give the same cause, nested under the generic message.
            EXPECT_THAT([&] { std::rethrow_if_nested(e); },
                ::testing::ThrowsMessage<Exception>(
                    ::testing::StrEq("Corrupt File: the \"info\" segment does not lie within the file.")));
        }
        EXPECT_EQ(torrent.Hash(), "");
        // The name is set before the hash is taken, so it survives the failure.
        EXPECT_EQ(torrent.Name(), "a.txt"); // everything before the hash was done
    }
}

// 50 bytes give full 20-byte slices for indexes 0 and 1 and the 10 leftover bytes for index 2.
// Index 3 lies past the end and gives empty. Index -1 gives the same slice as 0, and 2147483647
// gives empty.
TEST(GetPiece, CutsTwentyByteHashesOutOfPieces)
{
    std::string pieces;
    for (int i = 0; i < 50; ++i)
        pieces.push_back(static_cast<char>('A' + i % 26));
    TTorrentFile torrent;
    ASSERT_EQ(LoadBytes(torrent, WithInfo("d6:lengthi1e4:name1:n12:piece lengthi1e6:pieces50:" + pieces + "e")),
        std::nullopt);
    struct Case { std::int32_t index; std::string piece; };
    for (auto const& c : { Case{ 0, pieces.substr(0, 20) }, Case{ 1, pieces.substr(20, 20) },
             Case{ 2, pieces.substr(40, 10) }, Case{ 3, "" }, Case{ -1, pieces.substr(0, 20) },
             Case{ 2147483647, "" } })
        EXPECT_EQ(torrent.GetPiece(c.index), c.piece) << c.index;
}

} // namespace
