// The metainfo loader on any bytes. A load that succeeds must report the SHA-1 of exactly the
// bytes of the info span that its tree records, and that span must lie within the input.
#include "bencode/BDecode.h"
#include "digests/MessageDigests.h"
#include "metainfo/TorrentFile.h"
#include "fuzz/FuzzInput.h"
#include "rtl/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::int64_t PositionEntry(TTorrentFile const& Torrent, std::string_view Key)
{
    if (!Torrent.Tree().Exists(Key))
        std::abort(); // a loaded file always has its info span
    return CheckedCast<TIntString>(Torrent.Tree().Items(Key)).IntPart;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* Data, std::size_t Size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(Data), Size);
    if (fuzz::DeclaresHugeString(bytes))
        return 0;
    TMemoryStream stream;
    stream.LoadFromBytes(bytes);
    TTorrentFile torrent;
    try {
        torrent.Load(stream);
    } catch (Exception const&) {
        return 0;
    }
    std::int64_t const start = PositionEntry(torrent, "_info_start");
    std::int64_t const length = PositionEntry(torrent, "_info_length");
    if (start < 0 || length < 0 || start + length > static_cast<std::int64_t>(Size))
        std::abort();
    TSHA1 digest;
    digest.TransformString(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    digest.Complete();
    if (digest.HashValue() != torrent.Hash())
        std::abort();
    return 0;
}
