// The decoder on any bytes: it may return a value, nothing, or raise the core's Exception;
// anything else, a crash, a leak or undefined behaviour is a finding.
#include "bencode/BDecode.h"
#include "fuzz/FuzzInput.h"
#include "rtl/Streams.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* Data, std::size_t Size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(Data), Size);
    if (fuzz::DeclaresHugeString(bytes))
        return 0;
    TMemoryStream stream;
    stream.LoadFromBytes(bytes);
    try {
        auto value = DecodeValue(stream);
    } catch (Exception const&) {
    }
    return 0;
}
