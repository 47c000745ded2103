// quorvane-cli: converts metainfo files, folders of them and lists of paths into magnet links.
// Plain C++ over the core; no Qt, so that one process per file starts quickly.

#include "tools/cli/Arguments.h"
#include "tools/cli/PathList.h"
#include "tools/cli/Runner.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Sets the main thread's heap up for large metainfo: it grows in one step by enough for a
// torrent of 100,000 files, that step is advised to use transparent huge pages, and the heap is
// not trimmed back while the process runs. A fresh 4 KiB page costs more to touch here than its
// content costs to decode; a huge page is one fault for 512 of them. It is address space only:
// pages never touched cost no memory.
void PrepareHeap()
{
    constexpr int HeapStep = 256 << 20;
    constexpr int LargestFromHeap = 32 << 20; // larger blocks are mapped on their own
    if (::mallopt(M_TOP_PAD, HeapStep) != 1 || ::mallopt(M_TRIM_THRESHOLD, HeapStep) != 1 ||
        ::mallopt(M_MMAP_THRESHOLD, LargestFromHeap) != 1)
        return;
    auto const before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* const probe = std::malloc(1 << 20); // more than the heap has left: it grows by the step
    auto const after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (probe != nullptr && after > before)
        ::madvise(reinterpret_cast<void*>(before), after - before, MADV_HUGEPAGE);
    std::free(probe);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace cli;
    auto const started = std::chrono::steady_clock::now();
    PrepareHeap();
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
        // Into a file or a pipe, links go out in large writes; a terminal keeps its lines.
        static char outputBuffer[64 << 10];
        if (::isatty(STDOUT_FILENO) != 1)
            std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
        return ConvertAll(inputs, options, started, stdout, stderr, showProgress);
    } catch (std::exception const& failure) {
        // Only exhaustion of memory or threads gets here; every file's own failure is reported
        // in its place.
        std::fprintf(stderr, "quorvane-cli: %s\n", failure.what());
        return 1;
    }
}
