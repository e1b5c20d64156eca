#pragma once

// Time allocation for one move. From the clock (or, in nodes-as-time mode,
// from a node budget standing in for the clock) it derives an optimum time,
// which the iterative deepening scales by how unsettled the search is, and a
// maximum time, the hard limit checked from inside the search.

#include <cstddef>
#include <cstdint>

#include "misc.h"
#include "search_limits.h"
#include "types.h"

namespace Varnok {

// The option values plan_time reads, gathered so the formulas can be tested alone.
struct TimeSettings {
    std::int64_t move_overhead = 10;  // ms lost per move to communication
    std::int64_t slow_mover = 100;    // percent of the computed time to use
    std::int64_t nodes_per_ms = 0;    // nodes-as-time rate; 0 is off
    bool ponder = false;
    std::size_t thread_count = 1;
};

// Clock values from outside are clamped to this many ms either way, which keeps
// every product in the formulas far from overflow.
inline constexpr std::int64_t ClockLimit = std::int64_t(1) << 40;

class TimeBudget {
public:
    TimePoint start_time = 0;
    std::int64_t optimum_ms = 0;  // nodes in nodes-as-time mode
    std::int64_t maximum_ms = 0;
    std::int64_t available_nodes = 0;  // node budget left for the game; 0: not set yet

    // Plans the search about to start on thread_count threads, reading the
    // options, and returns the network's side-to-move bonus for it (the caller
    // hands it to the evaluation). May rewrite the limits (nodes as time).
    int plan_time(SearchLimits& limits, Color us, int ply, std::size_t thread_count);

    // The same with the option values given; returns the side-to-move bonus.
    int plan(SearchLimits& limits, Color us, int ply, const TimeSettings& settings);

    // ms since the "go", or the nodes searched (total_nodes) in nodes-as-time mode.
    std::int64_t elapsed_ms(const SearchLimits& limits, std::uint64_t total_nodes) const;

    // Nodes the main thread enters between two polls of the clock.
    static int poll_interval(const SearchLimits& limits);

    // Whether out_of_time reads its elapsed time: only a time limit needs the
    // clock, and a small node limit polls every few nodes.
    static bool needs_elapsed(const SearchLimits& limits) { return limits.uses_clock() || limits.move_time; }

    // The stop test of the main thread's periodic poll (not consulted while pondering).
    bool out_of_time(const SearchLimits& limits, std::int64_t elapsed, std::uint64_t total_nodes,
                     bool stop_on_ponderhit, bool first_iteration_done) const;

    // What the main thread's last finished iteration of a clock-driven search
    // tells the next one.
    struct IterationReport {
        Value best_value;
        Value previous_best_score;   // of the previous move's search
        Value recent_score;          // best value of four iterations ago
        int last_best_change_depth;  // the iteration that last changed the best move
        int finished_depth;
        double previous_time_reduction;
        double best_move_switches;  // decayed sum over all threads
        std::size_t thread_count;
        bool single_move;
        bool pondering;
        bool increase_depth;  // the depth rises in the next iteration
        std::int64_t elapsed;
    };
    enum class Verdict { IncreaseDepth, HoldDepth, Stop, StopOnPonderhit };
    struct IterationDecision {
        Verdict verdict;
        double time_reduction;  // carried to the next move's search
    };

    // The end-of-iteration stop decision: the optimum time scaled by a falling
    // score, a stable best move and the best-move switches, against the time used.
    IterationDecision judge_iteration(const IterationReport& report) const;
};

extern TimeBudget time_budget;

}  // namespace Varnok
