#pragma once

#include <cstddef> // size_t
#include <cstdint>

/// The SHA-1 compression functions behind TSHA1. Each runs over NumBlocks consecutive 64-byte
/// blocks and updates State, the chaining words H0..H4 as native integers.
namespace digests::detail {

/// Plain C++ with generic 128-bit vectors for the message schedule; runs on any processor.
void Sha1BlocksPortable(std::uint32_t* State, std::uint8_t const* Blocks, std::size_t NumBlocks);

/// True when CPUID reports the SHA extensions together with SSSE3 and SSE4.1; always false on
/// processors other than x86.
bool CpuHasSha1Extensions();

/// With the SHA extensions; only to be called when CpuHasSha1Extensions() is true.
void Sha1BlocksWithExtensions(std::uint32_t* State, std::uint8_t const* Blocks, std::size_t NumBlocks);

} // namespace digests::detail
