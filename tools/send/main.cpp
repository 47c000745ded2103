// quorvane-send: hands metainfo files to the running Quorvane window over X11.

#include "tools/send/Arguments.h"
#include "tools/send/Sender.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Parses the arguments against the current folder, finds the running Quorvane window (optionally
// starting the program and polling for it), then sends each item in turn. Exits 0 on success or
// help, 1 when no display or window is reachable, 2 on bad arguments or an unanswered message.
int main(int argc, char* argv[])
{
    using namespace quorvanesend;
    TArguments arguments;
    try {
        std::vector<char> folder(4096);
        // When getcwd fails, for instance on a path longer than 4096 bytes, "/" serves as the
        // working folder.
        std::string const workingFolder = ::getcwd(folder.data(), folder.size()) != nullptr ? folder.data() : "/";
        arguments = ParseArguments(std::vector<std::string>(argv + 1, argv + argc), workingFolder);
    } catch (std::invalid_argument const& error) {
        std::fprintf(stderr, "quorvane-send: %s\n%s", error.what(), Usage().c_str());
        return 2;
    }
    if (arguments.Help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }

    try {
        // The constructor throws ENoDisplay, which the handler below turns into exit code 1.
        TSender sender;
        std::uint32_t window = sender.FindWindow();
        if (window == 0 && arguments.Start) {
            if (!StartWindowProgram()) {
                std::fputs("quorvane-send: cannot start quorvane\n", stderr);
                return 1;
            }
            auto const deadline
                = std::chrono::steady_clock::now() + std::chrono::duration<double>(arguments.TimeoutSeconds);
            // Polls every 50 ms until the started program shows its window or TimeoutSeconds pass.
            while ((window = sender.FindWindow()) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (window == 0) {
            std::fputs("quorvane-send: no Quorvane window is running\n", stderr);
            return 1;
        }
        // Items go out in order; the first unanswered one ends the run, leaving the rest unsent.
        for (TItem const& item : arguments.Items) {
            if (!sender.Send(window, item, arguments.Tag, arguments.Count, arguments.TimeoutSeconds)) {
                std::fputs("quorvane-send: the window did not answer in time\n", stderr);
                return 2;
            }
        }
    } catch (ENoDisplay const& error) {
        std::fprintf(stderr, "quorvane-send: %s\n", error.what());
        return 1;
    }
    return 0;
}
