#pragma once

// The generation rate over a recent window, beside the whole run's: the load
// of a shared machine changes (a match beside the run, say), and only the
// recent rate tells how fast the run goes now.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace Varnok::DataGen {

class RecentRate {
public:
    using Clock = std::chrono::steady_clock;

    RecentRate(Clock::duration window, Clock::time_point start, std::uint64_t count);

    // Notes the count at `now` and returns the count's growth per second over
    // the last window, or nothing while the run is younger than the window.
    std::optional<double> add(Clock::time_point now, std::uint64_t count);

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t count;
    };
    Clock::duration window;
    std::deque<Sample> samples;  // the oldest one at or before now - window, then newer ones
};

}  // namespace Varnok::DataGen
