#include "search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "movegen.h"
#include "thread.h"
#include "tt.h"
#include "uci.h"

namespace Varnok {
namespace {

// ---------------------------------------------------------------- value conversions

TEST(TableValues, MateScoresAreStoredRelativeToTheNode) {
    struct Case {
        Value v;
        int ply;
        Value stored;
    };
    const Case cases[] = {
        {100, 5, 100},
        {-100, 5, -100},
        {MateValue - 10, 4, MateValue - 6},
        {-MateValue + 10, 4, -MateValue + 6},
        {TbWinInMaxPly, 3, TbWinInMaxPly + 3},
        {TbWinInMaxPly - 1, 3, TbWinInMaxPly - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(to_table_value(c.v, c.ply), c.stored);
        EXPECT_EQ(from_table_value(c.stored, c.ply, 0), c.v);
    }
}

TEST(TableValues, MatesBeyondTheFiftyMoveRuleAreNotClaimed) {
    struct Case {
        Value stored;
        int ply, clock;
        Value read;
    };
    const Case cases[] = {
        {NoneValue, 3, 0, NoneValue},
        {MateValue - 10, 2, 89, MateValue - 12},    // 10 plies fit into 99 - 89
        {MateValue - 10, 2, 90, MateInMaxPly - 1},  // they do not fit into 9
        {-MateValue + 10, 2, 90, -MateInMaxPly + 1},
        {-MateValue + 10, 2, 89, -MateValue + 12},
        {TbWinInMaxPly + 5, 2, 99, TbWinInMaxPly + 3},  // tablebase wins are not mates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(from_table_value(c.stored, c.ply, c.clock), c.read);
    }
}

// ---------------------------------------------------------------- reductions

TEST(Reductions, TableRowsForOneAndEightThreads) {
    struct Row {
        int index, one, eight;
    };
    const Row rows[] = {{1, 0, 0},    {2, 16, 19},  {3, 25, 30},  {4, 31, 37},   {5, 35, 42},    {8, 45, 54},
                        {10, 50, 60}, {16, 59, 71}, {32, 74, 88}, {64, 88, 106}, {255, 118, 141}};
    init_reductions(8);
    for (const Row& r : rows)
        EXPECT_EQ(reduction_table_entry(r.index), r.eight) << r.index;
    init_reductions(1);
    for (const Row& r : rows)
        EXPECT_EQ(reduction_table_entry(r.index), r.one) << r.index;
    EXPECT_EQ(reduction_table_entry(0), 0);
}

TEST(Reductions, BaseReductionWithOneThread) {
    init_reductions(1);
    struct Case {
        Depth depth;
        int moves, not_improving, improving;
    };
    for (const Case& c : {Case{3, 2, 0, 0}, Case{5, 5, 2, 1}, Case{8, 10, 3, 2}, Case{10, 20, 4, 3}}) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(base_reduction(false, c.depth, c.moves), c.not_improving);
        EXPECT_EQ(base_reduction(true, c.depth, c.moves), c.improving);
    }
    EXPECT_EQ(move_count_limit(false, 3), 6);
    EXPECT_EQ(move_count_limit(true, 3), 12);
}

// Extensions must not carry a depth past the reduction table (256 entries) or
// the hash table's depth byte (depth + 7 < 256).
TEST(Reductions, DepthsStayBelowMaxPly) {
    EXPECT_EQ(extended_depth(10, 2), 11);
    EXPECT_EQ(extended_depth(MaxPly - 1, 2), MaxPly - 1);
    EXPECT_EQ(extended_depth(MaxPly + 40, 1), MaxPly - 1);

    struct Case {
        Depth new_depth;
        int r, moves;
        Depth d;
    };
    const Case cases[] = {
        {10, 3, 8, 7},   {10, 12, 8, 1},  // never below 1
        {10, -5, 8, 10},                  // never deeper than the move's own depth ...
        {10, -2, 5, 11},                  // ... except one ply for very promising early moves
        {10, -1, 5, 10}, {MaxPly - 1, -3, 2, MaxPly - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.new_depth) + " " + std::to_string(c.r));
        EXPECT_EQ(reduced_depth(c.new_depth, c.r, c.moves), c.d);
    }
}

// ---------------------------------------------------------------- root lines

TEST(RootLines, SortIsStableByScoreThenPriorScore) {
    RootLines lines;
    struct Spec {
        int move;
        Value score, prior;
    };
    for (const Spec& s : {Spec{1, 10, 0}, Spec{2, 30, 0}, Spec{3, 10, 5}, Spec{4, -InfiniteValue, 50}, Spec{5, 10, 0},
                          Spec{6, 30, 0}}) {
        lines.emplace_back(Move(s.move));
        lines.back().score = s.score;
        lines.back().prior_score = s.prior;
    }
    sort_root_lines(lines.data(), lines.data() + lines.size());
    std::vector<int> order;
    for (const RootLine& l : lines)
        order.push_back(l.line[0]);
    EXPECT_EQ(order, (std::vector<int>{2, 6, 3, 1, 5, 4}));
}

TEST(RootLines, LinesCopyOnlyTheirMoves) {
    RootLine a(Move(100));
    for (int i = 0; i < 3; ++i)
        a.line.push_back(Move(200 + i));
    RootLine b(Move(7));
    b = a;
    EXPECT_EQ(b.line.size(), 4);
    EXPECT_EQ(b.line[3], Move(202));
    MoveLine full;
    for (int i = 0; i < MaxPly + 20; ++i)
        full.push_back(Move(1));
    EXPECT_EQ(full.size(), MaxPly + 1);  // capacity bounds the line, nothing overflows
}

// ---------------------------------------------------------------- contempt

// The contempt a search sets for the evaluation, from the options and the side
// to move (read after a depth-1 search, before any dynamic adjustment).
TEST(SearchContempt, OptionsAndAnalysisModeDecideItsSign) {
    struct Case {
        const char* contempt;
        bool analyse;
        const char* mode;
        const char* side;
        int mg;
    };
    const Case cases[] = {
        {"24", false, "Off", "w", 49},    // "Analysis Contempt" counts only in analysis
        {"24", false, "Both", "b", -49},  // stored from White's point of view
        {"24", true, "Off", "w", 0},       {"24", true, "Both", "b", -49}, {"24", true, "White", "w", 49},
        {"24", true, "White", "b", 49},   // against Black's interest while analysing for White
        {"24", true, "black", "w", -49},  // the word is compared ignoring case
        {"-50", false, "Both", "w", -104},
    };
    thread_group.set_count(1);
    {
        CommandLoop loop;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.contempt) + " " + c.mode + " " + c.side);
            loop.execute(std::string("setoption name Contempt value ") + c.contempt);
            loop.execute(std::string("setoption name UCI_AnalyseMode value ") + (c.analyse ? "true" : "false"));
            loop.execute(std::string("setoption name Analysis Contempt value ") + c.mode);
            loop.execute(std::string("position fen 4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 ") + c.side + " - - 0 1");
            ::testing::internal::CaptureStdout();
            loop.execute("go depth 1");
            thread_group.wait_for_search_to_end();
            ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(thread_group.main()->contempt_score, pack_score(c.mg, c.mg / 2));
        }
        loop.execute("setoption name Contempt value 24");
        loop.execute("setoption name UCI_AnalyseMode value false");
        loop.execute("setoption name Analysis Contempt value Both");
    }
    thread_group.set_count(0);
}

// ---------------------------------------------------------------- the worker's hooks

// A search worker without a thread, as the search sees its owner: the stop
// flag is its own, and its clock poll counts the calls and raises that flag at
// the poll given (0: never).
class PollingWorker : public SearchWorker {
public:
    static constexpr int PollInterval = 64;

    PollingWorker(std::size_t worker_index, std::atomic<bool>& stop, int stop_at_poll)
        : SearchWorker(worker_index, stop), raised(stop), stop_at(stop_at_poll) {
        poll_hook = [](SearchWorker& worker) {
            auto& self = static_cast<PollingWorker&>(worker);
            self.check_countdown = PollInterval;
            if (++self.polls == self.stop_at)
                self.raised = true;
        };
    }

    std::atomic<bool>& raised;
    const int stop_at;
    int polls = 0;
};

// The start position searched to depth on the worker, framed as the iterative deepening frames it.
Value search_start_position(SearchWorker& worker, Depth depth) {
    PlyFrame frames[FrameCount];
    std::memset(static_cast<void*>(frames), 0, sizeof(frames));
    PlyFrame* const root = frames + FramesBeforeRoot;
    for (PlyFrame* f = frames; f != root; ++f)
        f->follow_up = worker.history.sentinel();
    Move root_pv[MaxPly + 1];
    root_pv[0] = NoMove;
    root->line_buffer = root_pv;
    worker.root_position.set_from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false,
                                      &worker.root_state, &worker);
    for (const ScoredMove& sm : LegalMoves(worker.root_position))
        worker.root_lines.emplace_back(sm.move);
    worker.line_group_end = worker.root_lines.size();
    return search_root(worker.root_position, root, -InfiniteValue, InfiniteValue, depth);
}

// Only the main worker (index 0) polls, and a poll that raises the worker's
// stop flag ends the search: its root returns the stopped search's zero.
TEST(SearchWorkerHooks, OnlyTheMainWorkerPollsAndItsStopFlagEndsTheSearch) {
    struct Case {
        std::size_t index;
        int stop_at_poll;
        Depth depth;
        bool polls;
        bool stopped;
    };
    const Case cases[] = {
        {0, 0, 6, true, false},
        {1, 0, 6, false, false},
        {0, 1, 10, true, true},  // at the root's first node: the first root move is made, no other
        {0, 3, 10, true, true},  // inside the tree
    };
    ASSERT_TRUE(transposition_table.set_size_mb(1));
    init_reductions(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.stop_at_poll));
        transposition_table.clear();
        std::atomic<bool> stop{false};
        PollingWorker worker(c.index, stop, c.stop_at_poll);
        const Value v = search_start_position(worker, c.depth);
        EXPECT_EQ(worker.polls > 0, c.polls);
        EXPECT_EQ(stop.load(), c.stopped);
        if (c.stopped) {
            EXPECT_EQ(v, ZeroValue);
        }
        if (c.stop_at_poll == 1) {
            EXPECT_EQ(worker.node_count.load(), 1u);
        }
    }
}

}  // namespace
}  // namespace Varnok
