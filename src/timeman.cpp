#include "timeman.h"

#include <algorithm>
#include <cmath>

#include "options.h"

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

// The optimum and maximum as fractions of the time left. Without moves to go the
// optimum grows with the square root of the game ply, and never takes more than
// a fifth of the clock.
constexpr double SuddenDeathOptimumBase = 0.0084, SuddenDeathOptimumPerRootPly = 0.0042;
constexpr double SuddenDeathOptimumCap = 0.2;
constexpr double SuddenDeathMaximumBase = 4.0, SuddenDeathMaximumPlyDivisor = 12.0, SuddenDeathMaximumCap = 7.0;
// With moves to go the optimum is a share of the clock per move.
constexpr double MovesToGoOptimumBase = 0.8, MovesToGoOptimumPlyDivisor = 128.0, MovesToGoOptimumCap = 0.8;
constexpr double MovesToGoMaximumBase = 1.5, MovesToGoMaximumPerMove = 0.11, MovesToGoMaximumCap = 6.3;
// The maximum never takes more than this share of the clock.
constexpr double MaximumClockShare = 0.8;
constexpr int TempoDivisor = 10, TempoLogScale = 60, TempoLogOffset = 264, TempoLogDivisor = 24;

constexpr int PollNodes = 1024;

// The end-of-iteration decision.
constexpr int FallingBase = 318, FallingWeight = 6;
constexpr double FallingDivisor = 825.0, FallingMin = 0.5, FallingMax = 1.5;
constexpr int StableBestMoveDepths = 9;
constexpr double StableTimeReduction = 1.92, UnstableTimeReduction = 0.95;
constexpr double TimeReductionCarry = 1.47, TimeReductionScale = 2.32;
constexpr double SingleMoveTime = 500.0, SearchAgainFraction = 0.58;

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

    const int mtg =
        limits.moves_to_go != 0 && limits.moves_to_go <= MovesToGoHorizon ? limits.moves_to_go : MovesToGoHorizon;
    const std::int64_t time = limits.time[us];
    std::int64_t time_left = std::max<std::int64_t>(1, time + limits.increment[us] * (mtg - 1) - overhead * (2 + mtg));
    // 128 bits: in nodes-as-time mode the product can exceed 64 bits.
    // A slow mover below 100 can bring it back to 0; it is a divisor below.
    time_left = std::max<std::int64_t>(1, std::int64_t(static_cast<__int128>(settings.slow_mover) * time_left / 100));

    double opt_scale, max_scale;
    if (limits.moves_to_go == 0) {
        opt_scale = std::min(SuddenDeathOptimumBase + std::pow(ply + 3.0, 0.5) * SuddenDeathOptimumPerRootPly,
                             SuddenDeathOptimumCap * time / time_left);
        max_scale = std::min(SuddenDeathMaximumCap, SuddenDeathMaximumBase + ply / SuddenDeathMaximumPlyDivisor);
    } else {
        opt_scale = std::min((MovesToGoOptimumBase + ply / MovesToGoOptimumPlyDivisor) / mtg,
                             MovesToGoOptimumCap * time / time_left);
        max_scale = std::min(MovesToGoMaximumCap, MovesToGoMaximumBase + MovesToGoMaximumPerMove * mtg);
    }

    optimum_ms = std::int64_t(opt_scale * time_left);
    maximum_ms = std::int64_t(std::min(MaximumClockShare * time - overhead, max_scale * optimum_ms));
    // Nodes as time has no communication delay to guard against.
    if (limits.uses_clock() && npms == 0)
        maximum_ms = std::min(maximum_ms, time - ReserveOverheads * overhead);

    // Longer thinking, and more threads, earn a larger side-to-move bonus.
    int tempo = NoClockTempo;
    if (limits.uses_clock()) {
        const int x = int(std::uint64_t(optimum_ms) * settings.thread_count / TempoDivisor);
        tempo = x <= 1 ? MinTempo
                       : std::clamp((int(std::log(x) * TempoLogScale) + TempoLogOffset) / TempoLogDivisor, MinTempo,
                                    MaxTempo);
    }

    if (settings.ponder)
        optimum_ms += optimum_ms / 4;

    return tempo;
}

int TimeBudget::plan_time(SearchLimits& limits, Color us, int ply, std::size_t thread_count) {
    TimeSettings settings;
    settings.move_overhead = std::int64_t(Options["Move Overhead"].as_number());
    settings.slow_mover = std::int64_t(Options["Slow Mover"].as_number());
    settings.nodes_per_ms = std::int64_t(Options["nodestime"].as_number());
    settings.ponder = Options["Ponder"].as_number() != 0;
    settings.thread_count = std::max<std::size_t>(1, thread_count);
    return plan(limits, us, ply, settings);
}

std::int64_t TimeBudget::elapsed_ms(const SearchLimits& limits, std::uint64_t total_nodes) const {
    return limits.nodes_per_ms ? std::int64_t(total_nodes) : now() - start_time;
}

int TimeBudget::poll_interval(const SearchLimits& limits) {
    return limits.nodes ? int(std::min<std::int64_t>(PollNodes, limits.nodes / PollNodes)) : PollNodes;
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

TimeBudget::IterationDecision TimeBudget::judge_iteration(const IterationReport& r) const {
    // More time while the score falls, less once the best move has been stable for long.
    const double falling = std::clamp((FallingBase + FallingWeight * (r.previous_best_score - r.best_value)
                                       + FallingWeight * (r.recent_score - r.best_value))
                                          / FallingDivisor,
                                      FallingMin, FallingMax);
    const double time_reduction = r.last_best_change_depth + StableBestMoveDepths < r.finished_depth
                                      ? StableTimeReduction
                                      : UnstableTimeReduction;
    const double reduction = (TimeReductionCarry + r.previous_time_reduction) / (TimeReductionScale * time_reduction);
    const double instability = 1 + 2 * r.best_move_switches / double(r.thread_count);
    double total_time = double(optimum_ms) * falling * reduction * instability;
    if (r.single_move)
        total_time = std::min(SingleMoveTime, total_time);

    const double elapsed = double(r.elapsed);
    Verdict verdict = Verdict::IncreaseDepth;
    if (elapsed > total_time)
        verdict = r.pondering ? Verdict::StopOnPonderhit : Verdict::Stop;
    else if (r.increase_depth && !r.pondering && elapsed > SearchAgainFraction * total_time)
        verdict = Verdict::HoldDepth;
    return {verdict, time_reduction};
}

}  // namespace Varnok
