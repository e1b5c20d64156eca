#include "search.h"

#include <gtest/gtest.h>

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

// ---------------------------------------------------------------- value conversions

TEST(TableValues, MateScoresAreStoredRelativeToTheNode) {
    struct Case { Value v; int ply; Value stored; };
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
    struct Case { Value stored; int ply, clock; Value read; };
    const Case cases[] = {
        {NoneValue, 3, 0, NoneValue},
        {MateValue - 10, 2, 89, MateValue - 12},      // 10 plies fit into 99 - 89
        {MateValue - 10, 2, 90, MateInMaxPly - 1},    // they do not fit into 9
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
    struct Row { int index, one, eight; };
    const Row rows[] = {{1, 0, 0},   {2, 16, 19},  {3, 25, 30},  {4, 31, 37},   {5, 35, 42},  {8, 45, 54},
                        {10, 50, 60}, {16, 59, 71}, {32, 74, 88}, {64, 88, 106}, {255, 118, 141}};
    init_reductions(8);
    for (const Row& r : rows) EXPECT_EQ(reduction_table_entry(r.index), r.eight) << r.index;
    init_reductions(1);
    for (const Row& r : rows) EXPECT_EQ(reduction_table_entry(r.index), r.one) << r.index;
    EXPECT_EQ(reduction_table_entry(0), 0);
}

TEST(Reductions, BaseReductionWithOneThread) {
    init_reductions(1);
    struct Case { Depth depth; int moves, not_improving, improving; };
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

    struct Case { Depth new_depth; int r, moves; Depth d; };
    const Case cases[] = {
        {10, 3, 8, 7},
        {10, 12, 8, 1},           // never below 1
        {10, -5, 8, 10},          // never deeper than the move's own depth ...
        {10, -2, 5, 11},          // ... except one ply for very promising early moves
        {10, -1, 5, 10},
        {MaxPly - 1, -3, 2, MaxPly - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.new_depth) + " " + std::to_string(c.r));
        EXPECT_EQ(reduced_depth(c.new_depth, c.r, c.moves), c.d);
    }
}

// ---------------------------------------------------------------- root lines

TEST(RootLines, SortIsStableByScoreThenPriorScore) {
    RootLines lines;
    struct Spec { int move; Value score, prior; };
    for (const Spec& s : {Spec{1, 10, 0}, Spec{2, 30, 0}, Spec{3, 10, 5}, Spec{4, -InfiniteValue, 50},
                          Spec{5, 10, 0}, Spec{6, 30, 0}}) {
        lines.emplace_back(Move(s.move));
        lines.back().score = s.score;
        lines.back().prior_score = s.prior;
    }
    sort_root_lines(lines.data(), lines.data() + lines.size());
    std::vector<int> order;
    for (const RootLine& l : lines) order.push_back(l.line[0]);
    EXPECT_EQ(order, (std::vector<int>{2, 6, 3, 1, 5, 4}));
}

TEST(RootLines, LinesCopyOnlyTheirMoves) {
    RootLine a(Move(100));
    for (int i = 0; i < 3; ++i) a.line.push_back(Move(200 + i));
    RootLine b(Move(7));
    b = a;
    EXPECT_EQ(b.line.size(), 4);
    EXPECT_EQ(b.line[3], Move(202));
    MoveLine full;
    for (int i = 0; i < MaxPly + 20; ++i) full.push_back(Move(1));
    EXPECT_EQ(full.size(), MaxPly + 1);  // capacity bounds the line, nothing overflows
}

// ---------------------------------------------------------------- whole searches

struct SearchResult {
    std::string best_move;
    std::string last_score;                 // the score words of the last "info ... score" line
    std::vector<std::string> final_lines;   // the info lines of the last depth reported
};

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

std::string field(const std::string& line, const std::string& name) {
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        if (w == name && in >> w) return w;
    return "";
}

SearchResult search(EngineProcess& engine, const std::string& position, const std::string& go) {
    const std::size_t start = engine.lines().size();
    engine.send(position);
    engine.send(go);
    const std::optional<std::string> best = engine.wait_for_prefix("bestmove", std::chrono::seconds(60));
    SearchResult r;
    if (!best) return r;
    std::istringstream in(*best);
    std::string word;
    in >> word >> r.best_move;
    const auto& all = engine.lines();
    std::string last_depth;
    for (std::size_t i = start; i < all.size(); ++i) {
        const std::string& l = all[i];
        if (l.rfind("info", 0) != 0 || l.find(" score ") == std::string::npos) continue;
        r.last_score = score_of(l);
        const std::string d = field(l, "depth");
        if (d != last_depth) r.final_lines.clear();
        last_depth = d;
        r.final_lines.push_back(l);
    }
    return r;
}

class SearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        engine.send("uci");
        ASSERT_TRUE(engine.wait_for_line("uciok"));
    }
    EngineProcess engine;
};

TEST_F(SearchEndToEnd, FindsMatesAtTheRightDistance) {
    struct Case { const char* fen; const char* go; const char* score; const char* move; };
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
        if (*c.move) {
            EXPECT_EQ(r.best_move, c.move);
        }
    }
}

TEST_F(SearchEndToEnd, StalemateInTheTreeIsADraw) {
    // Qb6 stalemates; scored as anything but a draw it would look like a mate.
    const SearchResult r = search(engine, "position fen k7/8/2Q5/8/8/8/8/K7 w - - 0 1", "go depth 6");
    EXPECT_NE(r.best_move, "c6b6");
    EXPECT_NE(r.best_move, "");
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
    ASSERT_EQ(r.final_lines.size(), 3u);
    std::vector<std::string> firsts;
    int previous = 1 << 30;
    for (std::size_t i = 0; i < r.final_lines.size(); ++i) {
        const std::string& l = r.final_lines[i];
        EXPECT_EQ(field(l, "multipv"), std::to_string(i + 1));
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
    EXPECT_EQ(two.final_lines.size(), 2u);
}

TEST_F(SearchEndToEnd, SearchMovesRestrictTheRoot) {
    const SearchResult r = search(engine, "position startpos", "go depth 6 searchmoves a2a3 h2h3");
    EXPECT_TRUE(r.best_move == "a2a3" || r.best_move == "h2h3") << r.best_move;
    // Even a losing move is played when it is the only one allowed.
    const SearchResult q = search(engine, "position fen k7/8/2K5/8/8/8/8/7R w - - 0 1", "go depth 5 searchmoves h1h8");
    EXPECT_EQ(q.best_move, "h1h8");
}

// Every move of every reported line must be legal in turn.
bool line_is_legal(const std::string& fen, const std::string& moves) {
    std::deque<PlyState> states(1);
    Position pos;
    pos.set_from_fen(fen, false, &states.back(), nullptr);
    std::istringstream in(moves);
    std::string word;
    while (in >> word) {
        Move found = NoMove;
        for (const ScoredMove& m : LegalMoves(pos))
            if (format_move(m.move, false) == word) found = m.move;
        if (found == NoMove) return false;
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
            const std::string pv = line.substr(line.find(" pv ") + 4);
            EXPECT_TRUE(line_is_legal(fen, pv)) << line;
        }
        const std::string& first = r.final_lines.front();
        EXPECT_EQ(first.substr(first.find(" pv ") + 4, r.best_move.size()), r.best_move);
    }
}

}  // namespace
}  // namespace Varnok
