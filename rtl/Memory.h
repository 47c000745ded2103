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

/// Fills Length bytes at Target; returns how many it wrote from the start (at most Length).
using TFill = std::function<std::size_t(char* Target, std::size_t Length)>;

/// A byte string of exactly Length bytes whose leading bytes Fill writes; the bytes it does not
/// write are zero. Large strings are built without writing (and so touching) every page first,
/// so a huge declared length that the input cannot back costs little time. Raises EOutOfMemory
/// when the memory cannot be had.
std::string NewByteString(std::size_t Length, TFill const& Fill);

} // namespace rtl
