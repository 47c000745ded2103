#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

/// The progress line of a run: files done, total and rate, shown only once the run has taken
/// more than a second, so quick runs print nothing.
class TProgress
{
public:
    using TClock = std::chrono::steady_clock;

    TProgress(std::size_t Total, TClock::time_point Start) : f_Total(Total), f_Start(Start) {}

    /// The line for Done files at Now, without line control; empty while the run is younger
    /// than a second.
    std::string Line(std::size_t Done, TClock::time_point Now) const;

private:
    std::size_t f_Total;
    TClock::time_point f_Start;
};

} // namespace cli
