#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// One file to convert, in output order. A non-empty Error means the path could not even be
/// listed (an unreadable folder); it is reported in this place like a file that fails.
struct TInput
{
    std::string Path;
    std::string Error;
};

/// Whether Name ends in ".torrent", in any case.
bool HasTorrentExtension(std::string_view Name);

/// Every regular file below Folder whose name ends in ".torrent", at any depth, sorted byte by
/// byte on the whole path. Links to files count; links to folders are not followed, so a
/// link loop cannot make the walk endless.
std::vector<TInput> ListFolder(std::string const& Folder);

/// Expands the PATH operands in order: a folder into its torrent files (ListFolder), "-" into
/// the lines of Input (each line a PATH, expanded the same way, without its LF or CR LF; empty
/// lines are skipped),
/// anything else into itself, so that a missing file is reported when it is converted.
std::vector<TInput> ExpandPaths(std::vector<std::string> const& Operands, std::FILE* Input);

} // namespace cli
