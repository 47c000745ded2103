#include "app/Conversion.h"

#include "metainfo/TorrentFile.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

#include <cstdio>
#include <exception>

namespace {

// The loader's one message for every failure: a file refused before loading fails alike.
constexpr char const* LoadFailedMessage =
    "Something bad happened while trying to load the file, probably corrupt metainfo.";

/// Metainfo is a bencoded dictionary, so its first byte is "d". Any other first byte decodes
/// to nothing or to a value that is not a dictionary, which the loader rejects.
bool CanStartMetainfo(std::uint8_t FirstByte)
{
    return FirstByte == 'd';
}

/// Fails as the loader does, with a cause that names the byte.
[[noreturn]] void RaiseNotMetainfo(std::uint8_t FirstByte)
{
    char cause[96];
    std::snprintf(cause, sizeof cause, "File begins with byte 0x%02X, not \"d\": no bencoded dictionary.",
        unsigned{ FirstByte });
    try {
        throw Exception(cause);
    } catch (...) {
        std::throw_with_nested(Exception(LoadFailedMessage));
    }
}

} // namespace

namespace conversion {

std::int64_t SizeInMegabytes(std::int64_t Length)
{
    constexpr std::uint64_t Mebibyte = 1024 * 1024;
    constexpr std::uint64_t Half = Mebibyte / 2;
    // Work on the magnitude as unsigned, so that the most negative length has one too.
    bool const negative = Length < 0;
    std::uint64_t const magnitude = negative ? std::uint64_t{ 0 } - std::uint64_t(Length) : std::uint64_t(Length);
    std::uint64_t q = magnitude / Mebibyte;
    std::uint64_t const r = magnitude % Mebibyte;
    if (r > Half || (r == Half && (q & 1) != 0))
        ++q;
    return negative ? -std::int64_t(q) : std::int64_t(q);
}

std::string MagnetLink(std::string_view Hash)
{
    std::string link(MagnetPrefix);
    link += rtl::UpperCaseAscii(Hash);
    return link;
}

TReport MakeReport(std::string_view Name, std::string_view Hash, std::int64_t Length)
{
    TReport report;
    report.Lines[0].assign(NameLabel).append(rtl::ToValidUtf8(Name));
    report.Lines[1].assign(HashLabel).append(rtl::UpperCaseAscii(Hash));
    report.Lines[2].assign(SizeLabel).append(std::to_string(SizeInMegabytes(Length))).append(" MB");
    report.Link = MagnetLink(Hash);
    return report;
}

TReport ConvertFile(std::string const& Path, TMemoryStream& Scratch)
{
    struct TClearOnExit
    {
        TMemoryStream& Stream;
        ~TClearOnExit() { Stream.Clear(); }
    } clearOnExit{ Scratch };

    TTorrentFile torrent;
    return ConvertFile(Path, Scratch, torrent);
}

TReport ConvertFile(std::string const& Path, TMemoryStream& Scratch, TTorrentFile& Torrent)
{
    struct TEmptyOnExit
    {
        TMemoryStream& Stream;
        ~TEmptyOnExit() { Stream.Empty(); }
    } emptyOnExit{ Scratch };

    // The last file's tree still views the scratch memory; let go of it first, so that this
    // file is read into that memory instead of a fresh block.
    Torrent.Clear();
    // A file that cannot be metainfo (a film dropped by mistake) is refused on its first byte
    // instead of being read whole only to be rejected.
    std::uint8_t first = 0;
    if (!Scratch.LoadFromFile(Path, [&first](std::uint8_t Byte) {
            first = Byte;
            return CanStartMetainfo(Byte);
        })) {
        RaiseNotMetainfo(first); // the torrent is as a failed Load leaves it: cleared
    }
    Torrent.Load(Scratch);
    // The file's bytes go before anything is shown; the memory stays for the next file.
    Scratch.Empty();
    return MakeReport(Torrent.Name(), Torrent.Hash(), Torrent.Length());
}

} // namespace conversion
