/*
 * Turns the files done, the total and the time since start into a one-line progress text, or
 * nothing during the first second.
 */
#include "tools/cli/Progress.h"

namespace cli {

std::string TProgress::Line(std::size_t Done, TClock::time_point Now) const
{
    auto const elapsed = std::chrono::duration<double>(Now - f_Start).count();
    if (elapsed <= 1.0)
        return {};
    // Rounded to the nearest whole: 5 files in 2.0 s gives 2.5 + 0.5, so 3 files/s.
    auto const rate = static_cast<unsigned long long>(static_cast<double>(Done) / elapsed + 0.5);
    return std::to_string(Done) + "/" + std::to_string(f_Total) + " files, " + std::to_string(rate) + " files/s";
}

} // namespace cli
