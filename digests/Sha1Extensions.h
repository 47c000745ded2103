#pragma once

#include <cstddef> // size_t
#include <cstdint>

namespace digests::detail {

/// True when CPUID reports the SHA extensions together with SSSE3 and SSE4.1; always false on
/// processors other than x86.
bool CpuHasSha1Extensions();

/// SHA-1 compression over NumBlocks 64-byte blocks with the SHA extensions; State is H0..H4 as
/// native words. Only to be called when CpuHasSha1Extensions() is true.
void Sha1BlocksWithExtensions(std::uint32_t* State, std::uint8_t const* Blocks, std::size_t NumBlocks);

} // namespace digests::detail
