#include "rtl/Prefault.h"

#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace rtl {

namespace {

constexpr std::size_t SmallPage = 4096;
// Address space reserved at a time for chunks. Pages never touched cost no memory.
constexpr std::size_t ReservationLength = std::size_t{ 256 } << 20;
// Chunks the helper keeps faulted in ahead of the pool: two let it work on while the pool takes
// one, and bound what a run faults in but never uses to 4 MiB.
constexpr std::size_t ReadyDepth = 2;

/// Faults the pages in as a write would, without writing: the caller may be filling them at the
/// same moment. False when the kernel cannot, or the range is no longer mapped.
bool Populate(char* Begin, std::size_t Length) noexcept
{
    return ::madvise(Begin, Length, MADV_POPULATE_WRITE) == 0;
}

/// The helper thread and what it was asked for, guarded by one lock. Never destroyed: the
/// helper runs until the process ends.
class TPrefaulter
{
public:
    static TPrefaulter& Instance()
    {
        static auto* prefaulter = new TPrefaulter;
        return *prefaulter;
    }

    char* TakeChunk(bool AskForNext) noexcept
    {
        std::lock_guard<std::mutex> lock(f_Lock);
        char* const ready = f_ReadyCount > 0 ? f_Ready[--f_ReadyCount] : nullptr;
        if (AskForNext) {
            f_ChunksWanted = true;
            WakeHelper();
        }
        return ready != nullptr ? ready : CarveChunk();
    }

    void Prefault(char* Block, std::size_t Length) noexcept
    {
        std::lock_guard<std::mutex> lock(f_Lock);
        if (f_Job.Left > 0)
            return; // one block at a time: the caller of another touches its own pages
        f_Job = TJob{ Block, Length };
        WakeHelper();
    }

    void Stop(char* Block) noexcept
    {
        std::unique_lock<std::mutex> lock(f_Lock);
        if (f_Job.Block == Block)
            f_Job = TJob{};
        f_StepDone.wait(lock, [&] { return f_Working != Block; });
    }

private:
    struct TJob
    {
        char* Block = nullptr;
        std::size_t Left = 0; // the bytes before this offset are still to be faulted in
    };

    // With the lock held.
    char* CarveChunk() noexcept
    {
        if (f_ReservedNext == f_ReservedEnd) {
            // A smaller reservation where the system will not give a large one.
            for (std::size_t length = ReservationLength; length >= HugePageLength; length /= 2) {
                if (char* reserved = MapHugePages(length, true)) {
                    f_ReservedNext = reserved;
                    f_ReservedEnd = reserved + length;
                    break;
                }
            }
            if (f_ReservedNext == f_ReservedEnd)
                return nullptr;
        }
        char* const chunk = f_ReservedNext;
        f_ReservedNext += HugePageLength;
        return chunk;
    }

    // With the lock held.
    void WakeHelper() noexcept
    {
        if (!f_Started) {
            f_Started = true;
            try {
                std::thread([this] { Run(); }).detach();
                f_Running = true;
            } catch (...) {
                // No thread: requests stay unanswered, and callers touch their own pages.
            }
        }
        if (f_Running)
            f_Wake.notify_one();
    }

    void Run() noexcept
    {
        std::unique_lock<std::mutex> lock(f_Lock);
        for (;;) {
            f_Wake.wait(lock, [&] { return f_Job.Left > 0 || (f_ChunksWanted && f_ReadyCount < ReadyDepth); });
            if (f_Job.Left > 0) {
                // One huge page a step, so that StopPrefault waits for one step at most. The
                // first step takes the ragged tail, which leaves the rest in whole huge pages.
                std::size_t const step = f_Job.Left % HugePageLength != 0 ? f_Job.Left % HugePageLength : HugePageLength;
                f_Job.Left -= step;
                char* const block = f_Job.Block;
                char* const from = block + f_Job.Left;
                f_Working = block;
                lock.unlock();
                bool const faulted = Populate(from, step);
                lock.lock();
                f_Working = nullptr;
                if (!faulted && f_Job.Block == block)
                    f_Job = TJob{};
                f_StepDone.notify_all();
                continue;
            }
            char* const chunk = CarveChunk();
            lock.unlock();
            if (chunk != nullptr && !Populate(chunk, HugePageLength)) {
                // A kernel without populate: the chunk is nobody else's yet, so writing is safe.
                for (std::size_t at = 0; at < HugePageLength; at += SmallPage)
                    chunk[at] = 0;
            }
            lock.lock();
            if (chunk == nullptr)
                f_ChunksWanted = false; // out of memory: the pool asks again with its next chunk
            else
                f_Ready[f_ReadyCount++] = chunk;
        }
    }

    std::mutex f_Lock;
    std::condition_variable f_Wake;
    std::condition_variable f_StepDone;
    bool f_Started = false;
    bool f_Running = false;
    char* f_ReservedNext = nullptr; // chunks not yet handed out
    char* f_ReservedEnd = nullptr;
    char* f_Ready[ReadyDepth] = {}; // faulted in, waiting to be taken
    std::size_t f_ReadyCount = 0;
    bool f_ChunksWanted = false;
    TJob f_Job;
    char* f_Working = nullptr; // the block of the step under way, outside the lock
};

} // namespace

char* MapHugePages(std::size_t Length, bool Reserve) noexcept
{
    std::size_t const length = (Length + SmallPage - 1) & ~(SmallPage - 1);
    // Over-map by one huge page and cut the ends off, which leaves an aligned block.
    std::size_t const reserved = length + HugePageLength;
    int const flags = MAP_PRIVATE | MAP_ANONYMOUS | (Reserve ? MAP_NORESERVE : 0);
    void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto const begin = reinterpret_cast<std::uintptr_t>(raw);
    auto const aligned = (begin + HugePageLength - 1) & ~(HugePageLength - 1);
    if (aligned > begin)
        ::munmap(raw, aligned - begin);
    if (auto const tail = begin + reserved - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}

char* TakeChunk(bool AskForNext) noexcept
{
    return TPrefaulter::Instance().TakeChunk(AskForNext);
}

void PrefaultInBackground(void* Block, std::size_t Length) noexcept
{
    if (Block != nullptr && Length > 0)
        TPrefaulter::Instance().Prefault(static_cast<char*>(Block), Length);
}

void StopPrefault(void* Block) noexcept
{
    TPrefaulter::Instance().Stop(static_cast<char*>(Block));
}

} // namespace rtl
