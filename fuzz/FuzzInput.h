#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

/// True when some run of digits in Bytes, read as a string length the way the decoder reads it
/// (signed 32-bit with wrap-around), asks for more than 1 MiB. Such inputs are skipped: under
/// AddressSanitizer each allocation of that size costs about a second of shadow memory, which
/// would starve the search; the huge-length path has its own unit tests.
inline bool DeclaresHugeString(std::string_view Bytes)
{
    std::int32_t length = 0;
    bool inDigits = false;
    for (char c : Bytes) {
        if (c >= '0' && c <= '9') {
            length = static_cast<std::int32_t>(static_cast<std::uint32_t>(length) * 10u + std::uint32_t(c - '0'));
            inDigits = true;
            if (length > (std::int32_t{ 1 } << 20))
                return true;
        } else if (inDigits) {
            length = 0;
            inDigits = false;
        }
    }
    return false;
}

} // namespace fuzz
