/*
 * Builds and releases the shared blocks and compact strings that the header declares. Create
 * allocates a block and refuses one that lies above the addresses a string can store, and Release
 * frees it on the last reference. Strings of up to 14 bytes are copied into the string itself;
 * longer ones either view an existing block through View, which takes a reference, or get a fresh
 * block from Make, which a fill callback writes. Copy assignment goes through the copy constructor
 * and then the move assignment, so the new block's count rises before the old block is released.
 */
#include "rtl/ByteString.h"

#include "rtl/Exception.h"

#include <ostream>

namespace rtl {

TSharedBlock* TSharedBlock::Create(std::size_t Capacity)
{
    auto bytes = AllocateBytes(Capacity);
    auto* block = new TSharedBlock(std::move(bytes), Capacity);
    // Only the low 6 bytes of the pointer are stored, so a block at or above 2^48 could not be
    // read back; it is freed and the call raises instead.
    if (reinterpret_cast<std::uintptr_t>(block) >= AddressLimit) {
        delete block;
        throw EOutOfMemory("Out of memory");
    }
    return block;
}

void TSharedBlock::Release() noexcept
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder;
    // acq_rel orders every holder's earlier use of the bytes before the delete.
    if (f_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

TByteString::TByteString(std::string_view Bytes)
{
    if (Bytes.size() <= InPlaceLimit) {
        SetInPlace(Bytes);
        return;
    }
    *this = Make(Bytes.size(), [&](char* Target, std::size_t Length) {
        std::memcpy(Target, Bytes.data(), Length);
        return Length;
    });
}

TByteString& TByteString::operator=(TByteString const& Other) noexcept
{
    if (this != &Other) {
        TByteString copy(Other);
        *this = std::move(copy);
    }
    return *this;
}

TByteString TByteString::View(TSharedBlock& Block, std::size_t Offset, std::size_t Length)
{
    TByteString result;
    char const* bytes = reinterpret_cast<char const*>(Block.Data()) + Offset;
    if (Length <= InPlaceLimit) {
        result.SetInPlace({ bytes, Length });
    } else if (Offset > UINT32_MAX || Length > MaxLength) {
        // Beyond what a view can address: a copy of its own.
        result = TByteString(std::string_view(bytes, Length));
    } else {
        // The view holds its own reference, so the block outlives the caller's reference.
        Block.Acquire();
        result.SetViewing(&Block, static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(Length));
    }
    return result;
}

TByteString TByteString::Make(std::size_t Length, TFill const& Fill)
{
    if (Length > MaxLength)
        throw EOutOfMemory("Out of memory");
    TByteString result;
    if (Length <= InPlaceLimit) {
        char bytes[InPlaceLimit] = {};
        Fill(bytes, Length);
        result.SetInPlace({ bytes, Length });
        return result;
    }
    TSharedBlockRef block(TSharedBlock::Create(Length));
    char* target = reinterpret_cast<char*>(block->Data());
    std::size_t const written = Fill(target, Length);
    // A mapped block is zero until written; one from the heap is cleared here.
    if (written < Length && !AllocatesMapped(Length))
        std::memset(target + written, 0, Length - written);
    // SetViewing takes over the reference that block held, and release then keeps block's
    // destructor from dropping it.
    result.SetViewing(block.get(), 0, static_cast<std::uint32_t>(Length));
    (void)block.release();
    return result;
}

char const* TByteString::data() const noexcept
{
    if (InPlace())
        return f_Raw;
    auto* block = Block();
    return block ? reinterpret_cast<char const*>(block->Data()) + Offset() : f_Raw;
}

void TByteString::SetInPlace(std::string_view Bytes) noexcept
{
    std::memset(f_Raw, 0, sizeof f_Raw);
    if (!Bytes.empty())
        std::memcpy(f_Raw, Bytes.data(), Bytes.size());
    // The length is at most 14, so it fits below the 0x80 tag bit; for example, 5 bytes give the
    // tag 0x85.
    f_Raw[Tag] = static_cast<char>(InPlaceTag | Bytes.size());
}

void TByteString::SetViewing(TSharedBlock* Block, std::uint32_t Offset, std::uint32_t Length) noexcept
{
    auto const address = reinterpret_cast<std::uintptr_t>(Block);
    std::memcpy(f_Raw, &address, PointerBytes);
    std::memcpy(f_Raw + PointerBytes, &Offset, sizeof Offset);
    std::memcpy(f_Raw + PointerBytes + 4, &Length, sizeof Length);
    f_Raw[Tag] = 0;
}

std::ostream& operator<<(std::ostream& Out, TByteString const& Value)
{
    return Out << std::string_view(Value);
}

} // namespace rtl
