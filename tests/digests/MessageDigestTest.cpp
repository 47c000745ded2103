// The digest framework seen through TSHA1: order of calls, assertions, counting, stream reads,
// reuse after Clear, and the class references.
#include "DigestTestSupport.h"

#include "rtl/Exception.h"
#include "rtl/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// The lowercase hex SHA-1 digest of "abc", in the form HashValue returns it; the next constant is
// that of the empty message.
char const AbcDigest[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
char const EmptyDigest[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

/// The text of a failed assertion of the digest unit: message, then file and line.
auto AssertionText(std::string const& Message)
{
    // Only the message and the file name are pinned. Any line number between the parentheses
    // matches, so moving code in MessageDigests.cpp does not break these tests.
    return AllOf(StartsWith(Message + " (MessageDigests.cpp, line "), EndsWith(")"));
}

/// A memory stream that records how many bytes each Read gave.
class TCountingStream : public TMemoryStream
{
public:
    explicit TCountingStream(std::string_view Bytes) { LoadFromBytes(Bytes); }
    // Passes the call on unchanged and logs the count that came back, including the 0 at the end
    // of the data, so a test can compare the whole sequence of reads that TransformStream made.
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        auto const n = TMemoryStream::Read(Buffer, Count);
        Reads.push_back(n);
        return n;
    }
    // One entry per Read call, in call order.
    std::vector<std::int64_t> Reads;
};

/// Opens the protected parts of the framework to the tests.
class TOpenSHA1 : public TSHA1
{
public:
    using TSHA1::FBlocksDigested;
    using TSHA1::TransformBlocks;
};

/// A family member with arguments of the test's choosing, to reach the constructors' checks.
class TTestFamily : public TMD4Family
{
public:
    // The fourth argument to TMD4Family is false for every use here. BlockSize, DigestSize and
    // Initial go straight to the base constructor, whose checks are what the assertion tests
    // reach.
    TTestFamily(std::int32_t BlockSize, std::int32_t DigestSize, void const* Initial)
        : TMD4Family(BlockSize, DigestSize, Initial, false)
    {
    }
    // ClassType is the only member this class supplies, yet it can be constructed while TMD4Family
    // is abstract. It answers with the abstract family's own class reference.
    TMessageDigestClass const& ClassType() const override { return TMD4Family::ClassRef(); }
};

/// Checks the whole cleared state of a SHA-1 object.
void ExpectCleared(TSHA1 const& Sha)
{
    // A cleared object is open and has counted no blocks or bytes. It still reports SHA-1's
    // 64-byte block and 20-byte digest, so Clear must leave the sizes alone.
    EXPECT_FALSE(Sha.Completed());
    EXPECT_EQ(Sha.BlocksDigested(), 0);
    EXPECT_EQ(Sha.NumBytesDigested(), 0);
    EXPECT_EQ(Sha.BlockSize(), 64);
    EXPECT_EQ(Sha.DigestSize(), 20);
}

// Each TEST_P below runs once per kernel. KernelTest selects that kernel in SetUp and restores the
// processor's choice in TearDown.
class MessageDigest : public KernelTest {};

TEST_P(MessageDigest, StartsClearedAndDigestsTheEmptyMessage)
{
    TSHA1 sha;
    ExpectCleared(sha);
    // Completing with no input still processes one padding block: 0x80, zeros and the 8-byte
    // length fill exactly 64 bytes, hence the count of 64 below.
    sha.Complete();
    EXPECT_TRUE(sha.Completed());
    EXPECT_EQ(sha.HashValue(), EmptyDigest);
    EXPECT_EQ(sha.HashValue(), EmptyDigest) << "a second read gives the same text";
    EXPECT_EQ(sha.NumBytesDigested(), 64);
}

TEST_P(MessageDigest, OrderOfCallsIsEnforcedAndAFailedCallChangesNothing)
{
    struct Case
    {
        char const* name;
        std::function<void(TSHA1&)> call;
    };
    TMemoryStream stream;
    // Every input call is refused after Complete, even one with zero bytes or an empty string, so
    // the completed check comes before any shortcut for empty input.
    Case const onCompleted[] = {
        { "Transform", [](TSHA1& s) { s.Transform("x", 1); } },
        { "Transform of 0 bytes", [](TSHA1& s) { s.Transform("", 0); } },
        { "TransformString", [](TSHA1& s) { s.TransformString("abc"); } },
        { "TransformString of nothing", [](TSHA1& s) { s.TransformString(""); } },
        { "TransformStream", [&](TSHA1& s) { s.TransformStream(&stream); } },
        { "Complete", [](TSHA1& s) { s.Complete(); } },
    };
    // Each case gets a fresh completed object, so one case's failure cannot leak into the next.
    for (auto const& c : onCompleted) {
        SCOPED_TRACE(c.name);
        TSHA1 sha;
        sha.TransformString("abc");
        sha.Complete();
        EXPECT_THAT([&] { c.call(sha); }, ThrowsMessage<Exception>(StrEq("Message digest already complete.")));
        // After the refused call the object must still be completed, with the same digest and 64
        // bytes counted, which shows the call changed nothing.
        EXPECT_TRUE(sha.Completed());
        EXPECT_EQ(sha.HashValue(), AbcDigest) << "the first digest stays readable";
        EXPECT_EQ(sha.NumBytesDigested(), 64);
    }

    // The reverse rule: the digest cannot be read while the message is still open.
    Case const onOpen[] = {
        { "HashValue", [](TSHA1& s) { (void)s.HashValue(); } },
        { "HashValueBytes", [](TSHA1& s) { (void)s.HashValueBytes(); } },
    };
    for (auto const& c : onOpen) {
        SCOPED_TRACE(c.name);
        TSHA1 sha;
        // Two bytes wait in the buffer. After the refused read, "c" joins them and the result is
        // the digest of "abc", so the failed read dropped nothing.
        sha.TransformString("ab");
        EXPECT_THAT([&] { c.call(sha); }, ThrowsMessage<Exception>(StrEq("Message digest not complete.")));
        sha.TransformString("c");
        sha.Complete();
        EXPECT_EQ(sha.HashValue(), AbcDigest);
    }
}

TEST_P(MessageDigest, AssertionsNameMessageFileAndLine)
{
    struct Case
    {
        char const* message;
        std::function<void()> call;
    };
    // Zero-filled values are enough, because these cases only need a non-null pointer to get past
    // the first check.
    std::uint32_t const initial[5] = {};
    // Transform asserts on a null pointer even when the count is 0, and a negative count is an
    // assertion of its own.
    Case const cases[] = {
        { "Transform: M not assigned.", [] { TSHA1().Transform(nullptr, 0); } },
        { "Transform: M not assigned.", [] { TSHA1().Transform(nullptr, 10); } },
        { "Transform: NumBytes < 0.", [] { TSHA1().Transform("abc", -1); } },
        { "TransformStream: Stream not assigned.", [] { TSHA1().TransformStream(nullptr); } },
        { "TSHA1.TransformBlocks: Addr(Blocks) = nil.", [] { TOpenSHA1().TransformBlocks(nullptr, 0); } },
        { "TMessageDigest.CreateInternal: BlockSize <= 0.", [&] { TTestFamily(0, 20, initial); } },
        { "TMessageDigest.CreateInternal: DigestSize <= 0.", [&] { TTestFamily(64, -4, initial); } },
        { "TMD4Family.InitializeChainingValues: InitialChainingValues = nil.",
            [] { TTestFamily(64, 20, nullptr); } },
        // The initial values are checked before the sizes.
        { "TMD4Family.InitializeChainingValues: InitialChainingValues = nil.", [] { TTestFamily(0, 0, nullptr); } },
    };
    // Each case builds its own temporary object, so a throw leaves nothing behind for the next
    // case.
    for (auto const& c : cases)
        EXPECT_THAT(c.call, ThrowsMessage<EAssertionFailed>(AssertionText(c.message)));
}

TEST_P(MessageDigest, AFailedAssertionLeavesTheMessageAsItWas)
{
    TOpenSHA1 sha;
    sha.TransformString("a");
    // Both assertions fire while "a" is already buffered; the later "bc" must still extend it to
    // "abc".
    EXPECT_THROW(sha.Transform(nullptr, 0), EAssertionFailed);
    EXPECT_THROW(sha.TransformBlocks(nullptr, 0), EAssertionFailed);
    // Zero, because TransformBlocks asserted before counting anything, and "a" alone is less than
    // one block.
    EXPECT_EQ(sha.BlocksDigested(), 0) << "a failed TransformBlocks counts nothing";
    sha.TransformString("bc");
    sha.Complete();
    EXPECT_EQ(sha.HashValue(), AbcDigest);
}

TEST_P(MessageDigest, CountsOnlyWholeBlocksAndThePadding)
{
    struct Case
    {
        std::int32_t length, before, after;
    };
    // Before Complete, only bytes that filled a block are counted. Complete pads the tail with
    // 0x80 and the 64-bit length. For 119 bytes, 55 are left after the first block, and 55 + 1 + 8
    // = 64 fits, giving 128. For 120 bytes, 56 are left, and 56 + 1 + 8 = 65 does not fit, so two
    // padding blocks give 192.
    Case const cases[] = {
        { 0, 0, 64 },
        { 3, 0, 64 },
        { 55, 0, 64 }, // 0x80 and the 8-byte length still fit
        { 56, 0, 128 }, // they do not: a second padding block
        { 63, 0, 128 },
        { 64, 64, 128 },
        { 119, 64, 128 },
        { 120, 64, 192 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        TSHA1 sha;
        sha.TransformString(std::string(static_cast<std::size_t>(c.length), 'q'));
        EXPECT_EQ(sha.NumBytesDigested(), c.before);
        EXPECT_EQ(sha.BlocksDigested(), c.before / 64);
        sha.Complete();
        EXPECT_EQ(sha.NumBytesDigested(), c.after);
        EXPECT_EQ(sha.BlocksDigested(), c.after / 64);
    }
}

TEST_P(MessageDigest, TransformStreamReads1024AtATimeFromThePositionOn)
{
    struct Case
    {
        char const* name;
        std::size_t size, position;
        std::vector<std::int64_t> reads;
    };
    // Reading goes on until a Read returns less than 1024. Exactly 1024 bytes take one full read
    // and then an empty one. 2100 bytes take 1024, 1024 and a short 52. An empty or exhausted
    // stream gives a single read of 0.
    Case const cases[] = {
        { "empty", 0, 0, { 0 } },
        { "exactly 1024 left", 1024, 0, { 1024, 0 } },
        { "2100 left", 2100, 0, { 1024, 1024, 52 } },
        { "2100 left after 100", 2200, 100, { 1024, 1024, 52 } },
        { "positioned at the end", 300, 300, { 0 } },
        { "positioned past the end", 300, 500, { 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte i is i * 7 modulo 256, so the bytes before the position differ from the rest and
        // would change the digest if they were read.
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        TCountingStream stream(bytes);
        stream.SetPosition(static_cast<std::int64_t>(c.position));
        TSHA1 sha;
        sha.TransformStream(&stream);
        EXPECT_EQ(stream.Reads, c.reads);
        // The stream ends at its end, or stays put if it was already past it; max covers both
        // cases.
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(std::max(c.size, c.position)));
        sha.Complete();

        TSHA1 direct;
        // min clamps the start to the size, so a position past the end gives an empty message.
        direct.TransformString(std::string_view(bytes).substr(std::min(c.position, c.size)));
        direct.Complete();
        EXPECT_EQ(sha.HashValue(), direct.HashValue()) << "only the bytes from the position on count";
    }
}

TEST_P(MessageDigest, TransformStreamStopsAtTheFirstShortRead)
{
    // A stream that gives 10 bytes per read: the first read ends the input.
    class TTrickle : public TMemoryStream
    {
    public:
        // Caps each read at 10 bytes, below TransformStream's 1024-byte request.
        std::int64_t Read(void* Buffer, std::int64_t Count) override
        {
            return TMemoryStream::Read(Buffer, std::min<std::int64_t>(Count, 10));
        }
    } stream;
    stream.LoadFromBytes("abcdefghijklmnopqrstuvwxyz");
    TSHA1 sha;
    sha.TransformStream(&stream);
    // Only the first 10 bytes were taken, because a 10-byte answer to a 1024-byte request counts
    // as the end of the stream.
    EXPECT_EQ(stream.Position(), 10);
    sha.Complete();
    EXPECT_EQ(sha.HashValue(), "d68c19a0a345b7eab78d5e11e991c026ec60db63"); // SHA-1 of "abcdefghij"
}

TEST_P(MessageDigest, TransformStreamOnACompletedDigestMovesTheStreamOnly)
{
    TCountingStream stream(std::string(3000, 'z'));
    TSHA1 sha;
    sha.Complete();
    // TransformStream reads its first 1024 bytes before the completed check refuses them. That is
    // why the stream has moved to 1024 while the digest stays that of the empty message.
    EXPECT_THAT([&] { sha.TransformStream(&stream); },
        ThrowsMessage<Exception>(StrEq("Message digest already complete.")));
    EXPECT_EQ(stream.Position(), 1024);
    EXPECT_EQ(sha.HashValue(), EmptyDigest);
}

TEST_P(MessageDigest, ClearReusesTheBuffersAndGivesWhatANewObjectWould)
{
    TSHA1 sha;
    // Longer than 64 bytes, so at the first Clear the object has both whole blocks digested and
    // bytes in its buffer.
    sha.TransformString("some other message that spans more than one block of sixty-four bytes, so...");
    sha.Complete();
    // Address of the digest buffer. It is compared after Clear and a new Complete to show that the
    // same storage is reused.
    std::uint8_t const* const digestAddress = sha.HashValueBytes();

    sha.Clear();
    ExpectCleared(sha);
    EXPECT_THAT([&] { (void)sha.HashValue(); }, ThrowsMessage<Exception>(StrEq("Message digest not complete.")));
    sha.TransformString("abc");
    sha.Complete();
    EXPECT_EQ(sha.HashValue(), AbcDigest);
    EXPECT_EQ(sha.HashValueBytes(), digestAddress);

    // Clear on an open digest with bytes waiting forgets them too.
    sha.Clear();
    // "zz" sits in the buffer when the second Clear comes; the empty digest afterwards shows the
    // buffer was emptied.
    sha.TransformString("zz");
    sha.Clear();
    sha.Complete();
    EXPECT_EQ(sha.HashValue(), EmptyDigest);
    EXPECT_EQ(sha.HashValueBytes(), digestAddress);
}

TEST_P(MessageDigest, AMessageTooLongForTheBlockCountIsRefused)
{
    TOpenSHA1 sha;
    // Sets the block counter directly to 2147483644, three below the 32-bit maximum. Two more
    // blocks are refused, by Transform and TransformString alike, and the counter stays put. One
    // block reaches 2147483645, and Complete's single padding block for a 64-byte message ends at
    // 2147483646.
    sha.FBlocksDigested = 2147483647 - 3; // as if 128 GiB had passed; room for one more block
    std::string const block(64, 'b');
    std::string const twoBlocks(128, 'b');
    EXPECT_THAT([&] { sha.Transform(twoBlocks.data(), 128); }, ThrowsMessage<Exception>(StrEq("Message digest too long.")));
    EXPECT_THAT([&] { sha.TransformString(twoBlocks); }, ThrowsMessage<Exception>(StrEq("Message digest too long.")));
    EXPECT_EQ(sha.BlocksDigested(), 2147483647 - 3);
    sha.TransformString(block);
    sha.Complete();
    EXPECT_EQ(sha.BlocksDigested(), 2147483647 - 1);
}

// KernelName turns each parameter into a name suffix, so each test appears twice, ending in
// /Portable and /ShaExtensions.
INSTANTIATE_TEST_SUITE_P(Kernels, MessageDigest, AllKernels(), KernelName);

TEST(DigestClasses, AreReachedThroughClassReferences)
{
    // Compile-time checks that, of the three classes, only TSHA1 can be instantiated.
    static_assert(std::is_abstract_v<TMessageDigest>);
    static_assert(std::is_abstract_v<TMD4Family>);
    static_assert(!std::is_abstract_v<TSHA1>);

    EXPECT_EQ(TSHA1::AsString(), "SHA-1");
    // The class reference creates an object without naming TSHA1. The created object's ClassType
    // returns that very reference, compared by address.
    TMessageDigestClass const& sha1Class = TSHA1::ClassRef();
    EXPECT_EQ(sha1Class.AsString(), "SHA-1");
    auto digest = sha1Class.Create();
    ASSERT_NE(dynamic_cast<TSHA1*>(digest.get()), nullptr);
    EXPECT_EQ(&digest->ClassType(), &sha1Class);
    digest->TransformString("abc");
    digest->Complete();
    EXPECT_EQ(digest->HashValue(), AbcDigest);
}

TEST(DigestClasses, AbstractOnesRaiseEAbstractError)
{
    // For abstract classes, the static AsString and both calls through the class reference throw
    // instead of returning a name or an object.
    EXPECT_THROW(TMessageDigest::AsString(), EAbstractError);
    EXPECT_THROW(TMD4Family::AsString(), EAbstractError);
    for (auto const* ref : { &TMessageDigest::ClassRef(), &TMD4Family::ClassRef() }) {
        EXPECT_THROW(ref->Create(), EAbstractError);
        EXPECT_THROW(ref->AsString(), EAbstractError);
    }
}

TEST(DigestClasses, TheFamilyWritesLittleEndianWhenAsked)
{
    // A family member with one 64-byte block operation of nothing but counting: the digest is
    // the initial values written out least significant byte first.
    std::uint32_t const initial[2] = { 0x04030201, 0x08070605 };
    // Block size 64 and digest size 8, with two 32-bit initial values, so the digest is those two
    // words: 0x04030201, then 0x08070605, come out as bytes 01 02 03 04, then 05 06 07 08.
    TTestFamily family(64, 8, initial);
    family.Complete();
    EXPECT_EQ(family.HashValue(), "0102030405060708");
    // Completing the empty message still runs one 64-byte padding block.
    EXPECT_EQ(family.NumBytesDigested(), 64);
}

} // namespace
