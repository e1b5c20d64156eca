/*
 * Measures growth against the front of a time-ordered queue, which the constructor seeds and each
 * add extends and trims.
 */
#include "progress.h"

namespace Varnok::DataGen {

RecentRate::RecentRate(Clock::duration window_, Clock::time_point start, std::uint64_t count) : window(window_) {
    samples.push_back({start, count});
}

std::optional<double> RecentRate::add(Clock::time_point now, std::uint64_t count) {
    samples.push_back({now, count});
    const Clock::time_point window_start = now - window;
    // Testing the second sample keeps one at or before the window start: with start 40, times 30,
    // 38, 45 leave 38 in front.
    while (samples.size() >= 2 && samples[1].time <= window_start)
        samples.pop_front();
    const Sample& first = samples.front();
    if (first.time > window_start)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(now - first.time).count();
    // Converting before subtracting lets a falling count give a negative rate, not unsigned
    // wraparound.
    return seconds > 0 ? (double(count) - double(first.count)) / seconds : 0.0;
}

}  // namespace Varnok::DataGen
