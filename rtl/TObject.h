#pragma once

#include "rtl/Exception.h"
#include "rtl/Memory.h"

#include <cstddef>
#include <typeinfo>

/// Root of the core's class tree: objects are told apart by their dynamic class.
class TObject
{
public:
    TObject() = default;
    TObject(TObject const&) = delete;
    TObject& operator=(TObject const&) = delete;
    virtual ~TObject() = default;

    // Objects come from the small-block pool: a decoded tree holds them by the hundred thousand.
    static void* operator new(std::size_t Size) { return rtl::AllocateSmall(Size); }
    static void operator delete(void* Block, std::size_t Size) noexcept { rtl::FreeSmall(Block, Size); }
};

/// Checked conversion: returns the object as a T, or raises EInvalidCast when it is null or of
/// another class. The caller keeps ownership.
template <class T>
T& CheckedCast(TObject* object)
{
    // The object is most often exactly a T, which a comparison of its class tells at once.
    if (object != nullptr && typeid(*object) == typeid(T))
        return static_cast<T&>(*object);
    if (auto* converted = dynamic_cast<T*>(object))
        return *converted;
    throw EInvalidCast("Invalid class typecast");
}
