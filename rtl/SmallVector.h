#pragma once

#include "rtl/Memory.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace rtl {

/// A vector in 16 bytes (a pointer and two 32-bit counts) whose buffer comes from the
/// small-block pool. A decoded metainfo file holds a table or a list for every file entry, each
/// with a buffer of two or three elements; std::vector would take 24 bytes for each and a heap
/// block besides. Elements must move without throwing.
template <class T>
class TSmallVector
{
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = T const*;

    TSmallVector() noexcept = default;
    TSmallVector(TSmallVector&& Other) noexcept
        : f_Items(std::exchange(Other.f_Items, nullptr)), f_Size(std::exchange(Other.f_Size, 0)),
          f_Capacity(std::exchange(Other.f_Capacity, 0))
    {
    }
    TSmallVector& operator=(TSmallVector&& Other) noexcept
    {
        TSmallVector(std::move(Other)).swap(*this);
        return *this;
    }
    TSmallVector(TSmallVector const&) = delete;
    TSmallVector& operator=(TSmallVector const&) = delete;
    ~TSmallVector() { Release(); }

    std::size_t size() const noexcept { return f_Size; }
    std::size_t capacity() const noexcept { return f_Capacity; }
    bool empty() const noexcept { return f_Size == 0; }

    T* begin() noexcept { return f_Items; }
    T* end() noexcept { return f_Items + f_Size; }
    T const* begin() const noexcept { return f_Items; }
    T const* end() const noexcept { return f_Items + f_Size; }
    T& operator[](std::size_t Index) noexcept { return f_Items[Index]; }
    T const& operator[](std::size_t Index) const noexcept { return f_Items[Index]; }
    T const& at(std::size_t Index) const
    {
        if (Index >= f_Size)
            throw std::out_of_range("TSmallVector::at");
        return f_Items[Index];
    }
    T& front() noexcept { return f_Items[0]; }
    T const& front() const noexcept { return f_Items[0]; }
    T& back() noexcept { return f_Items[f_Size - 1]; }
    T const& back() const noexcept { return f_Items[f_Size - 1]; }

    void reserve(std::size_t Capacity)
    {
        if (Capacity > f_Capacity)
            Reallocate(Capacity);
    }

    void push_back(T Value)
    {
        if (f_Size == f_Capacity)
            Reallocate(f_Capacity == 0 ? 1 : 2 * static_cast<std::size_t>(f_Capacity));
        ::new (static_cast<void*>(f_Items + f_Size)) T(std::move(Value));
        ++f_Size;
    }

    void pop_back() noexcept
    {
        --f_Size;
        f_Items[f_Size].~T();
    }

    /// Removes the element at Position; those after it move up by one.
    T* erase(T* Position) noexcept
    {
        for (T* at = Position; at + 1 != end(); ++at)
            *at = std::move(at[1]);
        pop_back();
        return Position;
    }

    /// Grows with value-initialised elements or shrinks, destroying the ones cut off.
    void resize(std::size_t Size)
    {
        if (Size > f_Capacity)
            Reallocate(Size);
        while (f_Size > Size)
            pop_back();
        for (; f_Size < Size; ++f_Size)
            ::new (static_cast<void*>(f_Items + f_Size)) T();
    }

    /// Destroys every element; the buffer stays.
    void clear() noexcept
    {
        while (f_Size > 0)
            pop_back();
    }

    void swap(TSmallVector& Other) noexcept
    {
        std::swap(f_Items, Other.f_Items);
        std::swap(f_Size, Other.f_Size);
        std::swap(f_Capacity, Other.f_Capacity);
    }

private:
    static constexpr std::size_t MaxCount = 0xFFFFFFFF / sizeof(T);

    void Reallocate(std::size_t Capacity)
    {
        if (Capacity > MaxCount)
            throw std::length_error("TSmallVector too long");
        auto* items = static_cast<T*>(AllocateSmall(Capacity * sizeof(T)));
        for (std::uint32_t i = 0; i < f_Size; ++i) {
            ::new (static_cast<void*>(items + i)) T(std::move(f_Items[i]));
            f_Items[i].~T();
        }
        if (f_Items)
            FreeSmall(f_Items, f_Capacity * sizeof(T));
        f_Items = items;
        f_Capacity = static_cast<std::uint32_t>(Capacity);
    }

    void Release() noexcept
    {
        clear();
        if (f_Items)
            FreeSmall(f_Items, f_Capacity * sizeof(T));
        f_Items = nullptr;
        f_Capacity = 0;
    }

    T* f_Items = nullptr;
    std::uint32_t f_Size = 0;
    std::uint32_t f_Capacity = 0;
};

} // namespace rtl
