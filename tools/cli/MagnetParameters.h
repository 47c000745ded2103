#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TTorrentFile;

namespace cli {

/// Bytes as a magnet URI parameter value: the unreserved characters A-Z, a-z, 0-9, "-", ".",
/// "_" and "~" stay, every other byte becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view Bytes);

/// The torrent's trackers: "announce", then every URL of "announce-list" (a list of tiers,
/// each a list of URLs) in order, leaving out empty ones and repeats. Values of another kind
/// than expected are passed over.
std::vector<std::string> TrackerList(TTorrentFile const& Torrent);

/// Link followed by "&dn=" and the percent-encoded name when Name is given, then "&tr=" and
/// each percent-encoded tracker.
std::string AddMagnetParameters(
    std::string Link, std::optional<std::string_view> Name, std::vector<std::string> const& Trackers);

} // namespace cli
