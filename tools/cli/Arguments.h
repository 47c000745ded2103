#pragma once

#include "rtl/Exception.h"

#include <span>
#include <string>
#include <vector>

namespace cli {

/// What is printed for each converted file.
enum class TOutputMode { omLink, omReport, omJson };

/// The command line of quorvane-cli, parsed.
struct TOptions
{
    TOutputMode Output = TOutputMode::omLink;
    bool DisplayName = false; // --dn: add &dn= to the link
    bool Trackers = false;    // --tr: add &tr= for each tracker to the link
    bool Quiet = false;       // no progress line, even on a terminal
    bool Help = false;
    bool Version = false;
    unsigned Jobs = 0; // threads; 0 means one per processor
    /// The PATH operands in the order given; "-" stands for paths read from standard input.
    std::vector<std::string> Paths;
};

/// Bad usage: an unknown option, a missing or malformed value, no PATH at all.
class EUsageError : public Exception
{
public:
    using Exception::Exception;
};

/// The most threads -j accepts.
inline constexpr unsigned MaxJobs = 1024;

/// Parses the arguments after the program name. Options and PATHs may be mixed; "--" ends the
/// options. Raises EUsageError with a one-line message for bad usage.
TOptions ParseArguments(std::span<char const* const> Arguments);

/// The text --help prints.
std::string HelpText();

} // namespace cli
