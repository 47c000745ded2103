// The decoding of a sent WM_COPYDATA record on any bytes. The input lays out one record:
//
//   byte 0      bit 0: no record at all; bit 1: a null payload pointer
//   bytes 1-8   dwData, little-endian (only its low 32 bits may matter)
//   bytes 9..   the payload; cbData is its exact length, so the payload lies in a block of its
//               own and AddressSanitizer catches any read past cbData
//
// The path must be the payload up to its first zero, for the tag 1337 only.
#include "app/WindowLogic.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* Data, std::size_t Size)
{
    if (Size < 9)
        return 0;
    std::uint8_t const flags = Data[0];
    std::uint64_t tag = 0;
    for (int k = 8; k >= 1; --k)
        tag = (tag << 8) | Data[k];
    std::size_t const count = Size - 9;
    auto payload = std::make_unique<char[]>(count); // exactly cbData bytes
    if (count != 0)
        std::memcpy(payload.get(), Data + 9, count);

    TCopyDataStruct record;
    record.dwData = static_cast<std::uintptr_t>(tag);
    record.cbData = static_cast<std::uint32_t>(count);
    record.lpData = (flags & 2) != 0 ? nullptr : payload.get();

    std::string path = "left over from an earlier message";
    bool const taken = windowlogic::DecodeCopyData((flags & 1) != 0 ? nullptr : &record, path);

    bool const expectTaken = (flags & 1) == 0 && static_cast<std::uint32_t>(tag) == CopyDataPathTag;
    if (taken != expectTaken)
        std::abort();
    std::string_view expected;
    if (expectTaken && record.lpData != nullptr) {
        expected = std::string_view(payload.get(), count);
        expected = expected.substr(0, expected.find('\0'));
    }
    if (path != expected)
        std::abort();
    return 0;
}
