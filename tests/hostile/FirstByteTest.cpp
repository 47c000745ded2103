// A file whose first byte is not "d" cannot be metainfo: the conversion refuses it before
// reading the rest, and fails exactly as the loader would have failed on the whole file.

#include "app/Conversion.h"
#include "metainfo/TorrentFile.h"
#include "rtl/Exception.h"
#include "rtl/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using ::testing::StrEq;

namespace {

namespace fs = std::filesystem;

class FirstByte : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quorvane-first-byte-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    std::string Make(std::string_view Bytes)
    {
        std::string const path = m_Dir / ("file" + std::to_string(m_Count++));
        std::ofstream(path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
        return path;
    }

    fs::path m_Dir;
    int m_Count = 0;
};

TEST_F(FirstByte, LoadFromFileReadsTheRestOnlyWhenTheCheckTakesTheFirstByte)
{
    TMemoryStream stream;
    std::vector<std::uint8_t> seen;
    auto const onlyD = [&seen](std::uint8_t Byte) {
        seen.push_back(Byte);
        return Byte == 'd';
    };

    EXPECT_TRUE(stream.LoadFromFile(Make("de"), onlyD));
    EXPECT_EQ(stream.Bytes(), "de");
    EXPECT_EQ(stream.Position(), 0);

    stream.Seek(1, TSeekOrigin::soBeginning);
    EXPECT_FALSE(stream.LoadFromFile(Make("xd"), onlyD));
    EXPECT_EQ(stream.Size(), 0) << "a refused file leaves the stream empty";
    EXPECT_EQ(stream.Position(), 0);

    // An empty file has no first byte to refuse; it loads as before, empty.
    EXPECT_TRUE(stream.LoadFromFile(Make(""), onlyD));
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{ 'd', 'x' }));

    // Files that cannot be read fail as they always did, before any check.
    EXPECT_THROW(stream.LoadFromFile((m_Dir / "missing").string(), onlyD), Exception);
    EXPECT_THROW(stream.LoadFromFile(m_Dir.string(), onlyD), Exception);
    EXPECT_EQ(seen.size(), 2u);
}

std::string CauseOf(std::exception const& Failure)
{
    try {
        std::rethrow_if_nested(Failure);
    } catch (std::exception const& nested) {
        return nested.what();
    }
    return {};
}

TEST_F(FirstByte, ConversionRefusesAsTheLoaderDoesAndSaysWhy)
{
    // Every first byte but "d" either starts no value or one that is not a dictionary.
    struct TRow
    {
        std::string_view Bytes, Cause;
    };
    TRow const rows[]{
        { std::string_view("\0\0\0\x20" "ftypisom", 12), "File begins with byte 0x00, not \"d\": no bencoded dictionary." },
        { "x", "File begins with byte 0x78, not \"d\": no bencoded dictionary." },
        { "i42e", "File begins with byte 0x69, not \"d\": no bencoded dictionary." },
        { "l4:spame", "File begins with byte 0x6C, not \"d\": no bencoded dictionary." },
        { "4:spam", "File begins with byte 0x34, not \"d\": no bencoded dictionary." },
        { "e", "File begins with byte 0x65, not \"d\": no bencoded dictionary." },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.Bytes);
        std::string loaderMessage;
        try {
            TMemoryStream whole;
            whole.LoadFromBytes(row.Bytes);
            TTorrentFile torrent;
            torrent.Load(whole);
            ADD_FAILURE() << "the loader took it";
        } catch (Exception const& failure) {
            loaderMessage = failure.what();
        }

        TMemoryStream scratch;
        try {
            conversion::ConvertFile(Make(row.Bytes), scratch);
            ADD_FAILURE() << "converted";
        } catch (Exception const& failure) {
            EXPECT_THAT(failure.what(), StrEq(loaderMessage));
            EXPECT_EQ(CauseOf(failure), row.Cause);
        }
        EXPECT_EQ(scratch.Size(), 0);
    }
}

} // namespace
