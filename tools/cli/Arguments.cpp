/*
 * Parses the command line in a single pass, sorting each argument into a PATH operand or an option
 * and filling a TOptions. ParseJobs checks the thread count for all three spellings (-j N, -jN,
 * --jobs=N). SetOutput uses one flag that lives for the whole loop to keep --report and --json
 * apart. Every bad usage surfaces as an EUsageError. HelpText only returns fixed text.
 */
#include "tools/cli/Arguments.h"

#include <charconv>
#include <string_view>

namespace cli {

namespace {

unsigned ParseJobs(std::string_view Option, std::string_view Value)
{
    unsigned jobs = 0;
    auto const* const end = Value.data() + Value.size();
    // from_chars takes no sign or spaces and reports a value too large for unsigned as an error,
    // so "+4", " 4" and "99999999999" are all rejected here.
    auto const [stop, error] = std::from_chars(Value.data(), end, jobs);
    // The stop check rejects trailing text, so "4x" fails even though "4" was read. The range
    // check makes "0" and "1025" fail too.
    if (Value.empty() || error != std::errc{} || stop != end || jobs < 1 || jobs > MaxJobs)
        throw EUsageError(std::string(Option) + " needs a number of threads from 1 to " + std::to_string(MaxJobs) +
            ", not '" + std::string(Value) + "'");
    return jobs;
}

void SetOutput(TOptions& Options, TOutputMode Mode, bool& Chosen)
{
    // Giving the same mode twice, as in --json --json, is allowed; only a second, different mode
    // throws.
    if (Chosen && Options.Output != Mode)
        throw EUsageError("--report and --json cannot be combined");
    Options.Output = Mode;
    Chosen = true;
}

} // namespace

TOptions ParseArguments(std::span<char const* const> Arguments)
{
    TOptions options;
    bool outputChosen = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        std::string_view const argument = Arguments[i];
        // "-" alone is an operand (paths from standard input), as is everything after "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.Paths.emplace_back(argument);
            continue;
        }
        auto takeValue = [&](std::string_view Option) -> std::string_view {
            if (i + 1 >= Arguments.size())
                throw EUsageError(std::string(Option) + " needs a value");
            // Pre-incrementing i consumes the value, so the loop never reads it as an option; a
            // value such as "-3" is passed on as it is, and ParseJobs rejects it.
            return Arguments[++i];
        };
        // "--" itself is never stored as a PATH; it only switches optionsEnded on.
        if (argument == "--")
            optionsEnded = true;
        else if (argument == "--report")
            SetOutput(options, TOutputMode::omReport, outputChosen);
        else if (argument == "--json")
            SetOutput(options, TOutputMode::omJson, outputChosen);
        else if (argument == "--dn")
            options.DisplayName = true;
        else if (argument == "--tr")
            options.Trackers = true;
        else if (argument == "--quiet" || argument == "-q")
            options.Quiet = true;
        else if (argument == "--help" || argument == "-h")
            options.Help = true;
        else if (argument == "--version")
            options.Version = true;
        else if (argument == "--jobs" || argument == "-j")
            options.Jobs = ParseJobs(argument, takeValue(argument));
        else if (argument.starts_with("--jobs="))
            options.Jobs = ParseJobs("--jobs", argument.substr(7));
        else if (argument.starts_with("-j"))
            options.Jobs = ParseJobs("-j", argument.substr(2));
        else
            throw EUsageError("unknown option '" + std::string(argument) + "'");
    }
    // --help or --version may stand alone; every other run needs at least one PATH.
    if (options.Paths.empty() && !options.Help && !options.Version)
        throw EUsageError("no PATH given");
    return options;
}

std::string HelpText()
{
    return "Usage: quorvane-cli [OPTIONS] PATH...\n"
           "Turns BitTorrent metainfo files (.torrent) into magnet links.\n"
           "\n"
           "A PATH is a metainfo file, a folder (every regular file below it whose name ends in\n"
           "\".torrent\", in any case, in sorted order) or - (paths read from standard input, one a line).\n"
           "Results are printed in input order, by default one magnet link a line.\n"
           "\n"
           "Options:\n"
           "  --report          print the name, the info-hash, the size in MB and the link of each\n"
           "                    file, then an empty line\n"
           "  --json            print one JSON object a line for each file, converted or not\n"
           "  --dn              add the display name to the link (&dn=)\n"
           "  --tr              add the trackers to the link (&tr=)\n"
           "  -j, --jobs N      convert with N threads (default: one per processor)\n"
           "  -q, --quiet       show no progress on a terminal\n"
           "  -h, --help        show this help and exit\n"
           "      --version     show the version and exit\n"
           "\n"
           "A file that cannot be read or converted is reported on standard error as\n"
           "\"PATH: message: cause\" and the run goes on.\n"
           "Exit status: 0 when every file converted, 1 when any was rejected or unreadable,\n"
           "2 on bad usage.\n";
}

} // namespace cli
