#include "rtl/Memory.h"

#include "rtl/Exception.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace rtl {

namespace {

constexpr std::size_t HugePage = std::size_t{ 2 } << 20;
constexpr std::size_t SmallPage = 4096;

// Below this size a block comes from malloc; above it, from its own mapping.
constexpr std::size_t MapThreshold = HugePage;

// Maps Length bytes starting on a huge-page boundary, advised to use huge pages: a block that
// starts anywhere else gets huge pages only for its aligned middle and takes the rest in 4 KiB
// pages, each with a fault of its own. Only a ragged tail past the last whole huge page stays in
// small pages; rounding it up would cost resident memory. Null on failure.
char* MapHugePages(std::size_t Length)
{
    std::size_t const length = (Length + SmallPage - 1) & ~(SmallPage - 1);
    // Over-map by one huge page and cut the ends off, which leaves an aligned block.
    std::size_t const reserved = length + HugePage;
    void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto const begin = reinterpret_cast<std::uintptr_t>(raw);
    auto const aligned = (begin + HugePage - 1) & ~(HugePage - 1);
    if (aligned > begin)
        ::munmap(raw, aligned - begin);
    if (auto const tail = begin + reserved - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}

} // namespace

void TBlockDeleter::operator()(std::uint8_t* Block) const noexcept
{
    if (MappedLength != 0)
        ::munmap(Block, MappedLength);
    else
        std::free(Block);
}

bool AllocatesMapped(std::size_t Length) noexcept
{
    return Length >= MapThreshold;
}

TByteBlock AllocateBytes(std::size_t Length)
{
    if (Length < MapThreshold) {
        auto* block = static_cast<std::uint8_t*>(std::malloc(Length == 0 ? 1 : Length));
        if (block == nullptr)
            throw EOutOfMemory("Out of memory");
        return TByteBlock(block, TBlockDeleter{});
    }
    char* block = MapHugePages(Length);
    if (block == nullptr)
        throw EOutOfMemory("Out of memory");
    return TByteBlock(reinterpret_cast<std::uint8_t*>(block), TBlockDeleter{ Length });
}

// gcc says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUORVANE_ADDRESS_SANITIZER)

void* AllocateSmall(std::size_t Size)
{
    return ::operator new(Size);
}

void FreeSmall(void* Block, std::size_t /*Size*/) noexcept
{
    ::operator delete(Block);
}

#else

namespace {

// Blocks come in 8-byte steps: an object of 40 bytes takes 40, not 48. A block whose size is a
// multiple of 16 still starts on 16 bytes, as operator new promises for what may need it.
constexpr std::size_t Granule = 8;
constexpr std::size_t SizeClasses = SmallBlockLimit / Granule;
// Chunks are whole huge pages, aligned to them, so that every page of a chunk can be huge.
constexpr std::size_t ChunkSize = 2 * HugePage;

struct TFreeBlock
{
    TFreeBlock* Next;
};

std::size_t SizeClass(std::size_t Size)
{
    return Size == 0 ? 0 : (Size - 1) / Granule;
}

/// What all threads share: the free lists that ended threads handed over, whole, and a bump
/// region for blocks asked for after a thread's own cache has ended.
struct TSharedPool
{
    std::mutex Lock;
    std::vector<TFreeBlock*> Orphans[SizeClasses]; // each entry heads a list
    std::atomic<bool> HasOrphans{ false };
    char* Next = nullptr;
    char* End = nullptr;

    void Give(std::size_t Class, TFreeBlock* List)
    {
        Orphans[Class].push_back(List);
        HasOrphans.store(true, std::memory_order_relaxed);
    }
    /// Takes one whole list of the class, or null.
    TFreeBlock* Take(std::size_t Class)
    {
        auto& lists = Orphans[Class];
        if (lists.empty())
            return nullptr;
        TFreeBlock* list = lists.back();
        lists.pop_back();
        bool any = false;
        for (auto const& other : Orphans)
            any = any || !other.empty();
        HasOrphans.store(any, std::memory_order_relaxed);
        return list;
    }
};

TSharedPool& Shared()
{
    // Never destroyed: blocks are still freed while static objects are destroyed at exit.
    static auto* pool = new TSharedPool;
    return *pool;
}

char* NewChunk()
{
    char* chunk = MapHugePages(ChunkSize);
    if (chunk == nullptr)
        throw std::bad_alloc();
    return chunk;
}

char* Carve(char*& Next, char*& End, std::size_t Bytes)
{
    // Next is always a multiple of 8; a chunk starts on a huge page.
    std::size_t pad = Bytes % 16 == 0 ? reinterpret_cast<std::uintptr_t>(Next) % 16 : 0;
    if (static_cast<std::size_t>(End - Next) < pad + Bytes) {
        Next = NewChunk(); // the rest of the old region, under one block, is left unused
        End = Next + ChunkSize;
        pad = 0;
    }
    char* block = Next + pad;
    Next = block + Bytes;
    return block;
}

/// One thread's free lists and bump region; trivially destructible, so it stays usable after
/// the thread's TCacheGuard has handed its lists over.
struct TThreadCache
{
    TFreeBlock* Free[SizeClasses];
    char* Next;
    char* End;
    bool Ended;
};

thread_local TThreadCache Cache{};

struct TCacheGuard
{
    ~TCacheGuard()
    {
        // Whole lists change hands, so a thread that ends holding a million blocks ends at once.
        auto& shared = Shared();
        std::lock_guard<std::mutex> lock(shared.Lock);
        for (std::size_t c = 0; c < SizeClasses; ++c)
            if (Cache.Free[c] != nullptr)
                shared.Give(c, std::exchange(Cache.Free[c], nullptr));
        Cache.Ended = true;
    }
};

thread_local TCacheGuard Guard;

void* AllocateShared(std::size_t Class)
{
    auto& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.Lock);
    if (TFreeBlock* list = shared.Take(Class)) {
        if (list->Next != nullptr)
            shared.Give(Class, list->Next);
        return list;
    }
    return Carve(shared.Next, shared.End, (Class + 1) * Granule);
}

void FreeShared(TFreeBlock* Block, std::size_t Class)
{
    auto& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.Lock);
    Block->Next = shared.Take(Class);
    shared.Give(Class, Block);
}

} // namespace

void* AllocateSmall(std::size_t Size)
{
    if (Size > SmallBlockLimit)
        return ::operator new(Size);
    std::size_t const c = SizeClass(Size);
    auto& cache = Cache;
    if (cache.Ended)
        return AllocateShared(c);
    (void)&Guard; // makes the guard live for this thread
    if (TFreeBlock* block = cache.Free[c]) {
        cache.Free[c] = block->Next;
        return block;
    }
    if (Shared().HasOrphans.load(std::memory_order_relaxed)) {
        auto& shared = Shared();
        std::lock_guard<std::mutex> lock(shared.Lock);
        if (TFreeBlock* list = shared.Take(c)) {
            cache.Free[c] = list->Next; // the rest of the list becomes this thread's
            return list;
        }
    }
    return Carve(cache.Next, cache.End, (c + 1) * Granule);
}

void FreeSmall(void* Block, std::size_t Size) noexcept
{
    if (Block == nullptr)
        return;
    if (Size > SmallBlockLimit) {
        ::operator delete(Block);
        return;
    }
    std::size_t const c = SizeClass(Size);
    auto* block = static_cast<TFreeBlock*>(Block);
    auto& cache = Cache;
    if (cache.Ended) {
        FreeShared(block, c);
        return;
    }
    block->Next = cache.Free[c];
    cache.Free[c] = block;
}

#endif

} // namespace rtl
