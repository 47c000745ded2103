#pragma once

#include "rtl/Exception.h"

/// Root of the core's class tree: objects are told apart by their dynamic class.
class TObject
{
public:
    TObject() = default;
    TObject(TObject const&) = delete;
    TObject& operator=(TObject const&) = delete;
    virtual ~TObject() = default;
};

/// Checked conversion: returns the object as a T, or raises EInvalidCast when it is null or of
/// another class. The caller keeps ownership.
template <class T>
T& CheckedCast(TObject* object)
{
    if (auto* converted = dynamic_cast<T*>(object))
        return *converted;
    throw EInvalidCast("Invalid class typecast");
}
