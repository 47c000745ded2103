#include "rtl/Memory.h"

#include "rtl/Exception.h"
#include "rtl/Prefault.h"

#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace rtl {

namespace {

// Below this size a block comes from malloc; above it, from its own mapping.
constexpr std::size_t MapThreshold = HugePageLength;

} // namespace

void TBlockDeleter::operator()(std::uint8_t* Block) const noexcept
{
    if (MappedLength != 0) {
        StopPrefault(Block);
        ::munmap(Block, MappedLength);
    } else {
        std::free(Block);
    }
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
constexpr std::size_t SmallClasses = SmallBlockLimit / Granule;
// Above SmallBlockLimit, blocks come in powers of two: the buffers of long lists, which double
// as they grow.
constexpr std::size_t MediumClasses = std::bit_width(MediumBlockLimit) - std::bit_width(SmallBlockLimit);
constexpr std::size_t SizeClasses = SmallClasses + MediumClasses;
// A chunk is one huge page, aligned to it; a thread that fills chunk after chunk finds the next
// ones faulted in ahead by the helper thread.
constexpr std::size_t ChunkSize = HugePageLength;
static_assert(MediumBlockLimit <= ChunkSize / 2, "a chunk holds a block of every class, twice over");

struct TFreeBlock
{
    TFreeBlock* Next;
};

std::size_t SizeClass(std::size_t Size)
{
    if (Size <= SmallBlockLimit)
        return Size == 0 ? 0 : (Size - 1) / Granule;
    return SmallClasses + std::bit_width(Size - 1) - std::bit_width(SmallBlockLimit);
}

std::size_t ClassBytes(std::size_t Class)
{
    if (Class < SmallClasses)
        return (Class + 1) * Granule;
    return SmallBlockLimit << (Class - SmallClasses + 1);
}

/// Where the next block is carved, and how many chunks the region has had.
struct TRegion
{
    char* Next;
    char* End;
    std::size_t Chunks;
};

/// What all threads share: the free lists that ended threads handed over, whole, and a bump
/// region for blocks asked for after a thread's own cache has ended.
struct TSharedPool
{
    std::mutex Lock;
    std::vector<TFreeBlock*> Orphans[SizeClasses]; // each entry heads a list
    std::atomic<bool> HasOrphans{ false };
    TRegion Region{};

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

char* NewChunk(bool AskForNext)
{
    char* chunk = TakeChunk(AskForNext);
    if (chunk == nullptr)
        throw std::bad_alloc();
    return chunk;
}

/// A block of Bytes from the region. A region that needs its second chunk is building
/// something large; from then on, with Prepared, the helper faults each next chunk in while
/// this one fills.
char* Carve(TRegion& Region, std::size_t Bytes, bool Prepared)
{
    // Next is always a multiple of 8; a chunk starts on a huge page.
    std::size_t const pad = Bytes % 16 == 0 ? reinterpret_cast<std::uintptr_t>(Region.Next) % 16 : 0;
    if (static_cast<std::size_t>(Region.End - Region.Next) >= pad + Bytes) {
        char* block = Region.Next + pad;
        Region.Next = block + Bytes;
        return block;
    }
    // The block opens a new chunk. Carving goes on in whichever chunk has more room left, which
    // a large block may leave to the old one; the shorter rest stays unused.
    char* const chunk = NewChunk(Prepared && Region.Chunks > 0);
    ++Region.Chunks;
    if (ChunkSize - Bytes >= static_cast<std::size_t>(Region.End - Region.Next)) {
        Region.Next = chunk + Bytes;
        Region.End = chunk + ChunkSize;
    }
    return chunk;
}

/// One thread's free lists and bump region; trivially destructible, so it stays usable after
/// the thread's TCacheGuard has handed its lists over.
struct TThreadCache
{
    TFreeBlock* Free[SizeClasses];
    TRegion Region;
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
    return Carve(shared.Region, ClassBytes(Class), false);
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
    if (Size > MediumBlockLimit)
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
    return Carve(cache.Region, ClassBytes(c), true);
}

void FreeSmall(void* Block, std::size_t Size) noexcept
{
    if (Block == nullptr)
        return;
    if (Size > MediumBlockLimit) {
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
