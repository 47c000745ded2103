// quorvane-cli: converts metainfo files, folders of them and lists of paths into magnet links.
// Plain C++ over the core; no Qt, so that one process per file starts quickly.

#include "tools/cli/Arguments.h"
#include "tools/cli/PathList.h"
#include "tools/cli/Runner.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace cli;
    TOptions options;
    try {
        options = ParseArguments(std::span<char const* const>(argv + 1, argc > 0 ? argc - 1 : 0));
    } catch (EUsageError const& error) {
        std::fprintf(stderr, "quorvane-cli: %s\nTry 'quorvane-cli --help' for more information.\n", error.what());
        return 2;
    }
    if (options.Help) {
        std::fputs(HelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.Version) {
        std::fputs("quorvane-cli " QUORVANE_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    try {
        auto const inputs = ExpandPaths(options.Paths, stdin);
        bool const showProgress = !options.Quiet && ::isatty(STDERR_FILENO) == 1;
        return ConvertAll(inputs, options, stdout, stderr, showProgress);
    } catch (std::exception const& failure) {
        // Only exhaustion of memory or threads gets here; every file's own failure is reported
        // in its place.
        std::fprintf(stderr, "quorvane-cli: %s\n", failure.what());
        return 1;
    }
}
