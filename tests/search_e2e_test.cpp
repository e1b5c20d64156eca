/*
 * Drives the engine through UCI commands and judges whole searches by the text it prints. Each
 * test has its own engine from the fixture, sets options where it needs them, and then calls
 * search(), which sends a position and a go command, waits for the bestmove line and condenses the
 * output into a SearchResult. The engine's list of lines keeps growing over a test, so search()
 * looks only at what came after its own start. Reported variations are replayed on a local
 * Position to prove them legal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "output.h"
#include "position.h"
#include "support/engine_process.h"

namespace Varnok {
namespace {

using Test::EngineProcess;

// ---------------------------------------------------------------- whole searches

struct SearchResult {
    // Stays empty when no bestmove line arrives in time.
    std::string best_move;
    std::string last_score;                // the score words of the last "info ... score" line
    std::vector<std::string> final_lines;  // the info lines of the last depth reported
};

// Turns "info depth 6 score mate 1 nodes 900" into "mate 1". Words after the number are dropped,
// and a line without a score gives an empty string.
std::string score_of(const std::string& line) {
    std::istringstream in(line);
    std::string w, kind, n;
    while (in >> w)
        if (w == "score") {
            in >> kind >> n;
            return kind + " " + n;
        }
    return "";
}

// Returns the word after the first whole word equal to name, so "pv" does not match "multipv" and
// yields just the first move of the variation. A missing name, or one with nothing after it, gives
// an empty string.
std::string field(const std::string& line, const std::string& name) {
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        if (w == name && in >> w)
            return w;
    return "";
}

SearchResult search(EngineProcess& engine, const std::string& position, const std::string& go) {
    // Taken before anything is sent, so lines of earlier searches on the same engine stay out of
    // the result.
    const std::size_t start = engine.lines().size();
    engine.send(position);
    engine.send(go);
    const std::optional<std::string> best = engine.wait_for_prefix("bestmove", std::chrono::seconds(60));
    SearchResult r;
    if (!best)
        return r;
    // The line reads "bestmove a1a8 ...": the first word is dropped and the second is the move.
    std::istringstream in(*best);
    std::string word;
    in >> word >> r.best_move;
    const auto& all = engine.lines();
    std::string last_depth;
    for (std::size_t i = start; i < all.size(); ++i) {
        const std::string& l = all[i];
        // Info lines without a score say nothing about a finished line of play and would disturb
        // the grouping by depth.
        if (l.rfind("info", 0) != 0 || l.find(" score ") == std::string::npos)
            continue;
        r.last_score = score_of(l);
        const std::string d = field(l, "depth");
        // Lines of one depth are gathered together, one per variation under MultiPV, and the first
        // line of another depth discards them. Scored lines repeated at the same depth add up, so
        // the tests that count final_lines rely on one line per variation.
        if (d != last_depth)
            r.final_lines.clear();
        last_depth = d;
        r.final_lines.push_back(l);
    }
    return r;
}

class SearchEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test body be skipped, so no search is sent to an engine
    // that never answered the handshake.
    void SetUp() override {
        engine.send("uci");
        ASSERT_TRUE(engine.wait_for_line("uciok"));
    }
    EngineProcess engine;
};

// Mate distances count moves, not plies, from the side to move: with Black to play a8b8 is forced
// and the rook mates on h8, hence "mate -1".
TEST_F(SearchEndToEnd, FindsMatesAtTheRightDistance) {
    struct Case {
        const char* fen;
        const char* go;
        const char* score;
        const char* move;
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go depth 6", "mate 1", "a1a8"},
        {"k7/8/2K5/8/8/8/8/7R w - - 0 1", "go depth 8", "mate 2", ""},
        {"k7/8/1K6/8/8/8/8/7R b - - 0 1", "go depth 6", "mate -1", "a8b8"},
        // Scholar's mate is on the board.
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "go depth 5", "mate 1", "h5f7"},
        // A mate limit ends the search once the mate is proven.
        {"k7/8/2K5/8/8/8/8/7R w - - 0 1", "go mate 2", "mate 2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const SearchResult r = search(engine, std::string("position fen ") + c.fen, c.go);
        EXPECT_EQ(r.last_score, c.score);
        // An empty move leaves the choice open: in the mate in two both Kb6 and Kc7 work, so
        // either may be reported.
        if (*c.move) {
            EXPECT_EQ(r.best_move, c.move);
        }
    }
}

// The fifty-move rule against mates: a mate given on the hundredth ply still
// counts, one that would come a ply later is a draw.
TEST_F(SearchEndToEnd, FiftyMoveRuleCutsOffLateMates) {
    struct Case {
        const char* fen;
        const char* go;
        const char* score;
    };
    // A mate in two takes three plies. From a clock of 97 the mating move is ply 100 and counts;
    // from 98 the clock reaches 100 one ply before the mate, so the score is a draw.
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 1", "go depth 6", "mate 1"},
        {"k7/8/2K5/8/8/8/8/7R w - - 97 1", "go depth 8", "mate 2"},
        {"k7/8/2K5/8/8/8/8/7R w - - 98 1", "go depth 8", "cp 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        // The last two positions differ only in the halfmove clock, so each case starts as a new
        // game to keep results of one from answering for the other.
        engine.send("ucinewgame");
        EXPECT_EQ(search(engine, std::string("position fen ") + c.fen, c.go).last_score, c.score);
    }
}

TEST_F(SearchEndToEnd, StalemateInTheTreeIsADraw) {
    // Qb6 stalemates; scored as anything but a draw it would look like a mate.
    const SearchResult r = search(engine, "position fen k7/8/2Q5/8/8/8/8/K7 w - - 0 1", "go depth 6");
    // An empty move would also differ from c6b6, so the second check is what catches a search that
    // gave no answer.
    EXPECT_NE(r.best_move, "c6b6");
    EXPECT_NE(r.best_move, "");
    // Here the root itself is stalemate: Black is not in check and the queen covers g8, g7 and h7.
    // The engine must still answer, with "(none)" and a drawn score.
    const SearchResult s = search(engine, "position fen 7k/5Q2/8/6K1/8/8/8/8 b - - 0 1", "go depth 4");
    EXPECT_EQ(s.best_move, "(none)");
    EXPECT_EQ(s.last_score, "cp 0");
}

TEST_F(SearchEndToEnd, LosingSideTakesTheThirdRepetition) {
    // White is a queen up; Black's knight move back to b8 repeats the set-up
    // position for the third time.
    const SearchResult r = search(engine,
                                  "position fen 1n2k3/8/8/8/8/8/8/QN2K3 w - - 0 1 moves b1c3 b8c6 c3b1 c6b8 b1c3 "
                                  "b8c6 c3b1",
                                  "go depth 8");
    EXPECT_EQ(r.best_move, "c6b8");
    EXPECT_EQ(r.last_score, "cp 0");
}

TEST_F(SearchEndToEnd, MultiPvReportsDistinctLinesBestFirst) {
    engine.send("setoption name MultiPV value 3");
    const SearchResult r = search(engine, "position startpos", "go depth 7");
    // Fatal, because the comparisons below index three first moves.
    ASSERT_EQ(r.final_lines.size(), 3u);
    std::vector<std::string> firsts;
    // Far above a centipawn score, so the first line passes the order check.
    int previous = 1 << 30;
    for (std::size_t i = 0; i < r.final_lines.size(); ++i) {
        const std::string& l = r.final_lines[i];
        EXPECT_EQ(field(l, "multipv"), std::to_string(i + 1));
        // Needs a centipawn score: with a mate score the field would be empty and stoi would
        // throw.
        const int cp = std::stoi(field(l, "cp"));
        EXPECT_LE(cp, previous);
        previous = cp;
        firsts.push_back(field(l, "pv"));
    }
    EXPECT_NE(firsts[0], firsts[1]);
    EXPECT_NE(firsts[1], firsts[2]);
    EXPECT_NE(firsts[0], firsts[2]);
    EXPECT_EQ(r.best_move, firsts[0]);

    // Only two legal moves: two lines.
    const SearchResult two = search(engine, "position fen 7k/8/8/8/8/6pp/1r5P/K7 w - - 0 1", "go depth 5");
    // MultiPV is still 3, but only h2g3 and a1b2 are legal, so the number of root moves caps the
    // lines.
    EXPECT_EQ(two.final_lines.size(), 2u);
}

TEST_F(SearchEndToEnd, SearchMovesRestrictTheRoot) {
    const SearchResult r = search(engine, "position startpos", "go depth 6 searchmoves a2a3 h2h3");
    EXPECT_TRUE(r.best_move == "a2a3" || r.best_move == "h2h3") << r.best_move;
    // Even a losing move is played when it is the only one allowed.
    const SearchResult q = search(engine, "position fen k7/8/2K5/8/8/8/8/7R w - - 0 1", "go depth 5 searchmoves h1h8");
    // Left free, the search would mate in two with a king move, so h1h8 can only come from the
    // restriction.
    EXPECT_EQ(q.best_move, "h1h8");
}

TEST_F(SearchEndToEnd, DepthLimitEndsAfterThatIteration) {
    for (int depth : {1, 5, 9}) {
        const SearchResult r = search(engine, "position startpos moves d2d4 g8f6", "go depth " + std::to_string(depth));
        // Taking back() of an empty vector is undefined, so a search without a scored line has to
        // end the test here.
        ASSERT_FALSE(r.final_lines.empty());
        EXPECT_EQ(field(r.final_lines.back(), "depth"), std::to_string(depth));
    }
}

// With nodes standing in for time the clock decisions are deterministic: with a
// single legal move the budget is 500 "ms", here 500 nodes, checked after each
// iteration.
TEST_F(SearchEndToEnd, SingleLegalMoveStopsAfterTheIterationThatPasses500) {
    engine.send("setoption name nodestime value 1000");
    const SearchResult r = search(engine, "position fen rnb1kbnr/pppp1ppp/8/4p3/7q/5P2/PPPPP1PP/RNBQKBNR w KQkq - 1 2",
                                  "go wtime 100000 btime 100000");
    EXPECT_EQ(r.best_move, "g2g3");
    std::vector<long> nodes;
    // The node counts of every iteration are needed, not just those in final_lines. Reading all
    // the engine's lines is fine because this test runs a single search.
    for (const std::string& l : engine.lines())
        if (l.rfind("info depth", 0) == 0 && l.find(" nodes ") != std::string::npos)
            nodes.push_back(std::stol(field(l, "nodes")));
    ASSERT_GE(nodes.size(), 2u);
    // The last iteration is the first to pass 500. Counts of 120, 430, 610 would pass; 430, 610,
    // 900 would fail, as the search should have ended at 610.
    EXPECT_GT(nodes.back(), 500);
    EXPECT_LE(nodes[nodes.size() - 2], 500);
}

// Every move of every reported line must be legal in turn.
bool line_is_legal(const std::string& fen, const std::string& moves, bool chess960 = false) {
    // A deque leaves existing elements in place when it grows at the end, so the state addresses
    // already handed to the position stay valid. A vector could move them.
    std::deque<PlyState> states(1);
    PlyState prior{};
    Position pos;
    pos.set_from_fen(fen, chess960, &states.back(), nullptr, &prior);
    std::istringstream in(moves);
    std::string word;
    while (in >> word) {
        Move found = NoMove;
        // The word is matched against the text of each legal move instead of being parsed, so an
        // illegal move and a malformed one fail alike. The chess960 flag must agree with the
        // engine's setting, or castling moves would not match.
        for (const ScoredMove& m : LegalMoves(pos))
            if (format_move(m.move, chess960) == word)
                found = m.move;
        if (found == NoMove)
            return false;
        // Each move gets a state of its own, created before the move is made.
        states.emplace_back();
        pos.make_move(found, states.back());
    }
    return true;
}

TEST_F(SearchEndToEnd, PrincipalVariationsAreLegalAndStartWithTheBestMove) {
    const char* const fens[] = {
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    };
    engine.send("setoption name MultiPV value 2");
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        const SearchResult r = search(engine, std::string("position fen ") + fen, "go depth 9");
        ASSERT_EQ(r.final_lines.size(), 2u);
        for (const std::string& line : r.final_lines) {
            // The blanks around "pv" keep "multipv" from matching, and 4 is the length of the
            // searched text.
            const std::string pv = line.substr(line.find(" pv ") + 4);
            EXPECT_TRUE(line_is_legal(fen, pv)) << line;
        }
        const std::string& first = r.final_lines.front();
        // Only as many characters as the best move has are compared, since the variation goes on
        // after it. The front line belongs to the best variation.
        EXPECT_EQ(first.substr(first.find(" pv ") + 4, r.best_move.size()), r.best_move);
    }
}

// Castling in Chess960 is written king-takes-rook, and the search must keep to
// the rules of the variant throughout its lines.
TEST_F(SearchEndToEnd, Chess960LinesAreLegal) {
    // The castling letters name the files of the rooks, as in DAda for the rooks on D and A.
    const char* const fens[] = {
        "rkqrbbnn/pppppppp/8/8/8/8/PPPPPPPP/RKQRBBNN w DAda - 0 1",
        "1rqbkrbn/1ppppp1p/1n6/p1N3p1/8/2P4P/PP1PPPP1/1RQBKRBN w FBfb - 0 9",
    };
    // Sent before the first position, so that castling is printed in the form line_is_legal
    // expects when its flag is true.
    engine.send("setoption name UCI_Chess960 value true");
    engine.send("setoption name MultiPV value 3");
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        const SearchResult r = search(engine, std::string("position fen ") + fen, "go depth 9");
        ASSERT_FALSE(r.final_lines.empty());
        for (const std::string& line : r.final_lines)
            EXPECT_TRUE(line_is_legal(fen, line.substr(line.find(" pv ") + 4), true)) << line;
    }
}

}  // namespace
}  // namespace Varnok
