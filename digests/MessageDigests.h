#pragma once

#include "rtl/TObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TStream;
class TMessageDigest;

/// A class reference for digests: creates an object of the class and names the algorithm without
/// one. Both raise EAbstractError for the abstract classes.
struct TMessageDigestClass
{
    std::unique_ptr<TMessageDigest> (*Create)();
    std::string (*AsString)();
};

/// Abstract base of every message digest. Takes a message in pieces of any size, cuts it into
/// blocks of BlockSize() bytes for the algorithm and, once Complete() has run, gives the digest.
/// Owns its buffers; they are allocated once and reused by Clear().
///
/// Order of calls: Transform*, any number of times; Complete() once; HashValue() or
/// HashValueBytes() any number of times; then Clear() for a new message. Input or Complete() on
/// a completed digest raises Exception "Message digest already complete."; reading the digest of
/// an open one raises Exception "Message digest not complete.". A failed check changes nothing.
class TMessageDigest : public TObject
{
public:
    ~TMessageDigest() override;

    /// The class reference of TMessageDigest itself: both of its functions raise EAbstractError.
    static TMessageDigestClass const& ClassRef();
    /// The class reference of this object's own class.
    virtual TMessageDigestClass const& ClassType() const = 0;
    /// The algorithm's name; raises EAbstractError on an abstract class.
    static std::string AsString();

    /// Appends NumBytes bytes from M. M must not be null, not even for 0 bytes; NumBytes must not
    /// be negative. A message may hold up to 2^31 - 3 blocks (128 GiB); beyond, input raises
    /// Exception "Message digest too long.".
    void Transform(void const* M, std::int32_t NumBytes);
    /// Appends the stream's bytes from its position on, read 1024 at a time until a read gives
    /// fewer; leaves the stream behind the last byte read. Stream must not be null.
    void TransformStream(TStream* Stream);
    /// Appends all bytes of S, zero bytes included, also past 2^31 - 1 of them.
    void TransformString(std::string_view S);
    /// Finishes the message; afterwards the digest is available.
    virtual void Complete();
    /// Forgets the message and any finished digest; allowed in either state.
    virtual void Clear();
    /// The digest as 2 * DigestSize() lower-case hexadecimal characters.
    std::string HashValue() const;
    /// The DigestSize() digest bytes, owned by this object; the address is the same for every
    /// message this object digests.
    std::uint8_t const* HashValueBytes() const;
    /// Bytes that have passed through the block operation: bytes still waiting for a whole block
    /// are not counted, the padding is once Complete() has run. Meaningful up to 2^31 - 1.
    std::int32_t NumBytesDigested() const;

    std::int32_t BlockSize() const { return FBlockSize; }
    std::int32_t DigestSize() const { return FDigestSize; }
    std::int32_t BlocksDigested() const { return FBlocksDigested; }
    bool Completed() const { return FCompleted; }

protected:
    /// Asserts both sizes are positive, then clears the object (allocating its buffers).
    TMessageDigest(std::int32_t BlockSize, std::int32_t DigestSize);

    /// Processes NumBlocks whole blocks at Blocks. This one only counts them; an algorithm runs
    /// its compression function and then calls it with the same arguments.
    virtual void TransformBlocks(void const* Blocks, std::int32_t NumBlocks);

    void CheckCompleted() const;
    void CheckNotCompleted() const;
    /// Raises Exception "Message digest too long." when NumBytes more would overflow the block count.
    void CheckRoomFor(std::uint64_t NumBytes) const;

    std::unique_ptr<std::uint8_t[]> PDigest;
    std::unique_ptr<std::uint8_t[]> PLastBlock;
    std::int32_t NumLastBlockBytes = 0;
    std::int32_t FBlockSize;
    std::int32_t FDigestSize;
    std::int32_t FBlocksDigested = 0;
    bool FCompleted = false;
};

/// Abstract base of the digests of the MD4 design: chaining variables that start from fixed
/// values, and padding with the message length in bits in the algorithm's byte order.
class TMD4Family : public TMessageDigest
{
public:
    ~TMD4Family() override;

    static TMessageDigestClass const& ClassRef();
    /// Raises EAbstractError: the family names no algorithm.
    static std::string AsString();

    /// Pads the message, runs the last block or two and writes the chaining variables out as
    /// the digest.
    void Complete() override;
    void Clear() override;

protected:
    /// InitialChainingValues: DigestSize bytes of native 32-bit words, copied into the object.
    TMD4Family(std::int32_t BlockSize, std::int32_t DigestSize, void const* InitialChainingValues, bool IsBigEndian);

    /// DigestSize / 4 native words each.
    std::unique_ptr<std::uint32_t[]> PInitialChainingValues;
    std::unique_ptr<std::uint32_t[]> PChainingVars;
    bool FIsBigEndian = false;
};

/// SHA-1 (FIPS 180): 64-byte blocks, 20-byte digest.
class TSHA1 : public TMD4Family
{
public:
    /// An open, cleared digest.
    TSHA1();
    ~TSHA1() override;

    static TMessageDigestClass const& ClassRef();
    TMessageDigestClass const& ClassType() const override;
    /// "SHA-1".
    static std::string AsString();

protected:
    void TransformBlocks(void const* Blocks, std::int32_t NumBlocks) override;
};

/// X rotated left by N bits, N from 0 to 31.
constexpr std::uint32_t RotateLeft(std::uint32_t X, int N)
{
    return N == 0 ? X : (X << N) | (X >> (32 - N));
}

namespace digests::detail {

/// The compression functions TSHA1 can run.
enum class TSha1Kernel { skPortable, skShaExtensions };

/// True when the processor has the SHA extensions (with SSSE3 and SSE4.1) that skShaExtensions needs.
bool Sha1ExtensionsAvailable();
/// The kernel TSHA1 runs now; chosen once from the processor unless SelectSha1Kernel changed it.
TSha1Kernel ActiveSha1Kernel();
/// Makes every TSHA1 run Kernel from now on (for tests and benchmarks). Returns false, changing
/// nothing, when the processor cannot run it.
bool SelectSha1Kernel(TSha1Kernel Kernel);

} // namespace digests::detail
