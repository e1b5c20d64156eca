#include "misc.h"

#include <chrono>

#if defined(__EMSCRIPTEN__)
#include <algorithm>
#include <atomic>
#endif

namespace Varnok {

TimePoint now() {
    using namespace std::chrono;
    const TimePoint t = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#if defined(__EMSCRIPTEN__)
    // Every Web Worker has its own clock, corrected to the main thread's only
    // to about a millisecond: a search thread could see a time before the
    // "go" that started it. No thread gets a time below one already given out.
    static std::atomic<TimePoint> latest{0};
    TimePoint seen = latest.load(std::memory_order_relaxed);
    while (seen < t && !latest.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
    }
    return std::max(t, seen);
#else
    return t;
#endif
}

}  // namespace Varnok
