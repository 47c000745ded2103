// SHA-1 fed in pieces whose sizes come from the input must equal the digest of one call, on
// both the hardware and the portable compression function.
#include "digests/MessageDigests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    // The first byte seeds the split sizes; the rest is the message.
    unsigned state = Data[0] * 2654435761u + 1;
    std::string_view const message(reinterpret_cast<char const*>(Data + 1), Size - 1);

    using digests::detail::SelectSha1Kernel;
    using digests::detail::TSha1Kernel;

    SelectSha1Kernel(TSha1Kernel::skPortable);
    TSHA1 whole;
    whole.TransformString(message);
    whole.Complete();
    std::string const expected = whole.HashValue();

    // The pieces go through the hardware kernel where the processor has one.
    SelectSha1Kernel(TSha1Kernel::skShaExtensions);
    TSHA1 pieces;
    std::size_t done = 0;
    while (done < message.size()) {
        state = state * 1103515245u + 12345u;
        std::size_t const piece = std::min<std::size_t>((state >> 16) % 200, message.size() - done);
        pieces.Transform(message.data() + done, static_cast<std::int32_t>(piece));
        done += piece;
    }
    pieces.Complete();
    if (pieces.HashValue() != expected)
        std::abort();
    return 0;
}
