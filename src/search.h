#pragma once

// The alpha-beta search and its quiescence search: node kinds, the entry at
// the root, the late-move reduction table and the value conversions for the
// hash table. The iterative deepening that drives it is in iterate.h.

#include <algorithm>

#include "movepick.h"
#include "root_line.h"
#include "types.h"

namespace Varnok {

class Position;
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

// The search of the root with the frames the iterative deepening set up: a
// principal node; its root lines are those of the position's owner thread.
Value search_root(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth);

// After this long the main thread also reports the root move it searches and
// the info lines of failed aspiration searches.
inline constexpr int CurrmoveAfterMs = 3000;

}  // namespace Varnok
