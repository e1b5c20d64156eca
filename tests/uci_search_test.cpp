// The "go" command end to end through the UCI protocol: limits, holding a
// result while pondering or searching infinitely, commands that arrive during
// a search, the shape of every "info" and "bestmove" line. Its parser and the
// launch of a search are in go_command_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "options.h"
#include "output.h"
#include "position.h"
#include "thread.h"
#include "uci.h"
#include "support/engine_process.h"

namespace Varnok::Test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Stricter than the engine's is_move_word, which reads upper-case promotions
// too: what the engine writes must be lower case.
bool is_move_text(const std::string& word) {
    return is_move_word(word) && (word.size() != 5 || std::string_view("nbrq").find(word[4]) != std::string_view::npos);
}

bool is_integer(const std::string& word) {
    std::size_t start = word.size() > 1 && word[0] == '-' ? 1 : 0;
    return start < word.size() && std::all_of(word.begin() + std::ptrdiff_t(start), word.end(), ::isdigit);
}

// Whether the line is an "info" line a UCI interface can parse: known fields,
// each with its arguments.
testing::AssertionResult is_uci_info(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "info")
        return testing::AssertionFailure() << "not an info line: " << line;
    auto fail = [&](const std::string& why) { return testing::AssertionFailure() << why << " in: " << line; };
    auto integer = [&] { return in >> word && is_integer(word); };
    auto optional_bound = [&] {
        if (in.peek() == ' ') {
            std::streampos at = in.tellg();
            if (in >> word && word != "lowerbound" && word != "upperbound")
                in.seekg(at);
        }
    };
    while (in >> word) {
        if (word == "depth" || word == "seldepth" || word == "multipv" || word == "nodes" || word == "nps"
            || word == "hashfull" || word == "tbhits" || word == "time" || word == "currmovenumber") {
            if (!integer())
                return fail("bad number after " + word);
        } else if (word == "score") {
            if (!(in >> word) || (word != "cp" && word != "mate") || !integer())
                return fail("bad score");
            optional_bound();
        } else if (word == "wdl") {
            if (!integer() || !integer() || !integer())
                return fail("bad wdl");
            // The engine writes the score's bound after its win/draw/loss triple.
            optional_bound();
        } else if (word == "currmove") {
            if (!(in >> word) || !is_move_text(word))
                return fail("bad currmove");
        } else if (word == "pv") {
            int moves = 0;
            while (in >> word) {
                if (!is_move_text(word))
                    return fail("bad pv move " + word);
                ++moves;
            }
            if (moves == 0)
                return fail("empty pv");
        } else if (word == "string") {
            return testing::AssertionSuccess();
        } else
            return fail("unknown field " + word);
    }
    return testing::AssertionSuccess();
}

// The texts of the legal moves after playing moves (texts) from fen.
Lines legal_move_texts(std::string_view fen, const Lines& moves = {}) {
    std::deque<PlyState> states(1);
    Position pos;
    pos.set_from_fen(std::string(fen), false, &states.back(), nullptr);
    for (const std::string& text : moves) {
        Move played = NoMove;
        for (Move m : LegalMoves(pos))
            if (format_move(m, false) == text)
                played = m;
        if (played == NoMove)
            return {};
        states.emplace_back();
        pos.make_move(played, states.back());
    }
    Lines texts;
    for (Move m : LegalMoves(pos))
        texts.push_back(format_move(m, false));
    return texts;
}

// Checks "bestmove <m> [ponder <p>]": m legal in the position, p legal after m.
void expect_legal_bestmove(const std::string& line, std::string_view fen, const Lines& moves = {}) {
    std::istringstream in(line);
    std::string word, best, ponder;
    in >> word >> best;
    ASSERT_EQ(word, "bestmove") << line;
    Lines legal = legal_move_texts(fen, moves);
    ASSERT_NE(std::find(legal.begin(), legal.end(), best), legal.end()) << line;
    if (in >> word) {
        ASSERT_EQ(word, "ponder") << line;
        ASSERT_TRUE(in >> ponder) << line;
        Lines after = moves;
        after.push_back(best);
        Lines replies = legal_move_texts(fen, after);
        EXPECT_NE(std::find(replies.begin(), replies.end(), ponder), replies.end()) << line;
        EXPECT_FALSE(in >> word) << line;
    }
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

class UciSearch : public testing::Test {
protected:
    void SetUp() override { engine.send("setoption name Hash value 4"); }

    // Every info line the engine wrote in this test parses as UCI.
    void TearDown() override {
        for (const std::string& line : engine.lines()) {
            if (starts_with(line, "info")) {
                EXPECT_TRUE(is_uci_info(line));
            }
        }
    }

    std::string bestmove(std::chrono::milliseconds timeout = 20s) {
        auto line = engine.wait_for_prefix("bestmove ", timeout);
        return line ? *line : std::string("no bestmove");
    }

    // Lines written after the given index, up to now.
    Lines lines_from(std::size_t first) const {
        return Lines(engine.lines().begin() + std::ptrdiff_t(first), engine.lines().end());
    }

    std::size_t count_prefix(std::string_view prefix) const {
        return std::size_t(std::count_if(engine.lines().begin(), engine.lines().end(),
                                         [&](const std::string& l) { return starts_with(l, prefix); }));
    }

    // The value of a numeric field of the last info line that carries a pv.
    std::int64_t last_pv_field(std::string_view field) const {
        for (auto it = engine.lines().rbegin(); it != engine.lines().rend(); ++it) {
            if (!starts_with(*it, "info") || it->find(" pv ") == std::string::npos)
                continue;
            std::istringstream in(*it);
            std::string word;
            while (in >> word)
                if (word == field && in >> word)
                    return std::stoll(word);
        }
        return -1;
    }

    EngineProcess engine;
};

TEST_F(UciSearch, DepthLimitEndsAfterThatIteration) {
    engine.send("position startpos");
    engine.send("go depth 6");
    expect_legal_bestmove(bestmove(), StartPosition);
    EXPECT_EQ(last_pv_field("depth"), 6);
}

TEST_F(UciSearch, NodeLimitStopsJustPastIt) {
    engine.send("position startpos moves d2d4 d7d5");
    engine.send("go nodes 30000");
    expect_legal_bestmove(bestmove(), StartPosition, {"d2d4", "d7d5"});
    std::int64_t nodes = last_pv_field("nodes");
    EXPECT_GE(nodes, 30000);
    EXPECT_LT(nodes, 31000);  // polled every 29 nodes
}

// The move comes once the time is used, not before; the margin above it is what
// a loaded two-core machine needs to schedule the engine, no more.
TEST_F(UciSearch, MoveTimeEndsTheSearch) {
    engine.send("position startpos");
    engine.ask("isready");
    const auto start = std::chrono::steady_clock::now();
    engine.send("go movetime 200");
    expect_legal_bestmove(bestmove(), StartPosition);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 199ms);  // the engine's clock counts whole milliseconds
    EXPECT_LT(took, 1500ms);
}

// With no time left the engine still plays a searched move: here the only mate
// in one, which is not the first move generated.
TEST_F(UciSearch, NoTimeLeftStillFinishesTheFirstIteration) {
    // A clock given as 0 is a clock too: the move comes at once, not on "stop".
    for (const char* go : {"go wtime 1 btime 1000 winc 10 binc 10", "go movetime 1", "go wtime 0 btime 0"}) {
        SCOPED_TRACE(go);
        engine.send("position fen 6k1/5ppp/8/8/8/8/q4PPP/1R4K1 w - - 0 1");
        engine.send(go);
        EXPECT_EQ(bestmove().substr(0, 13), "bestmove b1b8");
    }
}

// Both held searches keep their result until the interface answers.
struct HeldCase {
    const char* go;
    const char* release;
};

TEST_F(UciSearch, HeldSearchPrintsBestmoveOnlyAfterTheRelease) {
    const HeldCase cases[] = {
        {"go infinite", "stop"},
        {"go infinite depth 2", "stop"},  // ends by itself, then waits
        {"go ponder depth 2", "ponderhit"},
        {"go ponder depth 2", "stop"},
        {"go ponder wtime 60000 btime 60000", "stop"},
    };
    engine.send("position startpos moves e2e4");
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.go);
        std::size_t before = count_prefix("bestmove");
        engine.send(c.go);
        ASSERT_TRUE(engine.wait_for_prefix("info depth 2 ", 20s));
        Lines answer = engine.ask("isready");  // answered while the search runs or holds
        EXPECT_EQ(count_prefix("bestmove"), before);
        engine.send(c.release);
        expect_legal_bestmove(bestmove(), StartPosition, {"e2e4"});
    }
}

TEST_F(UciSearch, PonderhitTurnsPonderingIntoATimedSearch) {
    engine.send("setoption name nodestime value 1");  // the clock counts nodes: no wall-clock dependence
    engine.send("position startpos");
    engine.send("go ponder wtime 20000 btime 20000");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 1 ", 20s));
    engine.send("ponderhit");
    expect_legal_bestmove(bestmove(), StartPosition);
}

TEST_F(UciSearch, MateLimitStopsAtTheMate) {
    // Rh8 mates at once.
    const std::string fen = "k7/8/1K6/8/8/8/8/7R w - - 0 1";
    engine.send("position fen " + fen);
    engine.send("go mate 1");
    EXPECT_EQ(bestmove(), "bestmove h1h8");
    EXPECT_TRUE(std::any_of(engine.lines().begin(), engine.lines().end(),
                            [](const std::string& l) { return l.find(" score mate 1 ") != std::string::npos; }));
}

TEST_F(UciSearch, SearchMovesRestrictTheRoot) {
    struct Case {
        const char* go;
        Lines moves;  // empty: any legal move
    };
    const Case cases[] = {
        {"go depth 4 searchmoves a2a3", {"a2a3"}},
        {"go depth 4 searchmoves h2h4 g1h3", {"h2h4", "g1h3"}},
        {"go depth 4 searchmoves e2e4 xyz", {"e2e4"}},  // the list ends at a word that is no move
        {"go searchmoves a2a3 depth 3", {"a2a3"}},      // and the words after it are limits again
        // Only illegal moves named: every legal move is searched.
        {"go depth 4 searchmoves e2e5 a1a8", {}},
        {"go depth 4 searchmoves 0000", {}},
    };
    engine.send("position startpos");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.go);
        engine.send(c.go);
        const std::string line = bestmove();
        expect_legal_bestmove(line, StartPosition);
        // The move only: a ponder move may follow.
        std::istringstream in(line);
        std::string word, move;
        in >> word >> move;
        if (!c.moves.empty()) {
            EXPECT_NE(std::find(c.moves.begin(), c.moves.end(), move), c.moves.end()) << move;
        }
    }
    EXPECT_EQ(count_prefix("info depth 0 "), 0u);
    EXPECT_EQ(count_prefix("info string Illegal searchmoves ignored: e2e5 a1a8"), 1u);
    EXPECT_EQ(count_prefix("info string No legal move in searchmoves: every legal move is searched"), 2u);
}

TEST_F(UciSearch, MultiPvIsCappedByTheLegalMoves) {
    const std::string fen = "4k3/8/8/8/8/7P/1r6/K7 w - - 0 1";
    ASSERT_EQ(legal_move_texts(fen).size(), 2u);
    engine.send("setoption name MultiPV value 3");
    engine.send("position fen " + fen);
    engine.send("go depth 5");
    expect_legal_bestmove(bestmove(), fen);
    EXPECT_GT(count_prefix("info depth 5 seldepth"), 0u);
    auto has = [&](std::string_view field) {
        return std::any_of(engine.lines().begin(), engine.lines().end(),
                           [&](const std::string& l) { return l.find(field) != std::string::npos; });
    };
    EXPECT_TRUE(has(" multipv 1 "));
    EXPECT_TRUE(has(" multipv 2 "));
    EXPECT_FALSE(has(" multipv 3 "));
}

TEST_F(UciSearch, RootWithoutLegalMoves) {
    struct Case {
        const char* fen;
        const char* info;
    };
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "info depth 0 score mate 0"},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        ASSERT_TRUE(legal_move_texts(c.fen).empty());
        engine.send(std::string("position fen ") + c.fen);
        std::size_t first = engine.lines().size();
        engine.send("go depth 5");
        EXPECT_EQ(bestmove(), "bestmove (none)");
        Lines written;
        for (const std::string& line : lines_from(first))
            if (!starts_with(line, "info string"))
                written.push_back(line);
        EXPECT_EQ(written, (Lines{c.info, "bestmove (none)"}));
    }
}

TEST_F(UciSearch, SecondGoWithoutPositionSearchesTheSamePosition) {
    engine.send("position startpos moves e2e4 c7c5 g1f3");
    for (int i = 0; i < 2; ++i) {
        engine.send("go depth 4");
        expect_legal_bestmove(bestmove(), StartPosition, {"e2e4", "c7c5", "g1f3"});
    }
}

TEST_F(UciSearch, QuitDuringASearchStillPrintsBestmove) {
    engine.send("position startpos");
    engine.send("go infinite");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 2 ", 20s));
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(20s), 0);
    ASSERT_EQ(count_prefix("bestmove"), 1u);
}

// A "go" during a long search stops it (its bestmove first) instead of
// waiting for it, so "isready" is answered and the new search runs.
TEST_F(UciSearch, GoDuringASearchStopsItAndStartsTheNewOne) {
    engine.send("position startpos");
    engine.send("go depth 60");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 2 ", 20s));
    engine.send("position startpos moves e2e4");
    engine.send("go depth 3");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for_line("readyok"));
    if (count_prefix("bestmove ") < 2)
        engine.wait_for_prefix("bestmove ");
    Lines moves;
    for (const std::string& l : engine.lines())
        if (starts_with(l, "bestmove "))
            moves.push_back(l);
    ASSERT_EQ(moves.size(), 2u);
    expect_legal_bestmove(moves[0], StartPosition);
    expect_legal_bestmove(moves[1], StartPosition, {"e2e4"});
    EXPECT_EQ(last_pv_field("depth"), 3);
}

TEST_F(UciSearch, EndOfInputDuringPonderingActsAsQuit) {
    engine.send("position startpos");
    engine.send("go ponder wtime 60000 btime 60000");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 1 ", 20s));
    engine.close_input();
    EXPECT_EQ(engine.wait_exit(20s), 0);
    ASSERT_EQ(count_prefix("bestmove"), 1u);
}

TEST_F(UciSearch, ThreadAndHashChangesBetweenSearches) {
    const char* settings[] = {"Threads value 3", "Hash value 8", "Threads value 1", "Threads value 2", "Hash value 1"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        engine.send(std::string("setoption name ") + setting);
        // Moves made on the command loop's position count nodes of its owner
        // thread, which must be the new main thread.
        engine.send("position startpos moves e2e4 e7e5 g1f3");
        // A depth limit reports the main thread; a node limit lets the threads vote.
        for (const char* go : {"go depth 6", "go nodes 20000"}) {
            engine.send(go);
            expect_legal_bestmove(bestmove(), StartPosition, {"e2e4", "e7e5", "g1f3"});
        }
        engine.send("ucinewgame");
    }
}

// The chosen move comes from one of several principal variations (the info
// lines show only "MultiPV" of them), and with one legal move it is that move.
TEST_F(UciSearch, WeakerPlayPicksALegalMove) {
    engine.send("setoption name Skill Level value 0");
    engine.send("position startpos");
    engine.send("go depth 4");
    expect_legal_bestmove(bestmove(), StartPosition);

    const std::string single = "4k3/8/8/8/8/8/1r6/K7 w - - 0 1";  // Kxb2 only
    ASSERT_EQ(legal_move_texts(single), (Lines{"a1b2"}));
    engine.send("position fen " + single);
    engine.send("go depth 4");
    std::istringstream line(bestmove());
    std::string word, move;
    line >> word >> move;
    EXPECT_EQ(move, "a1b2");
}

// A command that must wait for the search ends a held one instead of waiting
// for a "stop" that nobody can read meanwhile.
TEST_F(UciSearch, WaitingCommandsEndAHeldSearch) {
    // Searches that only "stop" can end: a "go" without limits too, also after "ponderhit".
    const std::vector<Lines> held = {
        {"go infinite"}, {"go ponder wtime 60000 btime 60000"}, {"go"}, {"go ponder"}, {"go ponder", "ponderhit"}};
    const char* waiting[] = {"go depth 1",
                             "ucinewgame",
                             "setoption name Hash value 2",
                             "setoption name Threads value 2",
                             "setoption name Clear Hash",
                             "setoption name SyzygyPath value <empty>",
                             "eval"};
    engine.send("position startpos");
    std::size_t gos = 0;
    for (const Lines& go : held)
        for (const char* command : waiting) {
            SCOPED_TRACE(go.back() + " then " + command);
            for (const std::string& line : go)
                engine.send(line);
            ++gos;
            engine.send(command);
            gos += starts_with(command, "go ");
            ASSERT_NO_THROW(engine.ask("isready"));
            EXPECT_GE(count_prefix("bestmove"), gos - starts_with(command, "go "));
        }
    engine.send("stop");
    if (count_prefix("bestmove") < gos)
        engine.wait_for([&](const std::string&) { return count_prefix("bestmove") == gos; }, 20s);
    EXPECT_EQ(count_prefix("bestmove"), gos);
}

// A plain value is taken while the search runs on, and used by the next "go";
// an option whose handler replaces what the search uses stops it first.
TEST_F(UciSearch, PlainOptionsLeaveTheSearchRunning) {
    engine.send("position startpos");
    engine.send("go infinite");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 1 "));
    engine.send("setoption name MultiPV value 3");
    engine.send("setoption name UCI_ShowWDL value true");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for_line("readyok"));
    EXPECT_EQ(count_prefix("bestmove"), 0u);
    const std::size_t running = engine.lines().size();
    engine.send("stop");
    expect_legal_bestmove(bestmove(), StartPosition);
    // The running search kept the values it started with.
    for (const std::string& line : lines_from(running))
        EXPECT_EQ(line.find(" multipv 2 "), std::string::npos) << line;

    const std::size_t next = engine.lines().size();
    engine.send("go depth 3");
    expect_legal_bestmove(bestmove(), StartPosition);
    const Lines written = lines_from(next);
    EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](const std::string& l) {
        return starts_with(l, "info depth 3 ") && l.find(" multipv 3 ") != std::string::npos
               && l.find(" wdl ") != std::string::npos;
    }));

    engine.send("go infinite");
    ASSERT_TRUE(engine.wait_for_prefix("info depth 1 "));
    const std::size_t before = count_prefix("bestmove");
    engine.send("setoption name Hash value 32");
    engine.send("isready");
    ASSERT_TRUE(engine.wait_for_line("readyok"));
    EXPECT_EQ(count_prefix("bestmove"), before + 1);
}

TEST_F(UciSearch, PerftCountsInsteadOfSearching) {
    engine.send("position startpos");
    engine.send("go perft 2");
    ASSERT_TRUE(engine.wait_for_line("Nodes searched: 400"));
    engine.ask("isready");
    Lines written = lines_from(0);
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [](const std::string& l) { return l.size() > 6 && l.substr(4, 2) == ": "; }),
              20);
    EXPECT_EQ(count_prefix("bestmove"), 0u);
}

// A perft that would run for minutes: "stop" ends it with the moves counted in
// full, their total and a line that says so; "quit" ends the process.
TEST_F(UciSearch, PerftEndsOnStopAndOnQuit) {
    engine.send("position startpos");
    engine.send("go perft 8");
    engine.send("stop");
    const auto total = engine.wait_for_prefix("Nodes searched: ");
    ASSERT_TRUE(total);
    std::uint64_t sum = 0;
    std::size_t counted = 0;
    for (const std::string& l : engine.lines())
        if (l.size() > 6 && l.substr(4, 2) == ": ")
            sum += std::stoull(l.substr(6)), ++counted;
    EXPECT_EQ(*total, "Nodes searched: " + std::to_string(sum));
    EXPECT_EQ(count_prefix("info string perft stopped after " + std::to_string(counted)
                           + " of 20 moves: the total counts those only"),
              1u);
    EXPECT_EQ(count_prefix("bestmove"), 0u);

    engine.send("go perft 8");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

// With "nodestime" the clock counts nodes, so the time limit is deterministic.
TEST_F(UciSearch, NodesAsTimeStopsByTheNodeBudget) {
    engine.send("setoption name nodestime value 1");
    engine.send("position startpos");
    engine.send("go wtime 10000 btime 10000");
    expect_legal_bestmove(bestmove(), StartPosition);
    std::int64_t nodes = last_pv_field("nodes");
    // 10000 nodes on the clock: an optimum of about 150 and a maximum of about 600.
    EXPECT_GT(nodes, 100);
    EXPECT_LT(nodes, 2000);
}

TEST_F(UciSearch, DepthSearchDoesNotSpendTheNodeBudget) {
    engine.send("setoption name nodestime value 1");
    engine.send("position startpos");
    engine.send("go depth 5");  // no clock: nodes as time is off
    expect_legal_bestmove(bestmove(), StartPosition);
    engine.send("go wtime 10000 btime 10000");
    expect_legal_bestmove(bestmove(), StartPosition);
    EXPECT_GT(last_pv_field("nodes"), 100);  // the budget is still the full clock
}

// Arguments run as one command; shutting down then waits for the search, and
// stops one that would otherwise wait for a "stop" forever.
TEST(CommandLineSearch, GoFromArgumentsPrintsBestmoveAndExits) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"go", "depth", "3"}, {"go", "infinite"}, {"go", "ponder"}}) {
        SCOPED_TRACE(arguments.back());
        const EngineRun run = run_engine({}, EngineProcess::Launch::with_arguments(arguments));
        EXPECT_EQ(run.exit_status, 0);
        ASSERT_FALSE(run.lines.empty());
        expect_legal_bestmove(run.lines.back(), StartPosition);
    }
}

// Hundreds of commands in random order, blocking ones right after held
// searches included: no deadlock, no crash, one bestmove per go.
TEST(UciStress, RandomCommandOrderNeverDeadlocks) {
    const char* commands[] = {
        "go depth 2",
        "go nodes 500",
        "go movetime 5",
        "go infinite",
        "go ponder depth 1",
        "go",
        "go ponder",
        "go ponder wtime 100 btime 100",
        "go wtime 50 btime 50 winc 1 binc 1",
        "stop",
        "stop",
        "ponderhit",
        "ponderhit",
        "isready",
        "ucinewgame",
        "setoption name Hash value 1",
        "setoption name Hash value 2",
        "setoption name Threads value 1",
        "setoption name Threads value 3",
        "setoption name MultiPV value 2",
        "setoption name MultiPV value 1",
        "setoption name Clear Hash",
        "position startpos",
        "position startpos moves e2e4 e7e5",
        "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
        "go depth 3 searchmoves xyz",
    };
    EngineProcess engine;
    std::mt19937 rng(20261220);
    std::size_t gos = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string command = commands[rng() % std::size(commands)];
        gos += command == "go" || starts_with(command, "go ");
        ASSERT_TRUE(engine.send(command)) << "engine gone after " << i << " commands";
    }
    engine.send("stop");
    ASSERT_NO_THROW(engine.ask("isready", 60s));
    engine.send("stop");
    auto bestmoves = [&] {
        return std::size_t(std::count_if(engine.lines().begin(), engine.lines().end(),
                                         [](const std::string& l) { return starts_with(l, "bestmove"); }));
    };
    if (bestmoves() < gos)
        engine.wait_for([&](const std::string&) { return bestmoves() == gos; }, 30s);
    EXPECT_EQ(bestmoves(), gos);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(20s), 0);
}

}  // namespace
}  // namespace Varnok::Test
