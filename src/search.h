#pragma once

// The alpha-beta search: per-ply frames, the late-move reduction table, value conversions for the hash table and the per-thread iterative
// deepening driver.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "movepick.h"
#include "root_line.h"
#include "types.h"

namespace Varnok {

class Thread;

// Principal nodes lie on the principal variation and search an open window;
// Scout nodes search a null window and may take the cheap cut-offs.
enum NodeKind : int { Principal, Scout };

// Fills the late-move reduction table for the given number of search threads.
void init_reductions(int thread_count);
int reduction_table_entry(int i);
int base_reduction(bool improving, Depth depth, int move_count);
// Depth of a move's search after extensions, and of its reduced search. Double
// extensions can pile up in long forcing lines; both stay below MaxPly so that
// they index the reduction table and fit the hash table's depth byte.
constexpr Depth extended_depth(Depth depth, int extension) { return std::min(depth - 1 + extension, MaxPly - 1); }
constexpr Depth reduced_depth(Depth new_depth, int r, int moves_tried) {
    const Depth d = std::min(std::max(new_depth - r, 1), new_depth + (r < -1 && moves_tried <= 5));
    return std::min(d, MaxPly - 1);
}
constexpr int move_count_limit(bool improving, Depth depth) { return (3 + depth * depth) / (2 - improving); }

// Mate and tablebase scores are stored relative to the node, not to the root.
constexpr Value to_table_value(Value v, int ply) {
    return v >= TbWinInMaxPly ? v + ply : v <= -TbWinInMaxPly ? v - ply : v;
}
Value from_table_value(Value v, int ply, int halfmove_clock);

// Draw scores of +-1 by node-count parity, so threads and re-searches do not
// all settle on exactly 0.
Value jittered_draw(const Thread& thread);

// The per-thread iterative deepening: the body of every thread's search.
// The main thread also reports, limits strength and decides when to stop.
void iterate_depths(Thread& thread);

// The "info" block for the root lines of the thread, reading the clock, the
// node counters, the table fill and the option "UCI_ShowWDL"; as many lines as
// "MultiPV" asked for when the search started.
std::string format_info_lines(const Thread& th, Depth depth, Value alpha, Value beta);

}  // namespace Varnok
