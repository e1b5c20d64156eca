#include "timeman.h"

#include <algorithm>
#include <cmath>

#include "evaluate.h"
#include "options.h"
#include "thread.h"

namespace Varnok {

TimeBudget time_budget;

namespace {

constexpr int MovesToGoHorizon = 50;
constexpr int PollMargin = 10;  // ms: the poll stops this much before the maximum
constexpr int NoClockTempo = 28;
constexpr int MinTempo = 18, MaxTempo = 30;
// The clock kept back from the maximum, in Move Overheads. The formulas count the
// whole future increment as usable, so with an increment near the overhead they let
// the clock settle at a few tens of ms, where one late reply of the GUI loses the game.
constexpr int ReserveOverheads = 20;

}  // namespace

int TimeBudget::plan(SearchLimits& limits, Color us, int ply, const TimeSettings& settings) {
    for (Color c : {White, Black}) {
        limits.time[c] = std::clamp(limits.time[c], -ClockLimit, ClockLimit);
        limits.increment[c] = std::clamp(limits.increment[c], -ClockLimit, ClockLimit);
    }

    const std::int64_t overhead = settings.move_overhead;
    const std::int64_t npms = settings.nodes_per_ms;

    // Nodes as time, only for a clock-driven search: the budget is the node count
    // left for the game, and every "time" below is a node count.
    if (npms != 0 && limits.uses_clock()) {
        if (available_nodes == 0)
            available_nodes = npms * limits.time[us];
        limits.time[us] = available_nodes;
        limits.increment[us] *= npms;
        limits.nodes_per_ms = npms;
    }

    start_time = limits.start_time;

    const int mtg = limits.moves_to_go != 0 && limits.moves_to_go <= MovesToGoHorizon ? limits.moves_to_go
                                                                                     : MovesToGoHorizon;
    const std::int64_t time = limits.time[us];
    std::int64_t time_left = std::max<std::int64_t>(
        1, time + limits.increment[us] * (mtg - 1) - overhead * (2 + mtg));
    // 128 bits: in nodes-as-time mode the product can exceed 64 bits.
    // A slow mover below 100 can bring it back to 0; it is a divisor below.
    time_left = std::max<std::int64_t>(1, std::int64_t(static_cast<__int128>(settings.slow_mover) * time_left / 100));

    double opt_scale, max_scale;
    if (limits.moves_to_go == 0) {
        opt_scale = std::min(0.0084 + std::pow(ply + 3.0, 0.5) * 0.0042, 0.2 * time / time_left);
        max_scale = std::min(7.0, 4.0 + ply / 12.0);
    } else {
        opt_scale = std::min((0.8 + ply / 128.0) / mtg, 0.8 * time / time_left);
        max_scale = std::min(6.3, 1.5 + 0.11 * mtg);
    }

    optimum_ms = std::int64_t(opt_scale * time_left);
    maximum_ms = std::int64_t(std::min(0.8 * time - overhead, max_scale * optimum_ms));
    // Nodes as time has no communication delay to guard against.
    if (limits.uses_clock() && npms == 0)
        maximum_ms = std::min(maximum_ms, time - ReserveOverheads * overhead);

    // Longer thinking, and more threads, earn a larger side-to-move bonus.
    int tempo = NoClockTempo;
    if (limits.uses_clock()) {
        const int x = int(std::uint64_t(optimum_ms) * settings.thread_count / 10);
        tempo = x <= 1 ? MinTempo : std::clamp((int(std::log(x) * 60) + 264) / 24, MinTempo, MaxTempo);
    }

    if (settings.ponder)
        optimum_ms += optimum_ms / 4;

    return tempo;
}

void TimeBudget::plan_time(SearchLimits& limits, Color us, int ply) {
    TimeSettings settings;
    settings.move_overhead = std::int64_t(Options["Move Overhead"].as_number());
    settings.slow_mover = std::int64_t(Options["Slow Mover"].as_number());
    settings.nodes_per_ms = std::int64_t(Options["nodestime"].as_number());
    settings.ponder = Options["Ponder"].as_number() != 0;
    settings.thread_count = std::max<std::size_t>(1, thread_group.size());
    Eval::tempo_bonus = plan(limits, us, ply, settings);
}

std::int64_t TimeBudget::elapsed_ms() const {
    return search_limits.nodes_per_ms ? std::int64_t(thread_group.total_nodes()) : now() - start_time;
}

bool TimeBudget::out_of_time(const SearchLimits& limits, std::int64_t elapsed, std::uint64_t total_nodes,
                             bool stop_on_ponderhit, bool first_iteration_done) const {
    // Time stops wait for the first iteration: a search stopped inside it would
    // play a move it has not searched.
    const bool clock_spent = limits.uses_clock() && (elapsed > maximum_ms - PollMargin || stop_on_ponderhit);
    const bool move_time_spent = limits.move_time && elapsed >= limits.move_time;
    return (first_iteration_done && (clock_spent || move_time_spent))
           || (limits.nodes && total_nodes >= std::uint64_t(limits.nodes));
}

}  // namespace Varnok
