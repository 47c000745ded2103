#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvanesend {

/// One WM_COPYDATA to send: a payload, or no record at all.
struct TItem
{
    bool HasRecord = true;
    std::string Payload;
};

struct TArguments
{
    std::uint64_t Tag = 1337;
    std::optional<std::uint32_t> Count; // cbData for every message; else each payload's length
    bool Start = false;
    double TimeoutSeconds = 60;
    bool Help = false;
    std::vector<TItem> Items;
};

/// Parses the command line (without the program name). Relative paths are made absolute
/// against WorkingFolder, since the window resolves them in a folder of its own. Throws
/// std::invalid_argument with a message for the user on bad usage.
TArguments ParseArguments(std::vector<std::string> const& Arguments, std::string const& WorkingFolder);

/// The usage text.
std::string Usage();

} // namespace quorvanesend
