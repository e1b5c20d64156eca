#pragma once

// What one "go" asks for. Filled by the command loop, copied into the
// process-wide instance when a search starts and read by every search thread.

#include <cstdint>
#include <vector>

#include "misc.h"
#include "types.h"

namespace Varnok {

struct SearchLimits {
    std::vector<Move> search_moves;      // empty: every legal move
    std::int64_t time[ColorCount] = {};  // remaining clock in ms
    std::int64_t increment[ColorCount] = {};
    std::int64_t nodes_per_ms = 0;  // set only by time management (nodes as time)
    std::int64_t move_time = 0;
    TimePoint start_time = 0;
    int moves_to_go = 0;
    int depth = 0;
    int mate = 0;
    int perft = 0;
    int infinite = 0;
    std::int64_t nodes = 0;
    bool clock_given = false;  // "wtime" or "btime" named, even as 0

    // A timed search: a clock named (a clock of 0 means no time left, not no clock).
    bool uses_clock() const { return clock_given || time[White] != 0 || time[Black] != 0; }
};

// Written by ThreadGroup::start_search while every search thread sleeps.
extern SearchLimits search_limits;

}  // namespace Varnok
