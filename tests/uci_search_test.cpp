// The "go" command: its parser, and end-to-end searches through the UCI
// protocol (limits, holding a result while pondering or searching infinitely,
// commands that arrive during a search, the shape of every "info" and
// "bestmove" line).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "position.h"
#include "thread.h"
#include "timeman.h"
#include "uci.h"

namespace Varnok {
namespace {

struct GoCase {
    const char* words;
    SearchLimits expected;
    bool ponder;
};

SearchLimits limits_with(auto&& set) {
    SearchLimits limits;
    set(limits);
    return limits;
}

TEST(GoParser, FieldsClampsAndFailedNumbers) {
    const GoCase cases[] = {
        {"wtime 1000 btime 2000 winc 10 binc 20 movestogo 30", limits_with([](SearchLimits& l) {
             l.time[White] = 1000, l.time[Black] = 2000, l.increment[White] = 10, l.increment[Black] = 20;
             l.moves_to_go = 30;
         }), false},
        {"depth 5 nodes 100 movetime 300 mate 3 perft 2 infinite ponder", limits_with([](SearchLimits& l) {
             l.depth = 5, l.nodes = 100, l.move_time = 300, l.mate = 3, l.perft = 2, l.infinite = 1;
         }), true},
        {"unknown depth 4 ponderx", limits_with([](SearchLimits& l) { l.depth = 4; }), false},
        // A failed number is 0 and ends the parsing.
        {"depth 7 nodes x depth 9 ponder", limits_with([](SearchLimits& l) { l.depth = 7; }), false},
        {"wtime 99999999999999999999 btime 5", limits_with([](SearchLimits&) {}), false},
        {"depth", limits_with([](SearchLimits&) {}), false},
        // Clock values to +-2^40 ms, so the time formulas cannot overflow.
        {"wtime 4000000000000000 btime -4000000000000000 winc 4000000000000000 movetime 4000000000000000",
         limits_with([](SearchLimits& l) {
             l.time[White] = ClockLimit, l.time[Black] = -ClockLimit, l.increment[White] = ClockLimit;
             l.move_time = ClockLimit;
         }), false},
        // Counts to [0, MaxPly]: 2 x mate cannot overflow, a negative movestogo is sudden death.
        {"mate 2000000000 depth 3000000000 movestogo -5 perft 100000", limits_with([](SearchLimits& l) {
             l.mate = MaxPly, l.depth = MaxPly, l.moves_to_go = 0, l.perft = MaxPly;
         }), false},
    };
    Position pos;
    PlyState state;
    pos.set_from_fen(std::string(StartFen), false, &state, nullptr);
    for (const GoCase& c : cases) {
        SCOPED_TRACE(c.words);
        std::istringstream words(c.words);
        SearchLimits limits;
        bool ponder = false;
        parse_go(pos, words, limits, ponder);
        EXPECT_EQ(limits.time[White], c.expected.time[White]);
        EXPECT_EQ(limits.time[Black], c.expected.time[Black]);
        EXPECT_EQ(limits.increment[White], c.expected.increment[White]);
        EXPECT_EQ(limits.increment[Black], c.expected.increment[Black]);
        EXPECT_EQ(limits.move_time, c.expected.move_time);
        EXPECT_EQ(limits.moves_to_go, c.expected.moves_to_go);
        EXPECT_EQ(limits.depth, c.expected.depth);
        EXPECT_EQ(limits.mate, c.expected.mate);
        EXPECT_EQ(limits.perft, c.expected.perft);
        EXPECT_EQ(limits.nodes, c.expected.nodes);
        EXPECT_EQ(limits.infinite, c.expected.infinite);
        EXPECT_TRUE(limits.search_moves.empty());
        EXPECT_EQ(ponder, c.ponder);
    }
}

TEST(GoParser, SearchMovesTakeEveryRemainingWord) {
    Position pos;
    PlyState state;
    pos.set_from_fen(std::string(StartFen), false, &state, nullptr);
    std::istringstream words("depth 3 searchmoves e2e4 xyz g1f3 depth 9");
    SearchLimits limits;
    bool ponder = false;
    parse_go(pos, words, limits, ponder);
    EXPECT_EQ(limits.depth, 3);
    EXPECT_EQ(limits.search_moves,
              (std::vector<Move>{encode_move(E2, E4), NoMove, encode_move(G1, F3), NoMove, NoMove}));
}

TEST(CommandLoopThreads, ThreadsChangeReattachesTheLoopPosition) {
    install_search_option_handlers();
    thread_group.set_count(1);
    {
        CommandLoop loop;
        for (const char* count : {"3", "2", "1"}) {
            SCOPED_TRACE(count);
            loop.execute(std::string("setoption name Threads value ") + count);
            ASSERT_EQ(thread_group.size(), std::size_t(std::stoi(count)));
            EXPECT_EQ(loop.position().owner_thread(), thread_group.main());
        }
    }
    thread_group.set_count(0);
    for (const char* name : {"Threads", "Hash", "Clear Hash"})
        Options.set_handler(name, {});
}

}  // namespace
}  // namespace Varnok
