#include "rtl/Memory.h"
#include "rtl/Prefault.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::size_t ResidentPages(char const* Block, std::size_t Length)
{
    std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((Length + page - 1) / page);
    if (::mincore(const_cast<char*>(Block), Length, pages.data()) != 0)
        return 0;
    std::size_t resident = 0;
    for (auto p : pages)
        resident += p & 1;
    return resident;
}

TEST(Prefault, LeavesWhatTheCallerWritesMeanwhileAlone)
{
    // The helper faults pages in from the end while this thread fills them from the start; no
    // byte may come out other than written, whichever side reaches a page first.
    for (std::size_t length : { std::size_t{ 2 } << 20, (std::size_t{ 9 } << 20) + 123, std::size_t{ 33 } << 20 }) {
        char* block = rtl::MapHugePages(length);
        ASSERT_NE(block, nullptr);
        rtl::PrefaultInBackground(block, length);
        for (std::size_t at = 0; at < length; ++at)
            block[at] = static_cast<char>(at * 7 + at / 4099);
        rtl::StopPrefault(block);
        std::size_t wrong = 0;
        for (std::size_t at = 0; at < length; ++at)
            wrong += block[at] != static_cast<char>(at * 7 + at / 4099);
        EXPECT_EQ(wrong, 0u) << length;
        ::munmap(block, length);
    }
}

TEST(Prefault, StopDropsTheRestOfTheRequest)
{
    std::size_t const length = std::size_t{ 512 } << 20;
    char* block = rtl::MapHugePages(length, true);
    ASSERT_NE(block, nullptr);
    rtl::PrefaultInBackground(block, length);
    rtl::StopPrefault(block); // returns once no step on the block is under way
    std::size_t const after = ResidentPages(block, length);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ResidentPages(block, length), after) << "the helper went on after the stop";
    EXPECT_LT(after * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), length / 2);
    ::munmap(block, length);
}

TEST(Prefault, ChunksAreDistinctAlignedZeroAndSoonComeFaultedIn)
{
    std::vector<char*> chunks;
    for (int i = 0; i < 4; ++i) {
        char* chunk = rtl::TakeChunk(true);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % rtl::HugePageLength, 0u);
        chunks.push_back(chunk);
    }
    // Asked for, the helper keeps the next ones faulted in.
    bool faultedIn = false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!faultedIn && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char* chunk = rtl::TakeChunk(true);
        ASSERT_NE(chunk, nullptr);
        chunks.push_back(chunk);
        faultedIn = ResidentPages(chunk, rtl::HugePageLength) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) ==
            rtl::HugePageLength;
    }
    EXPECT_TRUE(faultedIn);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(chunks[i], chunks[j]);
        std::size_t nonZero = 0;
        for (std::size_t at = 0; at < rtl::HugePageLength; at += 512)
            nonZero += chunks[i][at] != 0;
        EXPECT_EQ(nonZero, 0u);
        std::memset(chunks[i], 0x5a, rtl::HugePageLength); // writable, whole
    }
    // The chunks belong to the process for good, as the pool's do.
}

TEST(SmallBlocks, ManyChunksOfThemKeepTheirContent)
{
    // Enough blocks for a run of chunks, most faulted in by the helper.
    struct TBlock { std::uint64_t* at; std::size_t size; };
    std::vector<TBlock> blocks;
    for (std::size_t i = 0; i < 400000; ++i) {
        std::size_t const size = 8 * (1 + i % 12);
        auto* block = static_cast<std::uint64_t*>(rtl::AllocateSmall(size));
        for (std::size_t w = 0; w < size / 8; ++w)
            block[w] = i * 16 + w;
        blocks.push_back({ block, size });
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (std::size_t w = 0; w < blocks[i].size / 8; ++w)
            wrong += blocks[i].at[w] != i * 16 + w;
    EXPECT_EQ(wrong, 0u);
    for (auto const& b : blocks)
        rtl::FreeSmall(b.at, b.size);
}

} // namespace
