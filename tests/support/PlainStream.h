#pragma once

#include "rtl/Streams.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

/// A stream over bytes that is not a TMemoryStream, so readers take their generic path through
/// Read and Seek; tests run cases over both kinds and expect the same.
class TPlainStream : public TStream
{
public:
    explicit TPlainStream(std::string_view Bytes) : f_Bytes(Bytes) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        auto const size = static_cast<std::int64_t>(f_Bytes.size());
        if (Count <= 0 || f_Position < 0 || f_Position >= size)
            return 0;
        auto const n = std::min(Count, size - f_Position);
        std::memcpy(Buffer, f_Bytes.data() + f_Position, static_cast<std::size_t>(n));
        f_Position += n;
        return n;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        f_Position = Origin == TSeekOrigin::soBeginning ? Offset
            : Origin == TSeekOrigin::soCurrent         ? f_Position + Offset
                                                       : static_cast<std::int64_t>(f_Bytes.size()) + Offset;
        return f_Position;
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(f_Bytes.size()); }

private:
    std::string f_Bytes;
    std::int64_t f_Position = 0;
};
