#pragma once

#include "rtl/Memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace rtl {

/// A vector whose buffer comes from the small-block pool: a pointer and two 32-bit counts, 16
/// bytes. Up to InlineCount elements are held in the vector itself, in the place of the pointer
/// (two pointers make it 24 bytes); more move to a buffer. A decoded metainfo file holds a table
/// and a list for every file entry, most with one or two elements: std::vector would take 24
/// bytes for each and a heap block besides. Elements must move without throwing.
template <class T, std::size_t InlineCount = 0>
class TSmallVector
{
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");
    static_assert(std::is_nothrow_move_assignable_v<T>, "elements move without throwing");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = T const*;

    TSmallVector() noexcept = default;
    TSmallVector(TSmallVector&& Other) noexcept { TakeFrom(Other); }
    TSmallVector& operator=(TSmallVector&& Other) noexcept
    {
        if (this != &Other) {
            Release();
            TakeFrom(Other);
        }
        return *this;
    }
    TSmallVector(TSmallVector const&) = delete;
    TSmallVector& operator=(TSmallVector const&) = delete;
    ~TSmallVector() { Release(); }

    std::size_t size() const noexcept { return f_Size; }
    std::size_t capacity() const noexcept { return f_Capacity; }
    bool empty() const noexcept { return f_Size == 0; }

    T* begin() noexcept { return Items(); }
    T* end() noexcept { return Items() + f_Size; }
    T const* begin() const noexcept { return Items(); }
    T const* end() const noexcept { return Items() + f_Size; }
    T& operator[](std::size_t Index) noexcept { return Items()[Index]; }
    T const& operator[](std::size_t Index) const noexcept { return Items()[Index]; }
    T const& at(std::size_t Index) const
    {
        if (Index >= f_Size)
            throw std::out_of_range("TSmallVector::at");
        return Items()[Index];
    }
    T& front() noexcept { return Items()[0]; }
    T const& front() const noexcept { return Items()[0]; }
    T& back() noexcept { return Items()[f_Size - 1]; }
    T const& back() const noexcept { return Items()[f_Size - 1]; }

    void reserve(std::size_t Capacity)
    {
        if (Capacity > f_Capacity)
            Reallocate(Capacity);
    }

    void push_back(T Value)
    {
        if (f_Size == f_Capacity)
            Reallocate(f_Capacity == 0 ? 1 : 2 * static_cast<std::size_t>(f_Capacity));
        ::new (static_cast<void*>(Items() + f_Size)) T(std::move(Value));
        ++f_Size;
    }

    void pop_back() noexcept
    {
        --f_Size;
        Items()[f_Size].~T();
    }

    /// Removes the element at Position; those after it move up by one.
    T* erase(T* Position) noexcept
    {
        for (T* at = Position; at + 1 != end(); ++at)
            *at = std::move(at[1]);
        pop_back();
        return Position;
    }

    /// Grows with value-initialised elements or shrinks, destroying the ones cut off. Growing
    /// one at a time takes amortised constant time, as push_back does.
    void resize(std::size_t Size)
    {
        if (Size > f_Capacity)
            Reallocate(std::max(Size, std::min(2 * static_cast<std::size_t>(f_Capacity), MaxCount)));
        while (f_Size > Size)
            pop_back();
        for (; f_Size < Size; ++f_Size)
            ::new (static_cast<void*>(Items() + f_Size)) T();
    }

    /// Destroys every element; the buffer stays.
    void clear() noexcept
    {
        while (f_Size > 0)
            pop_back();
    }

    void swap(TSmallVector& Other) noexcept
    {
        TSmallVector held(std::move(Other));
        Other = std::move(*this);
        *this = std::move(held);
    }

private:
    static constexpr std::size_t MaxCount = 0xFFFFFFFF / sizeof(T);
    static_assert(InlineCount <= MaxCount);

    bool OnHeap() const noexcept { return f_Capacity > InlineCount; }
    T* Items() noexcept { return OnHeap() ? f_Storage.Heap : f_Storage.Inline(); }
    T const* Items() const noexcept { return OnHeap() ? f_Storage.Heap : f_Storage.Inline(); }

    /// Moves Other's elements here, into a vector with none; Other is left empty.
    void TakeFrom(TSmallVector& Other) noexcept
    {
        if (Other.OnHeap()) {
            f_Storage.Heap = std::exchange(Other.f_Storage.Heap, nullptr);
            f_Capacity = std::exchange(Other.f_Capacity, static_cast<std::uint32_t>(InlineCount));
            f_Size = std::exchange(Other.f_Size, 0);
            return;
        }
        for (std::uint32_t i = 0; i < Other.f_Size; ++i)
            ::new (static_cast<void*>(Items() + i)) T(std::move(Other.Items()[i]));
        f_Size = Other.f_Size;
        Other.clear();
    }

    void Reallocate(std::size_t Capacity)
    {
        if (Capacity <= InlineCount)
            return; // the elements held in place already have room
        if (Capacity > MaxCount)
            throw std::length_error("TSmallVector too long");
        auto* items = static_cast<T*>(AllocateSmall(Capacity * sizeof(T)));
        T* const old = Items();
        for (std::uint32_t i = 0; i < f_Size; ++i) {
            ::new (static_cast<void*>(items + i)) T(std::move(old[i]));
            old[i].~T();
        }
        if (OnHeap())
            FreeSmall(old, f_Capacity * sizeof(T));
        f_Storage.Heap = items;
        f_Capacity = static_cast<std::uint32_t>(Capacity);
    }

    void Release() noexcept
    {
        clear();
        if (OnHeap())
            FreeSmall(f_Storage.Heap, f_Capacity * sizeof(T));
        f_Storage.Heap = nullptr;
        f_Capacity = static_cast<std::uint32_t>(InlineCount);
    }

    /// The buffer's address, or the elements held in place while they fit.
    union TStorage
    {
        T* Heap = nullptr;
        alignas(T) unsigned char Bytes[InlineCount == 0 ? 1 : InlineCount * sizeof(T)];

        T* Inline() noexcept { return std::launder(reinterpret_cast<T*>(Bytes)); }
        T const* Inline() const noexcept { return std::launder(reinterpret_cast<T const*>(Bytes)); }
    };

    TStorage f_Storage;
    std::uint32_t f_Size = 0;
    std::uint32_t f_Capacity = static_cast<std::uint32_t>(InlineCount);
};

} // namespace rtl
