#pragma once

#include "rtl/SmallVector.h"
#include "rtl/TObject.h"

#include <cstdint>
#include <memory>
#include <utility>

/// An ordered list that owns its elements: removing or replacing an element frees it, and so
/// does destroying the list. Null elements are allowed.
template <class T = TObject>
class TObjectList : public TObject
{
public:
    TObjectList() = default;

    std::int32_t Count() const { return static_cast<std::int32_t>(f_Items.size()); }
    bool Empty() const { return f_Items.empty(); }

    /// Borrowed pointer to the element at Index; the list keeps ownership.
    T* operator[](std::int32_t Index) const { return f_Items.at(static_cast<std::size_t>(Index)).get(); }

    /// Appends and takes ownership; returns the borrowed pointer.
    T* Add(std::unique_ptr<T> Item)
    {
        f_Items.push_back(std::move(Item));
        return f_Items.back().get();
    }

    /// Removes the element at Index without freeing it, handing ownership to the caller.
    std::unique_ptr<T> Extract(std::int32_t Index)
    {
        auto const at = f_Items.begin() + Index;
        std::unique_ptr<T> item = std::move(*at);
        f_Items.erase(at);
        return item;
    }

    /// Frees every element and empties the list.
    void Clear() { f_Items.clear(); }

    void Reserve(std::size_t Capacity) { f_Items.reserve(Capacity); }

    auto begin() const { return f_Items.begin(); }
    auto end() const { return f_Items.end(); }

private:
    // Most lists of a metainfo file (a file's path, a tier of trackers) hold one or two.
    rtl::TSmallVector<std::unique_ptr<T>, 2> f_Items;
};
