/*
 * Builds the optional parts of a magnet link. PercentEncode keeps only RFC 3986 unreserved
 * characters. TrackerList gathers the announce URL and the announce-list URLs in order, without
 * duplicates. AddMagnetParameters appends the &dn= and &tr= fields to a link.
 */
#include "tools/cli/MagnetParameters.h"

#include "bencode/BDecode.h"
#include "bencode/Hashes.h"
#include "metainfo/TorrentFile.h"

#include <algorithm>

namespace cli {

namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~';
}

void AddTracker(std::vector<std::string>& Trackers, std::string_view Url)
{
    // Empty URLs are skipped, and the first occurrence of a URL is kept, so the order in which
    // URLs first appear is preserved. The check is a linear search over the list built so far.
    if (!Url.empty() && std::find(Trackers.begin(), Trackers.end(), Url) == Trackers.end())
        Trackers.emplace_back(Url);
}

} // namespace

std::string PercentEncode(std::string_view Bytes)
{
    // Uppercase hex: a space (0x20) becomes %20 and '/' becomes %2F; each byte of a multi-byte
    // UTF-8 character is encoded separately.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The output is at least as long as the input, so this reservation is only a lower bound.
    encoded.reserve(Bytes.size());
    for (char c : Bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(Hex[byte >> 4]);
            encoded.push_back(Hex[byte & 0xF]);
        }
    }
    return encoded;
}

std::vector<std::string> TrackerList(TTorrentFile const& Torrent)
{
    std::vector<std::string> trackers;
    AddTracker(trackers, Torrent.Announce());
    TObjectHash const& tree = Torrent.Tree();
    // A missing announce-list, or one that is not a list, leaves only the announce URL, or nothing
    // when that is empty.
    if (!tree.Exists("announce-list"))
        return trackers;
    auto const* tiers = dynamic_cast<TObjectList<> const*>(tree.Items("announce-list"));
    if (tiers == nullptr)
        return trackers;
    for (auto const& entry : *tiers) {
        TObject const* tier = entry.get();
        // A tier that is a list contributes each string inside it. Entries of any other type are
        // ignored at both levels.
        if (auto const* urls = dynamic_cast<TObjectList<> const*>(tier)) {
            for (auto const& url : *urls)
                if (auto const* leaf = dynamic_cast<TIntString const*>(url.get()))
                    AddTracker(trackers, leaf->StringPart);
        } else if (auto const* leaf = dynamic_cast<TIntString const*>(tier)) {
            // Some files hold a flat list of URLs instead of a list of tiers.
            AddTracker(trackers, leaf->StringPart);
        }
    }
    return trackers;
}

std::string AddMagnetParameters(
    std::string Link, std::optional<std::string_view> Name, std::vector<std::string> const& Trackers)
{
    // A present but empty name still appends "&dn=". Link is taken by value, so the caller's
    // string is left unchanged.
    if (Name)
        Link.append("&dn=").append(PercentEncode(*Name));
    for (auto const& tracker : Trackers)
        Link.append("&tr=").append(PercentEncode(tracker));
    return Link;
}

} // namespace cli
