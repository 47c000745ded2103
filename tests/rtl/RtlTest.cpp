/*
 * Tests for the runtime library: assertions that throw with their message and location, checked
 * casts, an owning object list, a memory stream that reads, seeks and loads files, UTF-8 widening,
 * reference-shared byte strings, a small vector and the small-block allocator. The memory stream
 * tests share a fixture that makes a folder for the process in SetUp and removes it with all files
 * in TearDown. They also check when a loaded block is reused and when it must be left alone
 * because a byte string still views it. The small-block test frees every block it takes, including
 * across a thread that ends.
 */
#include "rtl/ByteString.h"
#include "rtl/Exception.h"
#include "rtl/Memory.h"
#include "rtl/SmallVector.h"
#include "rtl/Streams.h"
#include "rtl/TObjectList.h"
#include "rtl/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <thread>
#include <vector>

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using ::testing::HasSubstr;

namespace {

TEST(Assertion, NamesMessageFileAndLine)
{
    // The assertion sits on the next line, so the expected text must name that line, not this one.
    int const line = __LINE__ + 1;
    EXPECT_THAT([] { RTL_ASSERT(1 + 1 == 3, "Sums: wrong."); },
        ThrowsMessage<EAssertionFailed>(StrEq("Sums: wrong. (RtlTest.cpp, line " + std::to_string(line) + ")")));
    EXPECT_NO_THROW(RTL_ASSERT(true, "never"));
}

// Counts live instances through the shared counter: up on construction, down on destruction, so a
// test sees whether a container really destroyed its elements.
struct TCounted : TObject
{
    explicit TCounted(int& Alive) : alive(Alive) { ++alive; }
    ~TCounted() override { --alive; }
    int& alive;
};
// Derives from TObject but not from TCounted, so it serves as the wrong class for the cast.
struct TOther : TObject {};

TEST(CheckedCast, ConvertsOnlyTheRightClass)
{
    int alive = 0;
    TCounted counted(alive);
    TOther other;
    EXPECT_EQ(&CheckedCast<TCounted>(&counted), &counted);
    // A cast to the wrong class and a cast of null both throw EInvalidCast rather than returning
    // anything.
    EXPECT_THROW(CheckedCast<TCounted>(&other), EInvalidCast);
    EXPECT_THROW(CheckedCast<TCounted>(nullptr), EInvalidCast);
}

TEST(ObjectList, OwnsAndFreesItsElements)
{
    int alive = 0;
    {
        // Scoped so the list's destructor runs before the last check, which shows it frees the
        // element added after Clear.
        TObjectList<TCounted> list;
        for (int i = 0; i < 3; ++i)
            list.Add(std::make_unique<TCounted>(alive));
        EXPECT_EQ(alive, 3);
        // Extract hands back the element at index 1 as its own owner; alive stays 3 until that
        // owner is reset.
        auto taken = list.Extract(1); // ownership leaves the list
        EXPECT_EQ(list.Count(), 2);
        taken.reset();
        EXPECT_EQ(alive, 2);
        list.Clear();
        EXPECT_EQ(alive, 0);
        list.Add(std::make_unique<TCounted>(alive));
    }
    EXPECT_EQ(alive, 0);
}

TEST(MemoryStream, ReadsAndSeeksFromEveryOrigin)
{
    TMemoryStream stream;
    // Built with an explicit length of 5 so the embedded zero byte is kept: bytes a, b, 0, c, d.
    stream.LoadFromBytes(std::string("ab\0cd", 5));
    char buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), std::string("ab\0", 3));
    // After reading 3 the position is 3; one back from the current position gives 2, one back from
    // the end gives 5 - 1 = 4, leaving only 'd' to read.
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soCurrent), 2);
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(stream.Read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'd');
    EXPECT_EQ(stream.Read(buffer, 8), 0); // at the end
    // Positions beyond the size or below zero are accepted, and a read there yields 0 bytes
    // instead of failing.
    stream.SetPosition(100);
    EXPECT_EQ(stream.Read(buffer, 8), 0); // past the end
    stream.SetPosition(-3);
    EXPECT_EQ(stream.Read(buffer, 8), 0); // before the start
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

class MemoryStreamFiles : public ::testing::Test
{
protected:
    // Named after the process id so separate test processes do not share or remove each other's
    // folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
        ("rtl-test-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(MemoryStreamFiles, LoadsARegularFileWhole)
{
    auto const path = (dir / "whole.bin").string();
    std::string content(100000, 'x');
    // A zero byte inside the content shows the file is loaded as raw bytes, not as text.
    content[5] = '\0';
    std::ofstream(path, std::ios::binary) << content;
    TMemoryStream stream;
    stream.LoadFromFile(path);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Bytes(), content);
}

TEST_F(MemoryStreamFiles, EmptyKeepsMemoryThatTheNextLoadReuses)
{
    auto const write = [&](std::string const& name, std::size_t length, char fill) {
        auto const path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << std::string(length, fill);
        return path;
    };
    auto const big = write("big.bin", 3 << 20, 'b'); // a mapped block
    auto const small = write("small.bin", 1000, 's');
    auto const bigger = write("bigger.bin", 4 << 20, 'g');
    TMemoryStream stream;
    stream.LoadFromFile(big);
    auto const* const block = stream.Memory();
    stream.Seek(10, TSeekOrigin::soBeginning);
    // Empty drops size and position but keeps the 3 MiB block, as Capacity shows.
    stream.Empty();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Capacity(), 3 << 20);

    stream.LoadFromFile(small);
    // The 1000-byte file fits the kept block, so the same memory is used; the size limits Bytes to
    // 1000, hiding the older bytes left beyond it.
    EXPECT_EQ(stream.Memory(), block);
    EXPECT_EQ(stream.Bytes(), std::string(1000, 's')); // nothing of the bigger file shows
    EXPECT_EQ(stream.Capacity(), 3 << 20);

    stream.Empty();
    // At 4 MiB the file exceeds the 3 MiB capacity, so a new block of exactly its size replaces
    // the old one.
    stream.LoadFromFile(bigger); // does not fit: a new block
    EXPECT_EQ(stream.Bytes(), std::string(4 << 20, 'g'));
    EXPECT_EQ(stream.Capacity(), 4 << 20);

    // A failed load throws and still leaves the stream empty; only Clear gives the block back,
    // dropping capacity to 0.
    EXPECT_THROW(stream.LoadFromFile((dir / "missing").string()), Exception);
    EXPECT_EQ(stream.Size(), 0);
    stream.Clear();
    EXPECT_EQ(stream.Capacity(), 0);
}

TEST_F(MemoryStreamFiles, StringsThatViewTheContentKeepItWhileTheStreamLoadsOtherFiles)
{
    auto const write = [&](std::string const& name, std::string const& content) {
        auto const path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    std::string const first = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto const a = write("a.bin", first);
    auto const b = write("b.bin", std::string(first.size(), 'b'));
    TMemoryStream stream;
    stream.LoadFromFile(a);
    auto const* const block = stream.Memory();
    // A view of 20 bytes at offset 10 into the shared block; its data pointer lies inside the
    // block, so it holds the block.
    auto view = std::make_unique<rtl::TByteString>(rtl::TByteString::View(*stream.SharedMemory(), 10, 20));
    auto const copy = *view;
    auto const inPlace = rtl::TByteString::View(*stream.SharedMemory(), 0, 5);
    EXPECT_EQ(view->data(), reinterpret_cast<char const*>(block) + 10); // viewed, not copied

    stream.Empty();
    // While the view holds the block, the next load must not overwrite it and goes into other
    // memory.
    stream.LoadFromFile(b); // the block is still viewed: the file goes elsewhere
    EXPECT_NE(stream.Memory(), block);
    EXPECT_EQ(stream.Bytes(), std::string(first.size(), 'b'));
    stream.Clear();
    view.reset();
    // After Clear and the view's reset, the copy and the 5-byte view still read the original
    // bytes.
    EXPECT_EQ(copy, first.substr(10, 20)); // the last holder keeps the bytes alive
    EXPECT_EQ(inPlace, "01234");

    TMemoryStream again;
    again.LoadFromFile(a);
    auto const* const unshared = again.Memory();
    // The temporary view dies at the end of this statement, so no holder is left and the next load
    // may reuse the block.
    rtl::TByteString::View(*again.SharedMemory(), 10, 20); // released at once
    again.Empty();
    again.LoadFromFile(b);
    EXPECT_EQ(again.Memory(), unshared); // nobody views it: the block is reused
}

TEST_F(MemoryStreamFiles, RefusesWhatIsNotARegularFileAtOnce)
{
    auto const fifo = (dir / "fifo").string();
    // A named pipe would block a reader until a writer comes, so it must be refused before any
    // read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string path; std::string reason; };
    // Each case pairs a path with a substring of the expected message; /dev/zero is a character
    // device that never ends.
    for (auto const& c : { Case{ (dir / "missing").string(), "No such file" }, Case{ dir.string(), "It is a folder." },
             Case{ fifo, "It is not a regular file." }, Case{ "/dev/zero", "It is not a regular file." } }) {
        TMemoryStream stream;
        // Loading something first shows that a refused file still empties the stream.
        stream.LoadFromBytes("old");
        EXPECT_THAT([&] { stream.LoadFromFile(c.path); },
            ThrowsMessage<Exception>(HasSubstr(c.reason))) << c.path;
        EXPECT_EQ(stream.Size(), 0) << c.path;
    }
}

TEST(Text, WidensUtf8AndReplacesEachIllFormedSubpart)
{
    struct Case { std::string bytes; std::u16string text; };
    // Ill-formed input gives one U+FFFD per maximal subpart: a truncated E6 96 is one subpart,
    // while C0, ED followed by A0, and F4 followed by 90 can start no valid sequence, so every
    // byte there becomes its own replacement; the valid four-byte character becomes a surrogate
    // pair.
    for (auto const& c : {
             Case{ "abc", u"abc" },
             Case{ "\xe6\x96\x87\xe4\xbb\xb6", u"文件" },
             Case{ "\xf0\x9f\x98\x80", u"\U0001F600" },
             Case{ std::string("a\0b", 3), std::u16string(u"a\0b", 3) },
             Case{ "\xff", u"\uFFFD" },
             Case{ "\xe6\x96", u"\uFFFD" },         // cut short: one replacement for the subpart
             Case{ "\xe6\x96x", u"\uFFFDx" },
             Case{ "\xc0\xaf", u"\uFFFD\uFFFD" },   // overlong
             Case{ "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD" }, // surrogate
             Case{ "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" }, // beyond U+10FFFF
         }) {
        EXPECT_EQ(rtl::WidenAnsi(c.bytes), c.text);
    }
    // 0xFF becomes EF BF BD, U+FFFD in UTF-8, and the valid three-byte character after it is kept.
    EXPECT_EQ(rtl::ToValidUtf8("a\xff\xe6\x96\x87"), "a\xef\xbf\xbd\xe6\x96\x87");
    // Only a to z change; digits and the two-byte é pass through unchanged.
    EXPECT_EQ(rtl::UpperCaseAscii("09afz\xc3\xa9"), "09AFZ\xc3\xa9");
}

TEST(ByteString, HasExactlyTheLengthWithAZeroTailAndCopiesShareIt)
{
    for (std::size_t length : { std::size_t{ 0 }, std::size_t{ 3 }, std::size_t{ 10 }, std::size_t{ 14 }, std::size_t{ 15 }, std::size_t{ 16 },
             std::size_t{ 29 }, std::size_t{ 300 }, std::size_t{ 70000 }, std::size_t{ 5 } << 20 }) {
        // Make allocates the length and lets the callback fill it; the callback writes at most 3
        // bytes, so for length 10 the result is abc followed by seven zero bytes.
        auto s = rtl::TByteString::Make(length, [](char* target, std::size_t n) {
            std::size_t const written = n < 3 ? n : 3;
            std::memcpy(target, "abc", written);
            return written;
        });
        ASSERT_EQ(s.size(), length);
        std::string_view const bytes = s;
        EXPECT_EQ(bytes.substr(0, 3), std::string_view("abc").substr(0, length));
        EXPECT_EQ(bytes.find_first_not_of('\0', 3), std::string_view::npos) << length;

        auto copy = s;
        EXPECT_EQ(copy, s);
        // Only beyond InPlaceLimit do copies share storage, seen as equal data pointers.
        if (length > rtl::TByteString::InPlaceLimit) {
            EXPECT_EQ(copy.data(), s.data()) << length; // shared, not copied
        }
        // Reassigning s must leave the copy's length and bytes intact, whether they were shared or
        // not.
        s = "other";
        EXPECT_EQ(s, "other");
        EXPECT_EQ(copy.size(), length);
        EXPECT_EQ(std::string_view(copy).substr(0, 3), std::string_view("abc").substr(0, length));
    }
    rtl::TByteString const binary(std::string_view("a\0b\xff", 4));
    EXPECT_EQ(binary.str(), std::string("a\0b\xff", 4));
    EXPECT_TRUE(rtl::TByteString().empty());
}

template <class TVector>
class SmallVector : public ::testing::Test
{
};
// Without elements in place, and with two: moves and swaps then cross between held-in-place
// elements and a buffer of their own.
using SmallVectorKinds =
    ::testing::Types<rtl::TSmallVector<std::unique_ptr<int>>, rtl::TSmallVector<std::unique_ptr<int>, 2>>;
TYPED_TEST_SUITE(SmallVector, SmallVectorKinds);

TYPED_TEST(SmallVector, KeepsOrderAndOwnershipThroughGrowthEraseAndResize)
{
    // unique_ptr elements make any lost or duplicated element show up as a null or a double free.
    TypeParam items;
    for (int i = 0; i < 40; ++i)
        items.push_back(std::make_unique<int>(i));
    // Erasing index 3 shifts the rest down, so index 3 now holds 4 and the size drops to 39.
    items.erase(items.begin() + 3);
    ASSERT_EQ(items.size(), 39u);
    EXPECT_EQ(*items[2], 2);
    EXPECT_EQ(*items[3], 4);
    EXPECT_EQ(*items.back(), 39);
    // Growing fills the new slot with null; shrinking to 2 then destroys all but the first two.
    items.resize(41);
    EXPECT_EQ(items[40], nullptr);
    items.resize(2);
    EXPECT_EQ(*items.at(1), 1);
    EXPECT_THROW(items.at(2), std::out_of_range);
    TypeParam moved(std::move(items));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(*moved.front(), 0);
}

// A table's item store grows one slot a key; each step must not copy the whole store again.
TYPED_TEST(SmallVector, GrowsGeometricallyOneSlotAtATime)
{
    TypeParam items;
    // Counts distinct capacities while growing by one; doubling reaches 100000 in about 17 steps,
    // whereas growth by a fixed amount would give thousands.
    std::set<std::size_t> capacities;
    for (std::size_t size = 1; size <= 100000; ++size) {
        items.resize(size);
        capacities.insert(items.capacity());
    }
    EXPECT_LE(capacities.size(), 20u);
}

TYPED_TEST(SmallVector, MovesAndSwapsKeepEveryElementOnce)
{
    auto make = [](int Count, int First) {
        TypeParam items;
        for (int i = 0; i < Count; ++i)
            items.push_back(std::make_unique<int>(First + i));
        return items;
    };
    auto values = [](TypeParam const& Items) {
        std::vector<int> out;
        for (auto const& item : Items)
            out.push_back(*item);
        return out;
    };
    // Sizes 0 to 3 and 9 on each side pair in-place elements with spilled ones in every
    // combination.
    for (int left : { 0, 1, 2, 3, 9 })
        for (int right : { 0, 1, 2, 3, 9 }) {
            auto a = make(left, 100);
            auto b = make(right, 200);
            auto const expectedA = values(a);
            auto const expectedB = values(b);
            a.swap(b);
            EXPECT_EQ(values(a), expectedB) << left << " " << right;
            EXPECT_EQ(values(b), expectedA) << left << " " << right;
            // After the swap, b holds a's original elements, so moving it back restores them.
            a = std::move(b);
            EXPECT_EQ(values(a), expectedA);
            EXPECT_TRUE(b.empty());
            b.push_back(std::make_unique<int>(7)); // a moved-from vector takes elements again
            EXPECT_EQ(values(b), std::vector<int>{ 7 });
            a.resize(1);
            a.push_back(std::make_unique<int>(8));
            EXPECT_EQ(a.size(), 2u);
            EXPECT_EQ(*a.back(), 8);
        }
}

// Blocks of every size class are aligned and never overlap, also when a thread that
// has ended freed them and another thread takes them up again.
TEST(SmallBlocks, AreAlignedDistinctAndMoveBetweenThreads)
{
    struct Block { std::uintptr_t at; std::size_t size; };
    auto allocate = [](std::vector<Block>& blocks) {
        auto take = [&](std::size_t size) {
            void* p = rtl::AllocateSmall(size);
            // Writing every byte uses each block across its full requested size.
            std::memset(p, 0xab, size);
            blocks.push_back({ reinterpret_cast<std::uintptr_t>(p), size });
        };
        // Sizes cross the 16/17 and 256/257 boundaries as well as larger classes.
        for (std::size_t size : { 1, 8, 16, 17, 24, 40, 56, 80, 255, 256, 257, 5000, 70000 })
            for (int i = 0; i < 500; ++i)
                take(size);
        // Blocks near the largest class, between small ones, open chunk after chunk.
        for (std::size_t size : { std::size_t{ 700000 }, rtl::MediumBlockLimit, rtl::MediumBlockLimit + 1 })
            for (int i = 0; i < 6; ++i) {
                // Each large block sits between a thousand 48-byte ones, so chunks of different
                // classes alternate.
                take(size);
                for (int j = 0; j < 1000; ++j)
                    take(48);
            }
    };
    auto expectDistinct = [](std::vector<Block> blocks) {
        std::sort(blocks.begin(), blocks.end(), [](auto& a, auto& b) { return a.at < b.at; });
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Blocks come in steps of 8 bytes; a block of a multiple of 16 starts on 16, as
            // operator new's do.
            std::size_t const rounded = (blocks[i].size + 7) / 8 * 8;
            EXPECT_EQ(blocks[i].at % (rounded % 16 == 0 || rounded > 256 ? 16 : 8), 0u) << blocks[i].size;
            if (i + 1 < blocks.size()) {
                // Sorted by address, each block must end at or before the next starts; ASSERT
                // stops at the first overlap.
                ASSERT_LE(blocks[i].at + blocks[i].size, blocks[i + 1].at);
            }
        }
    };
    std::vector<Block> first;
    allocate(first);
    expectDistinct(first);
    // The thread frees the main thread's blocks, then takes and frees its own before it ends.
    std::thread([&] {
        for (auto const& b : first)
            rtl::FreeSmall(reinterpret_cast<void*>(b.at), b.size);
        std::vector<Block> own;
        allocate(own);
        expectDistinct(own);
        for (auto const& b : own)
            rtl::FreeSmall(reinterpret_cast<void*>(b.at), b.size);
    }).join();
    std::vector<Block> again; // taken up from what the ended thread held
    allocate(again);
    expectDistinct(again);
    for (auto const& b : again)
        rtl::FreeSmall(reinterpret_cast<void*>(b.at), b.size);
}

} // namespace
