#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rtl {

/// Frees a block from AllocateBytes, whichever way it was obtained.
struct TBlockDeleter
{
    std::size_t MappedLength = 0; // non-zero: the block is an anonymous mapping of this length
    void operator()(std::uint8_t* Block) const noexcept;
};

using TByteBlock = std::unique_ptr<std::uint8_t[], TBlockDeleter>;

/// Uninitialised memory for Length bytes. Large blocks are mapped and advised to use huge
/// pages: on these machines the first touch of a 4 KiB page costs more than hashing it.
/// Raises EOutOfMemory when the memory cannot be had.
TByteBlock AllocateBytes(std::size_t Length);

/// Whether AllocateBytes maps a block of Length bytes, which then reads as zero until written.
bool AllocatesMapped(std::size_t Length) noexcept;

/// Fills Length bytes at Target; returns how many it wrote from the start (at most Length).
using TFill = std::function<std::size_t(char* Target, std::size_t Length)>;

/// Memory for the small objects that a decoded tree holds by the hundred thousand: blocks in
/// 8-byte size classes up to SmallBlockLimit bytes, carved from huge-page chunks with no header
/// per block, and kept on a free list of their class when freed. On these machines the first
/// touch of a fresh 4 KiB page costs more than building what lies on it, and a heap of small
/// blocks touches a page every few dozen blocks; huge pages cut that cost several times. The
/// chunks stay with the process and their blocks are reused. Blocks above SmallBlockLimit, up to
/// MediumBlockLimit, come the same way in power-of-two sizes: the buffer of a list of a hundred
/// thousand entries doubles its way to a megabyte, and from the C heap each of those buffers
/// would be fresh small pages. Larger requests, and every request in sanitizer builds (so that
/// the sanitizers keep checking each block), go to operator new. Any thread may free a block
/// that another allocated. Blocks are aligned to 8 bytes, and to 16 when their size class is a
/// multiple of 16, as operator new would for types that need it.
inline constexpr std::size_t SmallBlockLimit = 256;
inline constexpr std::size_t MediumBlockLimit = std::size_t{ 1 } << 20;
void* AllocateSmall(std::size_t Size);
/// Frees a block from AllocateSmall; Size must be the size it was asked for.
void FreeSmall(void* Block, std::size_t Size) noexcept;

} // namespace rtl
