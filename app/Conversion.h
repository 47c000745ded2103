#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class TMemoryStream;
class TTorrentFile;

/// What the conversion of one metainfo file shows: shared by the window and quorvane-cli so
/// both print the same lines and the same link. No Qt here.
namespace conversion {

inline constexpr std::string_view MagnetPrefix = "magnet:?xt=urn:btih:";
inline constexpr std::string_view NameLabel = "文件名:";
inline constexpr std::string_view HashLabel = "文件Hash:";
inline constexpr std::string_view SizeLabel = "文件大小:";

/// Length in bytes divided by 1,048,576, rounded to the nearest integer, halves to even.
std::int64_t SizeInMegabytes(std::int64_t Length);

/// "magnet:?xt=urn:btih:" followed by the hash with its ASCII letters upper-cased.
std::string MagnetLink(std::string_view Hash);

/// The window's three report lines and its link for one loaded file, as UTF-8 text.
struct TReport
{
    std::array<std::string, 3> Lines;
    std::string Link;
};

/// Report lines for a torrent's name bytes, lower-case hash and total length. Name bytes that
/// are not UTF-8 show as U+FFFD.
TReport MakeReport(std::string_view Name, std::string_view Hash, std::int64_t Length);

/// Loads the file at Path into Scratch, decodes it and returns its report; Scratch is emptied
/// again before returning. Raises what the file read or the metainfo loader raise. A file whose
/// first byte is not "d" cannot be metainfo and is refused unread, with the loader's message and
/// a nested exception naming the byte.
TReport ConvertFile(std::string const& Path, TMemoryStream& Scratch);

/// The same conversion into the caller's Torrent, which stays loaded afterwards so that more
/// of it can be read. Scratch is emptied but keeps its memory for the next file, so a caller
/// that converts many files with one scratch stream (quorvane-cli, one per thread) touches no
/// fresh pages for each. On failure Torrent holds nothing of an earlier file: it is empty, or
/// partly filled as a failed Load leaves it.
TReport ConvertFile(std::string const& Path, TMemoryStream& Scratch, TTorrentFile& Torrent);

} // namespace conversion
