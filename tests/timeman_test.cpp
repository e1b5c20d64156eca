/*
 * Checks how a move's thinking time is planned, when a running search must stop and what happens
 * after a finished iteration. The planning tests fill SearchLimits and TimeSettings, call plan()
 * and compare the optimum, the maximum and the returned tempo bonus; plan() also writes clamped or
 * converted clock values back into the limits it is given. The stop and iteration tests set a
 * budget's fields by hand, so they do not depend on the planning arithmetic. The last test runs
 * the engine as a separate process twice and compares its output with a plan computed here.
 */
#include "timeman.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "support/engine_process.h"

namespace Varnok {
namespace {

using namespace std::chrono_literals;

// One row of the planning table: the clock in milliseconds, moves to go, game ply and settings go
// in; the optimum, maximum and tempo bonus are the exact values expected back.
struct PlanCase {
    const char* what;
    std::int64_t wtime, winc;
    int moves_to_go;
    int ply;
    TimeSettings settings;
    std::int64_t optimum, maximum;
    int tempo;
};

// Like the helpers below, this changes one field and leaves the rest at their defaults, so a row
// that shares its clock with another shows the effect of that setting alone.
TimeSettings with_slow_mover(int percent) {
    TimeSettings s;
    s.slow_mover = percent;
    return s;
}
TimeSettings with_ponder() {
    TimeSettings s;
    s.ponder = true;
    return s;
}
TimeSettings with_threads(std::size_t n) {
    TimeSettings s;
    s.thread_count = n;
    return s;
}
TimeSettings with_overhead(int ms) {
    TimeSettings s;
    s.move_overhead = ms;
    return s;
}

TEST(PlanTime, BudgetsFromTheClock) {
    // The rows check each other. Against the first one, slow mover 50 halves 932 and 3728 to 466
    // and 1864, while pondering gives 932 + 932 / 4 = 1165 and leaves the maximum alone. The
    // reserve of 20 overheads shows in the small clocks: the figures fit a default overhead of 10
    // ms, with 250 - 200 = 50 and 1 - 200 = -199 as maximum.
    const PlanCase cases[] = {
        {"one minute, sudden death, start of game", 60000, 0, 0, 0, {}, 932, 3728, 22},
        {"with increment, later in the game", 10000, 100, 0, 20, {}, 410, 2323, 20},
        {"long game: optimum and bonus grow", 3000000, 0, 0, 100, {}, 153049, 1071343, 30},
        {"40 moves to go", 60000, 0, 40, 0, {}, 1191, 7026, 22},
        {"50 moves to go", 60000, 0, 50, 0, {}, 951, 5991, 22},
        {"80 moves to go counts as 50", 60000, 0, 80, 0, {}, 951, 5991, 22},
        {"moves to go with increment and overhead", 60000, 1000, 10, 64, with_overhead(100), 8814, 22916, 27},
        {"slow mover 50 halves the time left", 60000, 0, 0, 0, with_slow_mover(50), 466, 1864, 20},
        {"pondering adds a quarter after the bonus", 60000, 0, 0, 0, with_ponder(), 1165, 3728, 22},
        {"more threads, larger bonus", 60000, 0, 0, 0, with_threads(8), 932, 3728, 27},
        {"1 ms left: zero optimum, negative maximum", 1, 0, 0, 0, {}, 0, -199, 18},
        {"a tiny clock with increment keeps 20 overheads back", 250, 10, 0, 80, {}, 10, 50, 18},
        {"no overhead, no reserve", 250, 10, 0, 80, with_overhead(0), 34, 200, 18},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new budget for each row, so that no state, such as a node budget, carries over from
        // the row before.
        TimeBudget budget;
        SearchLimits limits;
        limits.time[White] = c.wtime;
        limits.increment[White] = c.winc;
        limits.moves_to_go = c.moves_to_go;
        // An arbitrary mark: plan() has to copy the start time from the limits into the budget.
        limits.start_time = 777;
        const int tempo = budget.plan(limits, White, c.ply, c.settings);
        EXPECT_EQ(budget.optimum_ms, c.optimum);
        EXPECT_EQ(budget.maximum_ms, c.maximum);
        EXPECT_EQ(tempo, c.tempo);
        EXPECT_EQ(budget.start_time, 777);
        // No row sets a node rate, so the limits must stay in milliseconds.
        EXPECT_EQ(limits.nodes_per_ms, 0);
    }
}

// Black gets the one-minute clock of the first row above and must get its numbers, 932 and 22;
// reading White's 1000 ms would give a smaller optimum.
TEST(PlanTime, ReadsTheClockOfTheSideToMove) {
    TimeBudget budget;
    SearchLimits limits;
    limits.time[White] = 1000;
    limits.time[Black] = 60000;
    EXPECT_EQ(budget.plan(limits, Black, 0, {}), 22);
    EXPECT_EQ(budget.optimum_ms, 932);
}

// A fixed move time is not a clock, so there is nothing to share out. The negative maximum stops
// no search, because out_of_time() ignores the maximum when no clock is set; StopConditions covers
// that.
TEST(PlanTime, WithoutAClockTheBonusIsFixed) {
    TimeBudget budget;
    SearchLimits limits;
    limits.move_time = 1000;
    EXPECT_EQ(budget.plan(limits, White, 0, {}), 28);
    EXPECT_EQ(budget.optimum_ms, 0);
    EXPECT_EQ(budget.maximum_ms, -10);
}

TEST(PlanTime, HugeClockValuesAreClamped) {
    // 2^62 still fits into 64 signed bits, but merely doubling it overflows, so the clamp has to
    // come before any arithmetic.
    const std::int64_t huge = std::int64_t(1) << 62;
    struct Case {
        std::int64_t time, inc;
        std::int64_t clamped_time, clamped_inc;
        // Whether the clamped clock leaves a positive budget. Comparing with the reference cannot
        // tell, as both plans could be wrong in the same way, so the signs are checked separately.
        bool time_to_think;
    };
    const Case cases[] = {
        {huge, huge, ClockLimit, ClockLimit, true},
        {-huge, -huge, -ClockLimit, -ClockLimit, false},
        {huge, -huge, ClockLimit, -ClockLimit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " " << c.inc);
        // 1000 % is ten times the neutral share, which puts the most strain on the multiplication.
        TimeSettings settings = with_slow_mover(1000);
        TimeBudget budget, reference;
        SearchLimits limits, clamped;
        limits.time[White] = limits.time[Black] = c.time;
        limits.increment[White] = limits.increment[Black] = c.inc;
        clamped.time[White] = clamped.time[Black] = c.clamped_time;
        clamped.increment[White] = clamped.increment[Black] = c.clamped_inc;
        // The raw limits and the limits clamped by hand must give the same plan. Both calls also
        // fill their budgets, which are compared below.
        EXPECT_EQ(budget.plan(limits, White, 10, settings), reference.plan(clamped, White, 10, settings));
        // The plan is for White, yet Black's values must be clamped in the limits as well.
        EXPECT_EQ(limits.time[Black], c.clamped_time);
        EXPECT_EQ(limits.increment[Black], c.clamped_inc);
        EXPECT_EQ(budget.optimum_ms, reference.optimum_ms);
        EXPECT_EQ(budget.maximum_ms, reference.maximum_ms);
        if (c.time_to_think) {
            EXPECT_GT(budget.optimum_ms, 0);
            EXPECT_GT(budget.maximum_ms, budget.optimum_ms);
        } else {
            EXPECT_LE(budget.maximum_ms, 0);  // a search on a lost clock stops at once
        }
    }
}

TEST(PlanTime, NodesAsTime) {
    TimeSettings settings;
    settings.nodes_per_ms = 1000;
    TimeBudget budget;

    // First move of the game: the clock becomes a node budget for the game.
    SearchLimits first;
    // At 1000 nodes per ms, 10000 ms become 10000000 nodes and the increment of 50 ms becomes
    // 50000. From then on the limits hold nodes, and nodes_per_ms records the rate.
    first.time[White] = 10000;
    first.increment[White] = 50;
    budget.plan(first, White, 0, settings);
    EXPECT_EQ(budget.available_nodes, 10000000);
    EXPECT_EQ(first.time[White], 10000000);
    EXPECT_EQ(first.increment[White], 50000);
    EXPECT_EQ(first.nodes_per_ms, 1000);

    // The same numbers given as plain milliseconds must lead to the same budget: after the
    // conversion the planning does not care about the unit.
    TimeBudget plain;
    SearchLimits in_ms;
    in_ms.time[White] = 10000000;
    in_ms.increment[White] = 50000;
    plain.plan(in_ms, White, 0, {});
    EXPECT_EQ(budget.optimum_ms, plain.optimum_ms);
    EXPECT_EQ(budget.maximum_ms, plain.maximum_ms);

    // Later moves plan from what is left of the budget, not from the clock.
    budget.available_nodes = 4000000;
    // The same budget object is used again, since it carries the node count from move to move. The
    // 9000 ms on the clock would be 9000000 nodes, but the 4000000 left replace them.
    SearchLimits later;
    later.time[White] = 9000;
    budget.plan(later, White, 2, settings);
    EXPECT_EQ(later.time[White], 4000000);

    // The largest rate on a huge clock and a slow mover of 1000 % does not wrap.
    TimeBudget big;
    SearchLimits huge;
    huge.time[White] = huge.increment[White] = std::int64_t(1) << 62;
    TimeSettings fast = with_slow_mover(1000);
    fast.nodes_per_ms = 10000;
    big.plan(huge, White, 0, fast);
    // The clock is clamped first and multiplied by the rate afterwards, so the result is exactly
    // the rate times the limit.
    EXPECT_EQ(big.available_nodes, 10000 * ClockLimit);
    EXPECT_GT(big.optimum_ms, 0);
    EXPECT_GT(big.maximum_ms, big.optimum_ms);
}

TEST(PlanTime, NodesAsTimeNeedsAClock) {
    TimeSettings settings;
    settings.nodes_per_ms = 1000;
    TimeBudget budget;
    // An arbitrary mark that shows whether plan() writes to the node budget.
    budget.available_nodes = 123;
    SearchLimits limits;
    limits.depth = 8;
    budget.plan(limits, White, 0, settings);
    EXPECT_EQ(limits.nodes_per_ms, 0);       // elapsed time stays wall-clock time
    EXPECT_EQ(budget.available_nodes, 123);  // and the game's node budget is untouched
}

TEST(PlanTime, ReadsTheOptionsAndSetsTheTempoBonus) {
    struct Setting {
        const char* name;
        const char* value;
    };
    const Setting settings[] = {{"Move Overhead", "100"}, {"Slow Mover", "50"}, {"Ponder", "true"}};
    // The options are global, so they are put back to their defaults right after the plan, before
    // any comparison, and later tests do not see these values.
    for (const Setting& s : settings)
        ASSERT_TRUE(Options.at(s.name).assign_text(s.value));
    SearchLimits limits;
    limits.time[White] = 60000;
    // Uses the shared time_budget and takes the settings from the options; the last argument is
    // the thread count.
    const int planned_tempo = time_budget.plan_time(limits, White, 0, 1);
    for (const Setting& s : settings)
        Options.at(s.name).assign_text(Options.at(s.name).default_text);

    // The reference gets the same three settings directly. Equal results show that each option
    // reaches its own field in the right unit.
    TimeBudget expected;
    TimeSettings same;
    same.move_overhead = 100;
    same.slow_mover = 50;
    same.ponder = true;
    SearchLimits copy;
    copy.time[White] = 60000;
    const int tempo = expected.plan(copy, White, 0, same);
    EXPECT_EQ(planned_tempo, tempo);
    EXPECT_EQ(time_budget.optimum_ms, expected.optimum_ms);
    EXPECT_EQ(time_budget.maximum_ms, expected.maximum_ms);
}

// The rows pin the exact limits. With a maximum of 1000, 990 ms may go on and 991 must stop, a
// margin of 10 ms. Move time and node limit stop on being reached, not passed. Until the first
// iteration is done only the node limit stops the search, so that a timed search has a move to
// play.
TEST(TimeCheck, StopConditions) {
    TimeBudget budget;
    budget.maximum_ms = 1000;
    struct Case {
        const char* what;
        std::int64_t wtime, move_time, nodes;
        std::int64_t elapsed;
        std::uint64_t total_nodes;
        bool stop_on_ponderhit;
        bool first_iteration_done;
        bool stop;
    };
    const Case cases[] = {
        {"clock: within the maximum less the margin", 5000, 0, 0, 990, 0, false, true, false},
        {"clock: past the maximum less the margin", 5000, 0, 0, 991, 0, false, true, true},
        {"clock: past the maximum inside the first iteration", 5000, 0, 0, 991, 0, false, false, false},
        {"clock: stop requested for the ponderhit", 5000, 0, 0, 5, 0, true, true, true},
        {"no clock: the maximum does not apply", 0, 0, 0, 5000, 0, false, true, false},
        {"no clock: the ponderhit flag does not apply", 0, 0, 0, 5, 0, true, true, false},
        {"move time not reached", 0, 300, 0, 299, 0, false, true, false},
        {"move time reached", 0, 300, 0, 300, 0, false, true, true},
        {"move time reached inside the first iteration", 0, 300, 0, 300, 0, false, false, false},
        {"node limit not reached", 0, 0, 5000, 10000, 4999, false, true, false},
        {"node limit reached", 0, 0, 5000, 0, 5000, false, true, true},
        {"node limit reached inside the first iteration", 0, 0, 5000, 0, 5000, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchLimits limits;
        // Only Black's clock is set and out_of_time() is not told the side to move, so a clock on
        // either side must count as playing by the clock.
        limits.time[Black] = c.wtime;
        limits.move_time = c.move_time;
        limits.nodes = c.nodes;
        EXPECT_EQ(budget.out_of_time(limits, c.elapsed, c.total_nodes, c.stop_on_ponderhit, c.first_iteration_done),
                  c.stop);
    }
}

// An optimum of 1000 ms scaled by the search's unrest: with a steady score, an
// unsettled best move and no switches the iteration may use about 560 ms.
TEST(TimeCheck, EndOfIterationDecision) {
    using V = TimeBudget::Verdict;
    TimeBudget budget;
    budget.optimum_ms = 1000;
    // The inputs that vary between rows, then the expected verdict and time reduction.
    // increase_depth is the previous decision: false means that the depth was held last time, and
    // it is not held twice running.
    struct Case {
        const char* what;
        std::int64_t elapsed;
        Value best_value;
        int last_best_change_depth;
        double switches;
        bool single_move, pondering, increase_depth;
        V verdict;
        double time_reduction;
    };
    const Case cases[] = {
        {"well inside the time", 100, 0, 5, 0, false, false, true, V::IncreaseDepth, 0.95},
        {"past the search-again share", 400, 0, 5, 0, false, false, true, V::HoldDepth, 0.95},
        {"held once, the depth rises again", 400, 0, 5, 0, false, false, false, V::IncreaseDepth, 0.95},
        {"past the scaled optimum", 600, 0, 5, 0, false, false, true, V::Stop, 0.95},
        {"past it while pondering", 600, 0, 5, 0, false, true, true, V::StopOnPonderhit, 0.95},
        {"a pondering search never holds the depth", 400, 0, 5, 0, false, true, true, V::IncreaseDepth, 0.95},
        {"a stable best move halves the time", 300, 0, 1, 0, false, false, true, V::Stop, 1.92},
        {"best-move switches give more time", 600, 0, 5, 2, false, false, true, V::IncreaseDepth, 0.95},
        {"a falling score gives more time", 600, -100, 5, 0, false, false, true, V::IncreaseDepth, 0.95},
        {"a single legal move", 501, 0, 5, 0, true, false, true, V::Stop, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeBudget::IterationReport r{};
        r.best_value = c.best_value;
        r.last_best_change_depth = c.last_best_change_depth;
        // Together with last_best_change_depth this gives the stability of the best move: a change
        // at depth 5 lies 6 depths back and gives 0.95, one at depth 1 lies 10 back and gives
        // 1.92. The larger reduction makes 300 ms too long, where 400 ms was still allowed.
        r.finished_depth = 11;
        r.previous_time_reduction = 1.0;
        r.best_move_switches = c.switches;
        r.thread_count = 1;
        r.single_move = c.single_move;
        r.pondering = c.pondering;
        r.increase_depth = c.increase_depth;
        r.elapsed = c.elapsed;
        // With a huge optimum 501 ms is far inside the scaled time, so only a fixed cap for a
        // single legal move can cause the stop.
        if (c.single_move)
            budget.optimum_ms = 100000;
        const TimeBudget::IterationDecision d = budget.judge_iteration(r);
        // The budget is shared by all rows, so the optimum is restored before the next one.
        budget.optimum_ms = 1000;
        EXPECT_EQ(d.verdict, c.verdict);
        EXPECT_DOUBLE_EQ(d.time_reduction, c.time_reduction);
    }
}

// Nodes as time makes a clock-driven search reproducible: every "time" is a node count.
struct InfoFields {
    // With both fields missing from a line, the check time == nodes + 1 still fails, as -1 is not
    // 0.
    std::int64_t nodes = -1, time = -1;
    bool hashfull = false;
};

// Reads the fields of a search report by keyword, in whatever order they come. Lines about the
// current move give nothing, and reading ends at "pv", after which only moves follow.
std::optional<InfoFields> parse_info(const std::string& line) {
    if (line.rfind("info depth ", 0) != 0 || line.find(" currmove ") != std::string::npos)
        return std::nullopt;
    std::istringstream words(line);
    InfoFields f;
    for (std::string w; words >> w;) {
        if (w == "nodes")
            words >> f.nodes;
        else if (w == "time")
            words >> f.time;
        else if (w == "hashfull")
            f.hashfull = true;
        else if (w == "pv")
            break;
    }
    return f;
}

std::vector<std::string> nodes_as_time_search() {
    // A new process for each search, so nothing learned in the first run can change the second.
    Test::EngineProcess engine;
    engine.send("setoption name nodestime value 100");
    engine.send("position startpos moves e2e4 c7c5 g1f3");
    engine.send("go wtime 2000 btime 2000");
    EXPECT_TRUE(engine.wait_for_prefix("bestmove ", 60s));
    std::vector<std::string> out;
    // Keeps only the depth reports and the final move, the lines expected to be identical between
    // runs.
    for (const std::string& line : engine.lines())
        if ((line.rfind("info depth ", 0) == 0 && line.find(" currmove ") == std::string::npos)
            || line.rfind("bestmove ", 0) == 0)
            out.push_back(line);
    return out;
}

TEST(NodesAsTime, InfoTimeCountsNodesAndTheSearchRepeatsExactly) {
    const std::vector<std::string> first = nodes_as_time_search();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back().rfind("bestmove ", 0), 0u) << first.back();

    // 200000 nodes for the game: the plan allows at most a few thousand for this move.
    TimeBudget plan;
    SearchLimits limits;
    limits.time[Black] = limits.time[White] = 2000;
    TimeSettings settings;
    settings.nodes_per_ms = 100;
    // Mirrors the engine's own plan: after the three moves sent to it Black is to move at ply 3,
    // and 2000 ms at 100 nodes per ms are 200000 nodes. maximum_ms is therefore a node count here.
    plan.plan(limits, Black, 3, settings);

    bool saw_hashfull = false;
    for (const std::string& line : first) {
        const std::optional<InfoFields> f = parse_info(line);
        if (!f)
            continue;
        SCOPED_TRACE(line);
        EXPECT_EQ(f->time, f->nodes + 1);
        EXPECT_EQ(f->hashfull, f->time > 1000);  // "after the first second", in nodes
        // The search may pass its planned maximum by up to 1024 nodes.
        EXPECT_LE(f->nodes, plan.maximum_ms + 1024);
        saw_hashfull |= f->hashfull;
    }
    // Without a report past 1000 the hashfull comparison would only ever have compared false with
    // false.
    EXPECT_TRUE(saw_hashfull);

    // The second run must match line by line, including scores, node counts, times and the move
    // played.
    EXPECT_EQ(nodes_as_time_search(), first);
}

}  // namespace
}  // namespace Varnok
