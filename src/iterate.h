#pragma once

// The per-thread iterative deepening: depth after depth with aspiration
// windows, once per principal variation, keeping the root lines sorted; the
// main thread also prints the info lines, limits strength and decides, after
// each iteration, whether the time allows another. Its .cpp also holds what a
// woken thread runs (Thread::run_search and the main thread's control of the
// whole search), so that the threads below know nothing of the deepening.

#include <string>

#include "types.h"

namespace Varnok {

class Thread;

// The per-thread iterative deepening: the body of every thread's search.
// The main thread also reports, limits strength and decides when to stop.
void iterate_depths(Thread& thread);

// The "info" block for the root lines of the thread, reading the clock, the
// node counters, the table fill and the option "UCI_ShowWDL"; as many lines as
// "MultiPV" asked for when the search started.
std::string format_info_lines(const Thread& th, Depth depth, Value alpha, Value beta);

}  // namespace Varnok
