#include "rtl/Memory.h"

#include "rtl/Exception.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace rtl {

namespace {

constexpr std::size_t HugePage = std::size_t{ 2 } << 20;
constexpr std::size_t SmallPage = 4096;

// Below this size a block comes from malloc; above it, from its own mapping.
constexpr std::size_t MapThreshold = HugePage;

// Asks for transparent huge pages over the 2 MiB-aligned part of [Start, Start + Length).
void AdviseHugePages(void* Start, std::size_t Length)
{
    auto const first = (reinterpret_cast<std::uintptr_t>(Start) + HugePage - 1) & ~(HugePage - 1);
    auto const last = (reinterpret_cast<std::uintptr_t>(Start) + Length) & ~(HugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Makes [Start, Start + Length) of private anonymous memory read as zero. Whole pages are
// handed back to the kernel, which maps zero pages again on first touch; only the ragged ends
// are written.
void ZeroLazily(char* Start, std::size_t Length)
{
    auto const begin = reinterpret_cast<std::uintptr_t>(Start);
    auto const first = (begin + SmallPage - 1) & ~(SmallPage - 1);
    auto const last = (begin + Length) & ~(SmallPage - 1);
    if (Length < 16 * SmallPage || last <= first ||
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(Start, 0, Length);
        return;
    }
    std::memset(Start, 0, first - begin);
    std::memset(reinterpret_cast<char*>(last), 0, begin + Length - last);
}

} // namespace

void TBlockDeleter::operator()(std::uint8_t* Block) const noexcept
{
    if (MappedLength != 0)
        ::munmap(Block, MappedLength);
    else
        std::free(Block);
}

TByteBlock AllocateBytes(std::size_t Length)
{
    if (Length < MapThreshold) {
        auto* block = static_cast<std::uint8_t*>(std::malloc(Length == 0 ? 1 : Length));
        if (block == nullptr)
            throw EOutOfMemory("Out of memory");
        return TByteBlock(block, TBlockDeleter{});
    }
    void* mapped = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw EOutOfMemory("Out of memory");
    AdviseHugePages(mapped, Length);
    return TByteBlock(static_cast<std::uint8_t*>(mapped), TBlockDeleter{ Length });
}

std::string NewByteString(std::size_t Length, TFill const& Fill)
{
    std::string result;
    try {
#if defined(__cpp_lib_string_resize_and_overwrite)
        // Fresh storage is neither zeroed nor touched here, so the string costs only the pages
        // that Fill writes and the zero tail is left to the kernel.
        // The length the callback is handed may be the new capacity rather than Length
        // (libstdc++ 12 passes the grown capacity for lengths 16 to 29), so Length rules here.
        result.resize_and_overwrite(Length, [&](char* target, std::size_t) {
            if (Length >= MapThreshold)
                AdviseHugePages(target, Length);
            std::size_t const written = Fill(target, Length);
            ZeroLazily(target + written, Length - written);
            return Length;
        });
#else
        result.resize(Length);
        Fill(result.data(), Length);
#endif
    } catch (std::bad_alloc const&) {
        throw EOutOfMemory("Out of memory");
    } catch (std::length_error const&) {
        throw EOutOfMemory("Out of memory");
    }
    return result;
}

} // namespace rtl
