#pragma once

#include "rtl/Memory.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace rtl {

/// A block of bytes held by reference count: the content of a memory stream, and the strings of
/// a decoded tree that view that content instead of copying it. Its bytes do not change while
/// more than one holds it; a holder that wants to write into a shared block takes a new one.
class TSharedBlock
{
public:
    /// A block of Capacity bytes with one reference, the caller's. Raises EOutOfMemory, also
    /// for a block that a TByteString could not address.
    static TSharedBlock* Create(std::size_t Capacity);

    /// Highest address plus one at which a TByteString can address a block.
    static constexpr std::uintptr_t AddressLimit = std::uintptr_t{ 1 } << 48;

    TSharedBlock(TSharedBlock const&) = delete;
    TSharedBlock& operator=(TSharedBlock const&) = delete;

    void Acquire() noexcept { f_References.fetch_add(1, std::memory_order_relaxed); }
    /// Drops one reference; the last one frees the block.
    void Release() noexcept;
    /// Whether any other holder has it, so that its bytes must not change.
    bool Shared() const noexcept { return f_References.load(std::memory_order_acquire) > 1; }

    std::uint8_t* Data() const noexcept { return f_Bytes.get(); }
    std::size_t Capacity() const noexcept { return f_Capacity; }

    static void* operator new(std::size_t Size) { return AllocateSmall(Size); }
    static void operator delete(void* Block, std::size_t Size) noexcept { FreeSmall(Block, Size); }

private:
    TSharedBlock(TByteBlock Bytes, std::size_t Capacity) : f_Bytes(std::move(Bytes)), f_Capacity(Capacity) {}
    ~TSharedBlock() = default;

    std::atomic<std::uint32_t> f_References{ 1 };
    TByteBlock f_Bytes;
    std::size_t f_Capacity;
};

/// One reference to a TSharedBlock, or none.
class TSharedBlockRef
{
public:
    TSharedBlockRef() noexcept = default;
    /// Takes over a reference the caller holds, as Create gives it.
    explicit TSharedBlockRef(TSharedBlock* Adopted) noexcept : f_Block(Adopted) {}
    TSharedBlockRef(TSharedBlockRef const& Other) noexcept : f_Block(Other.f_Block)
    {
        if (f_Block)
            f_Block->Acquire();
    }
    TSharedBlockRef(TSharedBlockRef&& Other) noexcept : f_Block(std::exchange(Other.f_Block, nullptr)) {}
    TSharedBlockRef& operator=(TSharedBlockRef Other) noexcept
    {
        std::swap(f_Block, Other.f_Block);
        return *this;
    }
    ~TSharedBlockRef() { reset(); }

    void reset() noexcept
    {
        if (f_Block)
            std::exchange(f_Block, nullptr)->Release();
    }
    /// Gives the reference up to the caller.
    TSharedBlock* release() noexcept { return std::exchange(f_Block, nullptr); }
    TSharedBlock* get() const noexcept { return f_Block; }
    TSharedBlock* operator->() const noexcept { return f_Block; }
    explicit operator bool() const noexcept { return f_Block != nullptr; }

private:
    TSharedBlock* f_Block = nullptr;
};

/// An immutable byte string of up to 2^31 - 1 bytes in 15 bytes, aligned to one: up to 14 bytes
/// are held in place, longer ones view a TSharedBlock, either a block of their own or the
/// memory-stream content they were decoded from. Copies share the block, so a copy costs no
/// bytes; every copy still behaves as a value of its own, since no holder writes into a shared
/// block. A decoded metainfo file holds hundreds of thousands of these, which is why they are
/// small: in 15 bytes, a decoded leaf with its 8-byte integer and its tag fits in 32 bytes.
class TByteString
{
public:
    static constexpr std::size_t InPlaceLimit = 14;
    static constexpr std::size_t MaxLength = 0x7FFFFFFF;

    TByteString() noexcept = default;
    /// A copy of Bytes. Raises EOutOfMemory past MaxLength.
    explicit TByteString(std::string_view Bytes);
    TByteString(TByteString const& Other) noexcept
    {
        std::memcpy(f_Raw, Other.f_Raw, sizeof f_Raw);
        if (!InPlace())
            if (auto* block = Block())
                block->Acquire();
    }
    TByteString(TByteString&& Other) noexcept
    {
        std::memcpy(f_Raw, Other.f_Raw, sizeof f_Raw);
        std::memset(Other.f_Raw, 0, sizeof Other.f_Raw);
    }
    TByteString& operator=(TByteString const& Other) noexcept;
    TByteString& operator=(TByteString&& Other) noexcept
    {
        if (this != &Other) {
            ReleaseBlock();
            std::memcpy(f_Raw, Other.f_Raw, sizeof f_Raw);
            std::memset(Other.f_Raw, 0, sizeof Other.f_Raw);
        }
        return *this;
    }
    TByteString& operator=(std::string_view Bytes) { return *this = TByteString(Bytes); }
    ~TByteString() { ReleaseBlock(); }

    /// Length bytes at Offset of Block, viewed where they lie (short ones are copied in place).
    /// The bytes must lie within the block.
    static TByteString View(TSharedBlock& Block, std::size_t Offset, std::size_t Length);

    /// A string of exactly Length bytes whose leading bytes Fill writes; the bytes it does not
    /// write are zero. A long string is built on fresh pages that only Fill touches, so a huge
    /// declared length that the input cannot back costs little. Raises EOutOfMemory.
    static TByteString Make(std::size_t Length, TFill const& Fill);

    std::size_t size() const noexcept { return InPlace() ? InPlaceLength() : SharedLength(); }
    bool empty() const noexcept { return size() == 0; }
    char const* data() const noexcept;
    char const* begin() const noexcept { return data(); }
    char const* end() const noexcept { return data() + size(); }
    char operator[](std::size_t Index) const noexcept { return data()[Index]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    operator std::string_view() const noexcept { return { data(), size() }; }
    std::string str() const { return std::string(data(), size()); }

    friend bool operator==(TByteString const& Left, std::string_view Right) noexcept
    {
        return std::string_view(Left) == Right;
    }
    friend bool operator==(TByteString const& Left, TByteString const& Right) noexcept
    {
        return std::string_view(Left) == std::string_view(Right);
    }

private:
    static_assert(std::endian::native == std::endian::little, "the block pointer is kept as its low bytes");

    // Layout, 15 bytes:
    //   viewing:  [ block pointer : 6 ][ offset : 4 ][ length : 4 ][ 0 : 1 ]
    //   in place: [ bytes : 14                              ][ 0x80 | length : 1 ]
    // All zero is the empty string. User-space addresses fit in 48 bits; TSharedBlock::Create
    // refuses a block that lies above them.
    static constexpr std::size_t Size = 15;
    static constexpr std::size_t Tag = Size - 1;
    static constexpr std::size_t PointerBytes = 6;
    static constexpr std::uint8_t InPlaceTag = 0x80;

    bool InPlace() const noexcept { return (static_cast<std::uint8_t>(f_Raw[Tag]) & InPlaceTag) != 0; }
    std::size_t InPlaceLength() const noexcept { return static_cast<std::uint8_t>(f_Raw[Tag]) & ~InPlaceTag; }
    TSharedBlock* Block() const noexcept
    {
        std::uintptr_t address = 0;
        std::memcpy(&address, f_Raw, PointerBytes);
        return reinterpret_cast<TSharedBlock*>(address);
    }
    std::uint32_t Offset() const noexcept { return Field(PointerBytes); }
    std::uint32_t SharedLength() const noexcept { return Field(PointerBytes + 4); }
    std::uint32_t Field(std::size_t At) const noexcept
    {
        std::uint32_t value;
        std::memcpy(&value, f_Raw + At, sizeof value);
        return value;
    }
    void SetInPlace(std::string_view Bytes) noexcept;
    /// Takes over one reference to Block.
    void SetViewing(TSharedBlock* Block, std::uint32_t Offset, std::uint32_t Length) noexcept;
    void ReleaseBlock() noexcept
    {
        if (!InPlace())
            if (auto* block = Block())
                block->Release();
        std::memset(f_Raw, 0, sizeof f_Raw);
    }

    char f_Raw[Size] = {};
};

static_assert(sizeof(TByteString) == 15 && alignof(TByteString) == 1);

std::ostream& operator<<(std::ostream& Out, TByteString const& Value);

} // namespace rtl
