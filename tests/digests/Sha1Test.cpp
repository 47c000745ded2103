// SHA-1 on both compression kernels: the NIST CAVP vectors, the FIPS 180 examples, lengths around
// the padding block, and any split of a message over the three ways of input.
#include "DigestTestSupport.h"

#include "digests/Sha1Kernels.h"
#include "rtl/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using digests::detail::TSha1Kernel;

namespace {

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and a pair that
// does not start with a hex digit makes std::stoi throw.
std::string FromHex(std::string_view Hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(Hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Writes two lowercase digits per byte, high nibble first, matching the text HashValue returns so
// the two compare as strings.
std::string ToHex(std::uint8_t const* Bytes, std::size_t Length)
{
    static char const Digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < Length; ++i) {
        hex.push_back(Digits[Bytes[i] >> 4]);
        hex.push_back(Digits[Bytes[i] & 15]);
    }
    return hex;
}

// Digests the message in one TransformString call on a fresh object and returns the lowercase hex
// text.
std::string Sha1Of(std::string_view Message)
{
    TSHA1 sha;
    sha.TransformString(Message);
    sha.Complete();
    return sha.HashValue();
}

/// One "Name = value" record of a CAVP response file: consecutive lines up to a blank one.
using TRecord = std::vector<std::pair<std::string, std::string>>;

// Starts with one empty record so the first pair has somewhere to go. Blank lines, "#" comments,
// bracketed headers and lines without " = " all end the current record. A new record opens only
// when the current one holds something, so runs of such lines never create empty records, and a
// trailing empty one is dropped at the end.
std::vector<TRecord> ReadResponseFile(std::filesystem::path const& Path)
{
    std::ifstream in(Path);
    std::vector<TRecord> records(1);
    for (std::string line; std::getline(in, line);) {
        // Strips a carriage return so files with CRLF line endings split the same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto const equals = line.find(" = ");
        if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) {
            if (!records.back().empty())
                records.emplace_back();
            continue;
        }
        // Splits at the first " = ": "Len = 8" gives the name "Len" and the value "8".
        records.back().emplace_back(line.substr(0, equals), line.substr(equals + 3));
    }
    if (records.back().empty())
        records.pop_back();
    return records;
}

// Returns the first value with that name, or an empty string when there is none, so callers treat
// empty as absent.
std::string Field(TRecord const& Record, std::string_view Name)
{
    for (auto const& [name, value] : Record)
        if (name == Name)
            return value;
    return {};
}

// Without QUORVANE_SHARED_DIR, the bare file name is resolved against the working directory.
std::filesystem::path VectorFile(char const* Name)
{
#ifdef QUORVANE_SHARED_DIR
    return std::filesystem::path(QUORVANE_SHARED_DIR) / "vectors" / "sha1" / Name;
#else
    return Name;
#endif
}

// Expands to an unbraced if. GTEST_SKIP returns from the test, so a missing file ends the whole
// test, even after an earlier file in the same loop was checked.
#define SKIP_WITHOUT_VECTORS(path)                                                                 \
    if (!std::filesystem::exists(path))                                                            \
    GTEST_SKIP() << "SHA-1 vectors not found at " << (path) << " (shared folder absent)"

class Sha1Vectors : public KernelTest {};

TEST_P(Sha1Vectors, ShortAndLongMessages)
{
    for (char const* name : { "SHA1ShortMsg.rsp", "SHA1LongMsg.rsp" }) {
        auto const path = VectorFile(name);
        SKIP_WITHOUT_VECTORS(path);
        auto const records = ReadResponseFile(path);
        int checked = 0;
        for (auto const& record : records) {
            auto const len = Field(record, "Len");
            if (len.empty())
                continue;
            SCOPED_TRACE(std::string(name) + " Len = " + len);
            // "Len = 0" comes with "Msg = 00", which stands for no bytes at all.
            auto const message = FromHex(Field(record, "Msg")).substr(0, std::stoul(len) / 8);
            EXPECT_EQ(Sha1Of(message), Field(record, "MD"));
            ++checked;
        }
        // name[4] is 'S' in "SHA1ShortMsg.rsp" and 'L' in "SHA1LongMsg.rsp", so the expected
        // counts are 65 and 64.
        EXPECT_EQ(checked, 64 + (name[4] == 'S')) << name; // 65 short, 64 long
    }
}

TEST_P(Sha1Vectors, MonteCarlo)
{
    auto const path = VectorFile("SHA1Monte.rsp");
    SKIP_WITHOUT_VECTORS(path);
    auto const records = ReadResponseFile(path);
    std::string seed;
    int checked = 0;
    TSHA1 sha; // one object for all 100 000 digests, cleared between them
    for (auto const& record : records) {
        // A Seed record sets the start value for the checkpoints that follow it.
        if (auto const s = Field(record, "Seed"); !s.empty()) {
            seed = FromHex(s);
            continue;
        }
        auto const expected = Field(record, "MD");
        if (expected.empty())
            continue;
        // The window of the last three digests starts as three copies of the seed. Each step
        // digests their 60-byte concatenation, shifts the window left and puts the new 20 raw
        // bytes at the end.
        std::string md[3] = { seed, seed, seed };
        for (int i = 0; i < 1000; ++i) {
            // Clear between steps reuses one object; a byte left over from an earlier step would
            // shift every later digest.
            sha.Clear();
            for (auto const& part : md)
                sha.TransformString(part);
            sha.Complete();
            md[0] = std::move(md[1]);
            md[1] = std::move(md[2]);
            md[2].assign(reinterpret_cast<char const*>(sha.HashValueBytes()), 20);
        }
        // ASSERT stops at the first mismatch, because every later checkpoint starts from this
        // one's result.
        ASSERT_EQ(sha.HashValue(), expected) << "COUNT = " << Field(record, "COUNT");
        // The last digest of the 1000 becomes the next seed.
        seed = md[2];
        ++checked;
    }
    EXPECT_EQ(checked, 100);
}

TEST_P(Sha1Vectors, FipsExamples)
{
    struct Case
    {
        std::string message, digest;
    };
    // The FIPS 180 example messages; the last is a million "a"s.
    Case const cases[] = {
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
          "rstu",
            "a49b2446a02c645bf419f995b67091253a04a259" },
        { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(Sha1Of(c.message), c.digest) << c.message.size() << " bytes";
}

// Byte i of these messages is (31 i + 7) mod 256; digests from an independent SHA-1.
std::string PatternMessage(std::size_t Length)
{
    std::string message(Length, '\0');
    for (std::size_t i = 0; i < Length; ++i)
        message[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return message;
}

TEST_P(Sha1Vectors, LengthsAroundThePaddingBlockInOnePieceBytewiseAndThroughAStream)
{
    struct Case
    {
        std::size_t length;
        char const* digest;
    };
    Case const cases[] = {
        { 55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90" }, // 0x80 and the length still fit
        { 56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63" }, // the length needs a second block
        { 63, "d1a454409359fc372b4d22b3cea6488d6ba1be00" },
        { 64, "39a0d8b645ad85f1f976731ed112ac9455e28b78" },
        { 65, "d0c96e18890114a14716e9686528d2e3fdba8d9e" },
        { 119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e" },
        { 120, "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f" },
        { 1000, "414475341017ec91703435a6f290324818f983e9" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        auto const message = PatternMessage(c.length);
        EXPECT_EQ(Sha1Of(message), c.digest);

        TSHA1 bytewise;
        // One Transform call per byte, so every block is built up in the buffer from 64 separate
        // pieces.
        for (char ch : message)
            bytewise.Transform(&ch, 1);
        bytewise.Complete();
        EXPECT_EQ(bytewise.HashValue(), c.digest);

        TMemoryStream stream;
        stream.LoadFromBytes(message);
        TSHA1 streamed;
        // The same message through TransformStream, which asks for 1024 bytes per read.
        streamed.TransformStream(&stream);
        streamed.Complete();
        EXPECT_EQ(streamed.HashValue(), c.digest);
        // HashValueBytes holds the same digest as 20 raw bytes.
        EXPECT_EQ(ToHex(streamed.HashValueBytes(), 20), c.digest);
    }
}

TEST_P(Sha1Vectors, AnySplitOverTheThreeInputsGivesTheOneCallDigest)
{
    // A fixed seed makes every round's split the same on each run, so a failure can be reproduced.
    std::mt19937 random(20261215);
    std::string message(20000, '\0');
    for (auto& ch : message)
        ch = static_cast<char>(random());
    std::string const expected = Sha1Of(message);

    TSHA1 sha;
    TMemoryStream stream;
    // One object and one stream serve all 200 rounds, and Clear resets the digest at the start of
    // each round.
    for (int round = 0; round < 200; ++round) {
        sha.Clear();
        std::size_t at = 0;
        // Records the input kind of each piece as T, S or R for the failure message.
        std::string calls;
        while (at < message.size()) {
            // Mostly short pieces, now and then one spanning many blocks, and empty ones too.
            std::size_t const limit = random() % 8 == 0 ? 3000 : 140;
            // random() % (limit + 1) includes 0, which gives empty pieces; min keeps the last
            // piece within the message.
            std::size_t const n = std::min<std::size_t>(random() % (limit + 1), message.size() - at);
            std::string_view const piece(message.data() + at, n);
            switch (random() % 3) {
            // n is at most 3000 here, so the cast to 32 bits cannot overflow.
            case 0: sha.Transform(piece.data(), static_cast<std::int32_t>(n)); calls += 'T'; break;
            case 1: sha.TransformString(piece); calls += 'S'; break;
            default:
                // Each piece is loaded into the stream afresh and then read through
                // TransformStream.
                stream.LoadFromBytes(piece);
                sha.TransformStream(&stream);
                calls += 'R';
                break;
            }
            at += n;
        }
        sha.Complete();
        ASSERT_EQ(sha.HashValue(), expected) << "round " << round << ", calls " << calls;
    }
}

TEST_P(Sha1Vectors, ByteValuesAndZerosArePartOfTheMessage)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    // Every byte value from 0 to 255 appears once. The three zero bytes on the next line show that
    // zeros are data, not a terminator.
    EXPECT_EQ(Sha1Of(allBytes), "4916d6bdb7f78e6803698cab32d1586ea457dfc8");
    EXPECT_EQ(Sha1Of(std::string(3, '\0')), "29e2dcfbb16f63bb0254df7585a15bb6fb5e927d");
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha1Vectors, AllKernels(), KernelName);

TEST(Sha1Kernel, TheProcessorsChoiceIsTheExtensionsWhereAvailable)
{
    using namespace digests::detail;
    // With no test having selected a kernel, the active one is the extensions kernel where
    // Sha1ExtensionsAvailable says it exists, and the portable one otherwise.
    EXPECT_EQ(ActiveSha1Kernel(), Sha1ExtensionsAvailable() ? TSha1Kernel::skShaExtensions : TSha1Kernel::skPortable);
    if (Sha1ExtensionsAvailable())
        EXPECT_TRUE(SelectSha1Kernel(TSha1Kernel::skShaExtensions));
    else
        EXPECT_FALSE(SelectSha1Kernel(TSha1Kernel::skShaExtensions));
    // The portable kernel can always be selected.
    EXPECT_TRUE(SelectSha1Kernel(TSha1Kernel::skPortable));
    EXPECT_EQ(ActiveSha1Kernel(), TSha1Kernel::skPortable);
    // Puts back the processor's choice, since this plain TEST has no KernelTest to restore it.
    SelectSha1Kernel(Sha1ExtensionsAvailable() ? TSha1Kernel::skShaExtensions : TSha1Kernel::skPortable);
}

TEST(Sha1Kernel, BothKernelsAgreeOnManyBlocksInOneCall)
{
    using namespace digests::detail;
    if (!Sha1ExtensionsAvailable())
        GTEST_SKIP() << "this processor has no SHA extensions";
    std::mt19937 random(7);
    std::vector<std::uint8_t> blocks(64 * 300);
    for (auto& b : blocks)
        b = static_cast<std::uint8_t>(random());
    // The blocks are taken from the end of the buffer, at offset 64 * (300 - count), so the last
    // block always ends exactly at the end of the vector; a count of 300 uses all of it.
    for (std::size_t count : { 1u, 2u, 299u, 300u }) {
        // Both kernels start from the same arbitrary state, not SHA-1's initial values, because
        // only the compression of blocks is compared.
        std::uint32_t portable[5] = { 1, 2, 3, 4, 5 };
        std::uint32_t extensions[5] = { 1, 2, 3, 4, 5 };
        Sha1BlocksPortable(portable, blocks.data() + 64 * (300 - count), count);
        Sha1BlocksWithExtensions(extensions, blocks.data() + 64 * (300 - count), count);
        EXPECT_THAT(extensions, ::testing::ElementsAreArray(portable)) << count << " blocks";
    }
}

/// Length zero bytes in memory, made of one 64 MiB block of shared memory mapped over and over,
/// so that they cost neither the memory nor the first touch of 2 GiB.
class TRepeatedZeros
{
public:
    explicit TRepeatedZeros(std::size_t Length)
    {
        // Number of 64 MiB pieces, rounded up: 2^31 + 100 bytes need 33.
        std::size_t const count = (Length + Piece - 1) / Piece;
        // The memfd is cut to exactly one piece, and its pages read as zeros.
        int const fd = ::memfd_create("zeros", 0);
        if (fd < 0)
            return;
        if (::ftruncate(fd, Piece) != 0) {
            ::close(fd);
            return;
        }
        // First reserves one contiguous address range for all the pieces, with no access and no
        // reserve, so the fixed mappings below land side by side.
        void* base = ::mmap(nullptr, count * Piece, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base != MAP_FAILED) {
            f_Base = static_cast<char*>(base);
            f_Mapped = count * Piece;
            bool mapped = true;
            // Maps the same file piece read-only and shared at each offset, with MAP_POPULATE to
            // fault the pages in now. The loop stops at the first failure.
            for (std::size_t i = 0; i < count && mapped; ++i)
                mapped = ::mmap(f_Base + i * Piece, Piece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0)
                    != MAP_FAILED;
            // On any failure the length is 0, so Bytes is empty and the test skips; the destructor
            // still unmaps the whole reserved range.
            f_Length = mapped ? Length : 0;
        }
        ::close(fd);
    }
    // Unmapping the full reserved range releases every piece mapped over it.
    ~TRepeatedZeros()
    {
        if (f_Base)
            ::munmap(f_Base, f_Mapped);
    }
    // Copying is deleted so that only one object ever unmaps the range.
    TRepeatedZeros(TRepeatedZeros const&) = delete;
    TRepeatedZeros& operator=(TRepeatedZeros const&) = delete;
    /// Empty when the memory could not be mapped.
    std::string_view Bytes() const { return { f_Base, f_Length }; }

private:
    // 64 << 20 bytes is 64 MiB.
    static constexpr std::size_t Piece = std::size_t { 64 } << 20;
    char* f_Base = nullptr;
    // Size of the reserved range, which munmap needs; f_Length may be smaller, or 0.
    std::size_t f_Mapped = 0;
    std::size_t f_Length = 0;
};

// One Transform takes at most 2^31 - 1 bytes; TransformString must still digest every byte of a
// longer string, not a count cut to 32 bits.
TEST(Sha1LongString, MoreThan2GiBInOneStringAreAllDigested)
{
    // 2^31 + 100 bytes, just past what a single Transform accepts.
    TRepeatedZeros const zeros((std::size_t { 1 } << 31) + 100);
    if (zeros.Bytes().empty())
        GTEST_SKIP() << "cannot map 2 GiB of zero bytes here";
    TSHA1 sha;
    // An empty call before the long one must leave the result unchanged.
    sha.TransformString("");
    // The whole string goes in one call; the expected digest holds only if all 2^31 + 100 bytes
    // were digested.
    sha.TransformString(zeros.Bytes());
    sha.Complete();
    EXPECT_EQ(sha.HashValue(), "f90aff96bd21b0095d18f3f835c3b50cf2c27f7a"); // from an independent SHA-1
}

TEST(RotateLeft, RotatesByZeroToThirtyOne)
{
    struct Case
    {
        std::uint32_t x;
        int n;
        std::uint32_t result;
    };
    // Rotating 0x80000001 by 1 moves the top bit round to bit 0 and bit 0 to bit 1, giving 3.
    // Rotating it by 31 moves bit 0 to the top and the top bit to bit 30, giving 0xC0000000.
    static constexpr Case cases[] = {
        { 0x80000001u, 0, 0x80000001u },
        { 0x80000001u, 1, 0x00000003u },
        { 0x12345678u, 5, 0x468ACF02u },
        { 0x12345678u, 30, 0x048D159Eu },
        { 0x80000001u, 31, 0xC0000000u },
    };
    for (auto const& c : cases)
        EXPECT_EQ(RotateLeft(c.x, c.n), c.result) << std::hex << c.x << " by " << std::dec << c.n;
    // Compile-time check that RotateLeft works in constant expressions.
    static_assert(RotateLeft(1, 31) == 0x80000000u);
}

} // namespace
