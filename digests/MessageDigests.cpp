/*
 * Computes block-based message digests in stages. Transform and its stream and string forms buffer
 * bytes in a one-block area and hand each whole block to TransformBlocks; Complete pads the
 * message and writes the digest, which HashValue or HashValueBytes read only after that. The base
 * class counts blocks and keeps the partial block. TMD4Family adds 32-bit chaining words and
 * padding that ends with the message's bit length in big- or little-endian order. TSHA1 fixes
 * 64-byte blocks, a 20-byte digest and big-endian order, and runs its blocks through one of two
 * kernels chosen at run time. Clear returns an object to its fresh state so it can digest another
 * message.
 */
#include "digests/MessageDigests.h"

#include "digests/Sha1Kernels.h"
#include "rtl/Exception.h"
#include "rtl/Streams.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace {

char const HexDigits[] = "0123456789abcdef";

// H(0) of SHA-1, as native words.
std::uint32_t const SHA1InitialChainingValues[5] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };

// Complete() adds at most two blocks of padding; leave room for them under the 32-bit count.
constexpr std::int64_t MaxMessageBlocks = std::numeric_limits<std::int32_t>::max() - 2;

[[noreturn]] void RaiseAbstract(char const* Operation)
{
    // Raises EAbstractError naming the operation that has no implementation at this level.
    throw EAbstractError(std::string("Abstract method called: ") + Operation);
}

// Writes four bytes in the chosen order: word 0x01020304 gives 01 02 03 04 big-endian and 04 03 02
// 01 otherwise.
void PutWord(std::uint8_t* Target, std::uint32_t Word, bool BigEndian)
{
    for (int i = 0; i < 4; ++i) {
        int const shift = BigEndian ? 24 - 8 * i : 8 * i;
        Target[i] = static_cast<std::uint8_t>(Word >> shift);
    }
}

} // namespace

// ---- TMessageDigest ---------------------------------------------------------------------------

TMessageDigest::TMessageDigest(std::int32_t BlockSize, std::int32_t DigestSize)
{
    RTL_ASSERT(BlockSize > 0, "TMessageDigest.CreateInternal: BlockSize <= 0.");
    RTL_ASSERT(DigestSize > 0, "TMessageDigest.CreateInternal: DigestSize <= 0.");
    FBlockSize = BlockSize;
    FDigestSize = DigestSize;
    // A derived class's constructor runs its own Clear on top of this one.
    TMessageDigest::Clear();
}

TMessageDigest::~TMessageDigest() = default;

TMessageDigestClass const& TMessageDigest::ClassRef()
{
    // Both entries raise, so this class reference yields neither an object nor a name.
    static TMessageDigestClass const ref{ []() -> std::unique_ptr<TMessageDigest> {
                                             RaiseAbstract("TMessageDigest.Create");
                                         },
        []() -> std::string { RaiseAbstract("TMessageDigest.AsString"); } };
    return ref;
}

std::string TMessageDigest::AsString()
{
    RaiseAbstract("TMessageDigest.AsString");
}

void TMessageDigest::TransformBlocks(void const*, std::int32_t NumBlocks)
{
    // Only counts the blocks; derived classes digest them first and then call this.
    FBlocksDigested += NumBlocks;
}

void TMessageDigest::CheckCompleted() const
{
    if (!FCompleted)
        throw Exception("Message digest not complete.");
}

void TMessageDigest::CheckNotCompleted() const
{
    if (FCompleted)
        throw Exception("Message digest already complete.");
}

void TMessageDigest::CheckRoomFor(std::uint64_t NumBytes) const
{
    // The block count is 32-bit; refuse a message that would overflow it rather than digest
    // a wrong length.
    std::uint64_t const blocks = (static_cast<std::uint64_t>(NumLastBlockBytes) + NumBytes) / static_cast<std::uint64_t>(FBlockSize);
    if (blocks > static_cast<std::uint64_t>(MaxMessageBlocks)
        || FBlocksDigested + static_cast<std::int64_t>(blocks) > MaxMessageBlocks)
        throw Exception("Message digest too long.");
}

void TMessageDigest::Transform(void const* M, std::int32_t NumBytes)
{
    CheckNotCompleted();
    RTL_ASSERT(M != nullptr, "Transform: M not assigned.");
    RTL_ASSERT(NumBytes >= 0, "Transform: NumBytes < 0.");
    CheckRoomFor(static_cast<std::uint64_t>(NumBytes));

    auto const* input = static_cast<std::uint8_t const*>(M);
    // Example: 64-byte blocks, 50 bytes pending and 20 new give room 14, so one filled block is
    // digested and 6 bytes continue below; 10 new bytes would just be appended.
    if (NumLastBlockBytes > 0) {
        std::int32_t const room = FBlockSize - NumLastBlockBytes;
        if (NumBytes < room) {
            std::memcpy(PLastBlock.get() + NumLastBlockBytes, input, static_cast<std::size_t>(NumBytes));
            NumLastBlockBytes += NumBytes;
            return;
        }
        std::memcpy(PLastBlock.get() + NumLastBlockBytes, input, static_cast<std::size_t>(room));
        TransformBlocks(PLastBlock.get(), 1);
        input += room;
        NumBytes -= room;
    }
    // Whole blocks are digested where they lie, all in one call.
    TransformBlocks(input, NumBytes / FBlockSize);
    NumLastBlockBytes = NumBytes % FBlockSize;
    // The tail, shorter than a block, waits at the start of PLastBlock for the next call or for
    // Complete.
    std::memcpy(PLastBlock.get(), input + (NumBytes - NumLastBlockBytes), static_cast<std::size_t>(NumLastBlockBytes));
}

void TMessageDigest::TransformStream(TStream* Stream)
{
    RTL_ASSERT(Stream != nullptr, "TransformStream: Stream not assigned.");
    constexpr std::int32_t BufferSize = 1024;
    std::uint8_t buffer[BufferSize];
    std::int32_t got;
    // Reads until a read comes back short, so input whose length is an exact multiple of 1024 ends
    // with one read of 0 bytes.
    do {
        std::int64_t const read = Stream->Read(buffer, BufferSize);
        // A stream that misreports its read must not make us digest bytes it never wrote.
        got = read < 0 || read > BufferSize ? 0 : static_cast<std::int32_t>(read);
        Transform(buffer, got);
    } while (got == BufferSize);
}

void TMessageDigest::TransformString(std::string_view S)
{
    // data() of an empty view may be null; an empty string still appends nothing without fault.
    static char const Empty = 0;
    if (S.empty()) {
        Transform(&Empty, 0);
        return;
    }
    // One Transform takes at most 2^31 - 1 bytes; a longer string goes in pieces of whole blocks,
    // so that no byte of it is left out. Checked first, so that a refusal changes nothing.
    CheckNotCompleted();
    CheckRoomFor(S.size());
    // The largest multiple of the block size that fits in int32: 2147483584 bytes for 64-byte
    // blocks.
    auto const piece = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / FBlockSize * FBlockSize);
    while (S.size() > piece) {
        Transform(S.data(), static_cast<std::int32_t>(piece));
        S.remove_prefix(piece);
    }
    Transform(S.data(), static_cast<std::int32_t>(S.size()));
}

void TMessageDigest::Complete()
{
    // Only marks the digest done; TMD4Family pads the message and fills PDigest before calling it.
    FCompleted = true;
}

void TMessageDigest::Clear()
{
    // Buffers are allocated on the first call and reused afterwards; each call then zeroes them
    // and resets the counters.
    if (!PLastBlock)
        PLastBlock = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBlockSize));
    if (!PDigest)
        PDigest = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FDigestSize));
    std::memset(PLastBlock.get(), 0, static_cast<std::size_t>(FBlockSize));
    std::memset(PDigest.get(), 0, static_cast<std::size_t>(FDigestSize));
    NumLastBlockBytes = 0;
    FBlocksDigested = 0;
    FCompleted = false;
}

std::string TMessageDigest::HashValue() const
{
    CheckCompleted();
    // Two lowercase hex digits per byte, high nibble first: byte 0xA5 gives "a5", and a 20-byte
    // digest gives 40 characters.
    std::string result(2 * static_cast<std::size_t>(FDigestSize), '0');
    for (std::int32_t i = 0; i < FDigestSize; ++i) {
        result[2 * i] = HexDigits[PDigest[i] >> 4];
        result[2 * i + 1] = HexDigits[PDigest[i] & 0x0F];
    }
    return result;
}

std::uint8_t const* TMessageDigest::HashValueBytes() const
{
    CheckCompleted();
    return PDigest.get();
}

std::int32_t TMessageDigest::NumBytesDigested() const
{
    // Wraps past 2^31 - 1 bytes instead of overflowing.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int64_t { FBlocksDigested } * FBlockSize));
}

// ---- TMD4Family -------------------------------------------------------------------------------

namespace {

// Runs before the base constructor, so that a null address is reported before anything else.
std::int32_t CheckInitialChainingValues(void const* InitialChainingValues, std::int32_t BlockSize)
{
    RTL_ASSERT(InitialChainingValues != nullptr, "TMD4Family.InitializeChainingValues: InitialChainingValues = nil.");
    return BlockSize;
}

std::size_t WordsFor(std::int32_t DigestSize)
{
    // Rounds bytes up to 32-bit words: 20 bytes give 5.
    return (static_cast<std::size_t>(DigestSize) + 3) / 4;
}

} // namespace

TMD4Family::TMD4Family(
    std::int32_t BlockSize, std::int32_t DigestSize, void const* InitialChainingValues, bool IsBigEndian)
    : TMessageDigest(CheckInitialChainingValues(InitialChainingValues, BlockSize), DigestSize)
{
    // PInitialChainingValues must hold its copy before Clear reads it; the base constructor could
    // run only the base Clear, so this class's Clear is called here.
    PInitialChainingValues = std::make_unique<std::uint32_t[]>(WordsFor(DigestSize));
    std::memcpy(PInitialChainingValues.get(), InitialChainingValues, static_cast<std::size_t>(DigestSize));
    TMD4Family::Clear();
    FIsBigEndian = IsBigEndian;
}

TMD4Family::~TMD4Family() = default;

TMessageDigestClass const& TMD4Family::ClassRef()
{
    static TMessageDigestClass const ref{ []() -> std::unique_ptr<TMessageDigest> {
                                             RaiseAbstract("TMD4Family.Create");
                                         },
        []() -> std::string { RaiseAbstract("TMD4Family.AsString"); } };
    return ref;
}

std::string TMD4Family::AsString()
{
    RaiseAbstract("TMD4Family.AsString");
}

void TMD4Family::Clear()
{
    TMessageDigest::Clear();
    if (!PChainingVars)
        PChainingVars = std::make_unique<std::uint32_t[]>(WordsFor(FDigestSize));
    // Restores the chaining words to their initial values, so each new message starts from the
    // same state.
    std::memcpy(PChainingVars.get(), PInitialChainingValues.get(), static_cast<std::size_t>(FDigestSize));
}

void TMD4Family::Complete()
{
    CheckNotCompleted();
    // The length is taken before padding, since the padding blocks passed to TransformBlocks raise
    // FBlocksDigested.
    std::uint64_t const bitLength
        = (static_cast<std::uint64_t>(FBlocksDigested) * static_cast<std::uint64_t>(FBlockSize)
              + static_cast<std::uint64_t>(NumLastBlockBytes))
        * 8;

    std::uint8_t* block = PLastBlock.get();
    // A 0x80 byte follows the message, and the block's last 8 bytes hold the length. With 64-byte
    // blocks, 55 pending bytes become 56 with room 0, so one block suffices; 60 become 61 with
    // room -5, so a zero-filled block goes first.
    block[NumLastBlockBytes++] = 0x80;
    std::int32_t room = FBlockSize - NumLastBlockBytes - 8;
    if (room < 0) {
        std::memset(block + NumLastBlockBytes, 0, static_cast<std::size_t>(FBlockSize - NumLastBlockBytes));
        TransformBlocks(block, 1);
        NumLastBlockBytes = 0;
        room = FBlockSize - 8;
    }
    std::memset(block + NumLastBlockBytes, 0, static_cast<std::size_t>(room));
    std::uint8_t* length = block + FBlockSize - 8;
    for (int i = 0; i < 8; ++i) {
        int const shift = FIsBigEndian ? 56 - 8 * i : 8 * i;
        length[i] = static_cast<std::uint8_t>(bitLength >> shift);
    }
    TransformBlocks(block, 1);

    // Each chaining word becomes 4 digest bytes in the family's byte order; SHA-1's 5 words give
    // its 20 bytes.
    for (std::int32_t i = 0; i < FDigestSize / 4; ++i)
        PutWord(PDigest.get() + 4 * i, PChainingVars[i], FIsBigEndian);
    TMessageDigest::Complete();
}

// ---- TSHA1 ------------------------------------------------------------------------------------

namespace digests::detail {

namespace {

using TBlocksFunction = void (*)(std::uint32_t*, std::uint8_t const*, std::size_t);

std::atomic<TSha1Kernel>& Sha1KernelChoice()
{
    // Set once, on first use, from the CPU check; SelectSha1Kernel may replace it later.
    static std::atomic<TSha1Kernel> choice {
        Sha1ExtensionsAvailable() ? TSha1Kernel::skShaExtensions : TSha1Kernel::skPortable
    };
    return choice;
}

TBlocksFunction Sha1Blocks()
{
    // Read on every TransformBlocks call, so a new selection applies from the next batch of
    // blocks.
    return Sha1KernelChoice().load(std::memory_order_relaxed) == TSha1Kernel::skShaExtensions
        ? &Sha1BlocksWithExtensions
        : &Sha1BlocksPortable;
}

} // namespace

bool Sha1ExtensionsAvailable()
{
    // The CPU is asked only once; later calls reuse the answer.
    static bool const available = CpuHasSha1Extensions();
    return available;
}

TSha1Kernel ActiveSha1Kernel()
{
    return Sha1KernelChoice().load(std::memory_order_relaxed);
}

bool SelectSha1Kernel(TSha1Kernel Kernel)
{
    // Refuses the extensions kernel on a CPU without them and keeps the current choice; the
    // portable kernel is always accepted.
    if (Kernel == TSha1Kernel::skShaExtensions && !Sha1ExtensionsAvailable())
        return false;
    Sha1KernelChoice().store(Kernel, std::memory_order_relaxed);
    return true;
}

} // namespace digests::detail

// 64-byte blocks, a 20-byte digest, and big-endian words and length.
TSHA1::TSHA1() : TMD4Family(64, 20, SHA1InitialChainingValues, true) {}

TSHA1::~TSHA1() = default;

TMessageDigestClass const& TSHA1::ClassRef()
{
    // The factory makes a fresh TSHA1 and the name entry returns "SHA-1".
    static TMessageDigestClass const ref {
        [] { return std::unique_ptr<TMessageDigest>(std::make_unique<TSHA1>()); },
        [] { return TSHA1::AsString(); },
    };
    return ref;
}

TMessageDigestClass const& TSHA1::ClassType() const
{
    return ClassRef();
}

std::string TSHA1::AsString()
{
    return "SHA-1";
}

void TSHA1::TransformBlocks(void const* Blocks, std::int32_t NumBlocks)
{
    RTL_ASSERT(Blocks != nullptr, "TSHA1.TransformBlocks: Addr(Blocks) = nil.");
    // Zero blocks, which Transform can pass, skip the kernel; the base call then counts the
    // blocks.
    if (NumBlocks > 0)
        digests::detail::Sha1Blocks()(
            PChainingVars.get(), static_cast<std::uint8_t const*>(Blocks), static_cast<std::size_t>(NumBlocks));
    TMessageDigest::TransformBlocks(Blocks, NumBlocks);
}
