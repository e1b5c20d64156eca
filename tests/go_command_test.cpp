// The "go" command inside the process: its parser (fields, clamps, numbers
// it cannot read, searchmoves), and what a search starts with (every thread
// gets the game and the root lines; a Threads change reattaches the loop's
// position).

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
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

// What parse_go makes of the words after "go" in the start position.
struct ParsedGo {
    SearchLimits limits;
    bool ponder = false;
    std::vector<std::string> answers;
};

ParsedGo parse_go_words(const char* words) {
    Position pos;
    PlyState state;
    pos.set_from_fen(std::string(StartFen), false, &state, nullptr);
    std::istringstream in(words);
    ParsedGo parsed;
    parsed.answers = parse_go(pos, in, parsed.limits, parsed.ponder);
    return parsed;
}

TEST(GoParser, FieldsClampsAndFailedNumbers) {
    const GoCase cases[] = {
        {"wtime 1000 btime 2000 winc 10 binc 20 movestogo 30", limits_with([](SearchLimits& l) {
             l.time[White] = 1000, l.time[Black] = 2000, l.increment[White] = 10, l.increment[Black] = 20;
             l.moves_to_go = 30, l.clock_given = true;
         }),
         false},
        {"depth 5 nodes 100 movetime 300 mate 3 perft 2 infinite ponder", limits_with([](SearchLimits& l) {
             l.depth = 5, l.nodes = 100, l.move_time = 300, l.mate = 3, l.perft = 2, l.infinite = 1;
         }),
         true},
        // A clock of 0 is a clock with no time left.
        {"wtime 0 btime 0", limits_with([](SearchLimits& l) { l.clock_given = true; }), false},
        {"unknown depth 4 ponderx", limits_with([](SearchLimits& l) { l.depth = 4; }), false},
        // A failed number is 0 and ends the parsing.
        {"depth 7 nodes x depth 9 ponder", limits_with([](SearchLimits& l) { l.depth = 7; }), false},
        // A number beyond 64 bits saturates, so a limit given stays a limit.
        {"wtime 99999999999999999999 btime -99999999999999999999", limits_with([](SearchLimits& l) {
             l.time[White] = ClockLimit, l.time[Black] = -ClockLimit, l.clock_given = true;
         }),
         false},
        {"depth 99999999999999999999 nodes 99999999999999999999",
         limits_with([](SearchLimits& l) { l.depth = MaxPly, l.nodes = INT64_MAX; }), false},
        // A limit is at least 1: a negative or zero one would mean no limit.
        {"nodes -1 depth -99999999999999999999 movetime -5 mate 0 perft -2",
         limits_with([](SearchLimits& l) { l.nodes = 1, l.depth = 1, l.move_time = 1, l.mate = 1, l.perft = 1; }),
         false},
        {"depth 0 nodes 0 movetime 0", limits_with([](SearchLimits& l) { l.depth = 1, l.nodes = 1, l.move_time = 1; }),
         false},
        // A number followed by other text counts by its whole-number part.
        {"depth 5.5 nodes +7 movetime 3x",
         limits_with([](SearchLimits& l) { l.depth = 5, l.nodes = 7, l.move_time = 3; }), false},
        {"depth - nodes 5", limits_with([](SearchLimits&) {}), false},
        {"depth", limits_with([](SearchLimits&) {}), false},
        // Clock values to +-2^40 ms, so the time formulas cannot overflow.
        {"wtime 4000000000000000 btime -4000000000000000 winc 4000000000000000 movetime 4000000000000000",
         limits_with([](SearchLimits& l) {
             l.time[White] = ClockLimit, l.time[Black] = -ClockLimit, l.increment[White] = ClockLimit;
             l.move_time = ClockLimit, l.clock_given = true;
         }),
         false},
        // Counts to [0, MaxPly]: 2 x mate cannot overflow, a negative movestogo is sudden death.
        {"mate 2000000000 depth 3000000000 movestogo -5 perft 100000",
         limits_with([](SearchLimits& l) { l.mate = MaxPly, l.depth = MaxPly, l.moves_to_go = 0, l.perft = MaxPly; }),
         false},
    };
    for (const GoCase& c : cases) {
        SCOPED_TRACE(c.words);
        const auto [limits, ponder, answers] = parse_go_words(c.words);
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
        EXPECT_EQ(limits.clock_given, c.expected.clock_given);
        EXPECT_TRUE(limits.search_moves.empty());
        EXPECT_EQ(ponder, c.ponder);
    }
}

// The list of moves ends at the first word that is no move text, which is read
// as a word of "go" again; illegal moves are left out and answered.
TEST(GoParser, SearchMovesEndAtTheFirstWordThatIsNoMove) {
    const Move e2e4 = encode_move(E2, E4), g1f3 = encode_move(G1, F3), a2a3 = encode_move(A2, A3);
    struct Case {
        const char* words;
        std::vector<Move> moves;
        int depth;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"searchmoves a2a3 depth 3", {a2a3}, 3, {}},
        {"depth 3 searchmoves e2e4 xyz g1f3 depth 9", {e2e4}, 9, {"info string Unknown words ignored by go: xyz g1f3"}},
        {"searchmoves e2e4 E2E4 searchmoves g1f3", {e2e4, g1f3}, 0, {"info string Unknown words ignored by go: E2E4"}},
        {"searchmoves e2e4 e2e5 g1f3 depth 2", {e2e4, g1f3}, 2, {"info string Illegal searchmoves ignored: e2e5"}},
        // Naming only illegal moves searches every legal move, not none.
        {"depth 4 searchmoves e2e5 a1a8",
         {},
         4,
         {"info string Illegal searchmoves ignored: e2e5 a1a8",
          "info string No legal move in searchmoves: every legal move is searched"}},
        {"searchmoves 0000 e7e8q",
         {},
         0,
         {"info string Illegal searchmoves ignored: 0000 e7e8q",
          "info string No legal move in searchmoves: every legal move is searched"}},
        {"searchmoves", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const auto [limits, ponder, answers] = parse_go_words(c.words);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(limits.search_moves, c.moves);
        EXPECT_EQ(limits.depth, c.depth);
    }
}

// Unknown words and unreadable numbers are answered, not taken silently as "no
// limit"; the reading itself is unchanged (an unreadable number ends it).
TEST(GoParser, AnswersWordsItCannotRead) {
    struct Case {
        const char* words;
        int depth;
        std::int64_t move_time;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"depth 3 movetime 50", 3, 50, {}},
        {"dpeth 5", 0, 0, {"info string Unknown words ignored by go: dpeth 5"}},
        {"depth abc", 0, 0, {"info string Unreadable number after depth: abc"}},
        {"depth", 0, 0, {"info string No number after depth"}},
        {"movetime 50 depth x infinite wtime 7",
         0,
         50,
         {"info string Unreadable number after depth: x; ignored: infinite wtime 7"}},
        {"fast depth 2 movetime",
         2,
         0,
         {"info string Unknown words ignored by go: fast", "info string No number after movetime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const auto [limits, ponder, answers] = parse_go_words(c.words);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(limits.depth, c.depth);
        EXPECT_EQ(limits.move_time, c.move_time);
        EXPECT_FALSE(limits.infinite);
        EXPECT_FALSE(limits.clock_given);
    }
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
        Options.at(name).change_handler = {};
}

}  // namespace
}  // namespace Varnok

namespace Varnok {
namespace {

// Every thread searches its own copy of the loop's position, whose record
// still links to the game (here: the start position repeated after 4 plies),
// over the same root lines (the search sorts them by score).
TEST(SearchLaunch, EveryThreadGetsTheGameAndTheRootLines) {
    thread_group.set_count(3);
    {
        CommandLoop loop;
        loop.execute("position startpos moves g1f3 g8f6 f3g1 f6g8");
        testing::internal::CaptureStdout();
        loop.execute("go depth 1 searchmoves g1f3 e2e5 e2e4");
        thread_group.wait_for_search_to_end();
        testing::internal::GetCapturedStdout();

        for (Thread* thread : thread_group) {
            SCOPED_TRACE(thread->index);
            EXPECT_EQ(thread->root_position.owner_thread(), thread);
            EXPECT_EQ(thread->root_position.to_fen(), loop.position().to_fen());
            EXPECT_EQ(thread->root_position.state(), &thread->root_state);
            EXPECT_EQ(thread->root_state.repetition_distance, 4);
            ASSERT_EQ(thread->root_lines.size(), 2u);
            std::vector<Move> moves{thread->root_lines[0].line[0], thread->root_lines[1].line[0]};
            std::sort(moves.begin(), moves.end());
            EXPECT_EQ(moves, (std::vector<Move>{encode_move(G1, F3), encode_move(E2, E4)}));  // sorted by code
        }
    }
    thread_group.set_count(0);
}

}  // namespace
}  // namespace Varnok
