#pragma once

// The alpha-beta search and its quiescence search: the state a search thread
// works on, node kinds, the entry at the root, the late-move reduction table
// and the value conversions for the hash table. The iterative deepening that
// drives it is in iterate.h.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "evaluate.h"
#include "material.h"
#include "movepick.h"
#include "pawns.h"
#include "position.h"
#include "root_line.h"
#include "types.h"

namespace Varnok {

// Everything the search reads and writes of the thread it runs on. Thread
// derives from it and is the owner of every position the search works on, so
// the search sees no threads and no clock: the group's stop flag reaches it by
// reference, the main thread's clock through the two hooks.
class SearchWorker : public NodeCounter {
public:
    SearchWorker(std::size_t worker_index, const std::atomic<bool>& group_stop)
        : index(worker_index), stop_flag(group_stop) {}
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Every thread must stop searching now.
    bool stopping() const { return stop_flag.load(std::memory_order_relaxed); }

    // Only the main thread (index 0) polls: the clock and the node limit, every
    // check_countdown nodes, which may raise the stop flag; and the ms since
    // the "go", for the root's progress lines. Plain function hooks, set by
    // whoever has the clock, so that Thread keeps its one virtual entry.
    using PollHook = void (*)(SearchWorker& worker);
    using ElapsedHook = std::int64_t (*)(const SearchWorker& worker);
    void poll_clock() { poll_hook(*this); }
    std::int64_t elapsed_ms() const { return elapsed_hook(*this); }

    const std::size_t index;

    // Written by the owner, read by others without locks (node_count too, in
    // the NodeCounter base: every move made on a position this thread owns).
    std::atomic<std::uint64_t> tb_hit_count{0};
    std::atomic<std::uint64_t> best_move_switches{0};

    // The search's own state: statistics (8.5 MiB, on the heap so that a
    // thread object stays small), the root and its lines.
    std::unique_ptr<HistoryTables> history_storage = std::make_unique<HistoryTables>();
    HistoryTables& history = *history_storage;
    Position root_position;
    PlyState root_state;
    RootLines root_lines;

    // Per-search state of the iterative deepening and the search.
    int iteration_depth = 0;
    int finished_depth = 0;
    std::size_t line_index = 0;
    std::size_t line_group_end = 0;
    std::size_t shown_lines = 1;  // root lines the "info" output reports ("MultiPV")
    int max_reached_ply = 0;
    int fail_high_streak = 0;
    int verify_min_ply = 0;
    Color verify_side = White;
    std::uint64_t hit_rate_average = 0;
    TaperedScore contempt_score = ZeroScore;
    int check_countdown = 0;  // nodes the main thread enters before its next poll

    // The evaluation's private caches, zeroed once and kept for the thread's life,
    // and the context the search hands to every evaluation of this thread.
    MaterialTable material_table;
    PawnTable pawn_table;
    Eval::EvalContext eval_context{material_table, pawn_table, contempt_score};

protected:
    ~SearchWorker() = default;  // owned as what derives from it (a Thread)

    PollHook poll_hook = [](SearchWorker&) {};
    ElapsedHook elapsed_hook = [](const SearchWorker&) { return std::int64_t(0); };

private:
    const std::atomic<bool>& stop_flag;
};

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
Value jittered_draw(const SearchWorker& worker);

// The search of the root with the frames the iterative deepening set up: a
// principal node; its root lines are those of the position's owner (a SearchWorker).
Value search_root(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth);

// After this long the main thread also reports the root move it searches and
// the info lines of failed aspiration searches.
inline constexpr int CurrmoveAfterMs = 3000;

}  // namespace Varnok
