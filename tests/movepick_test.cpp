/*
 * Checks how moves are ordered during the search and how the statistics behind that order are
 * updated. The first tests take the arithmetic and the partial sort alone; the next drain a
 * MoveOrderer on real positions and look at which moves come out and in what order; the last feed
 * rewards and penalties in and read the tables back. The tables must be cleared before use,
 * because clearing also sets up the sentinel follow-up tables that stand in where there is no
 * earlier move. Pointers to follow-up tables refer into the HistoryTables object, which has to
 * outlive them.
 */
#include "movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "movegen.h"
#include "position.h"
#include "search.h"

namespace Varnok {
namespace {

// The listed depths from 0 to 14 fit 6 * d * d + 231 * d - 206: depth 2 gives 24 + 462 - 206 =
// 280, and depth 14 gives 1176 + 3234 - 206 = 4204. From 15 on the bonus is a flat 66. At depth 0
// it is negative, so a reward there would act as a penalty.
TEST(HistoryBonus, DepthBonusSteps) {
    struct Case {
        Depth depth;
        int bonus;
    };
    for (const Case& c : {Case{1, 31}, Case{2, 280}, Case{14, 4204}, Case{15, 66}, Case{40, 66}, Case{0, -206}}) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(depth_bonus(c.depth), c.bonus);
    }
}

// An update adds the bonus and takes away entry * |bonus| / divisor, so the pull back grows with
// the entry. For entry 1000 and bonus -280 the pull is 280000 / 10692 = 26, giving 694. At an
// entry equal to the divisor the pull cancels the bonus exactly.
TEST(HistoryBonus, GravityKeepsEntriesWithinTheDivisor) {
    struct Case {
        int entry, bonus, divisor, expected;
    };
    const Case cases[] = {
        {0, 4204, 13365, 4204},
        {13365, 4204, 13365, 13365},     // saturated
        {-13365, -4204, 13365, -13365},  // saturated below
        {1000, -280, 10692, 1000 - 280 - 1000 * 280 / 10692},
        {-1000, 280, 10692, -1000 + 280 + 1000 * 280 / 10692},  // truncation toward zero
        {-1, -1, 29952, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry) + " " + std::to_string(c.bonus));
        HistoryEntry e = HistoryEntry(c.entry);
        add_bonus(e, c.bonus, c.divisor);
        EXPECT_EQ(e, c.expected);
    }
    // Repeated maximal rewards never leave the range.
    HistoryEntry e = 0;
    // Every round closes part of the remaining gap to the divisor, so the entry climbs quickly at
    // first and then creeps up. The two bounds below check that it gets close without passing it.
    for (int i = 0; i < 100; ++i)
        add_bonus(e, 4204, QuietHistoryDivisor);
    EXPECT_LE(e, QuietHistoryDivisor);
    EXPECT_GT(e, QuietHistoryDivisor - 10);
}

std::vector<int> scores_of(const std::vector<ScoredMove>& v) {
    std::vector<int> s;
    for (const ScoredMove& m : v)
        s.push_back(m.score);
    return s;
}

// In the last case, 7 is inserted before 0 and the -9 it displaces goes to the place 7 came from:
// 7, 0, -8, -9, -7, 9. Then 9 goes to the front and -8 takes its old place, which gives 9, 7, 0,
// -9, -7, -8.
TEST(SortAboveLimit, SortsOnlyTheEntriesAtOrAboveTheLimit) {
    struct Case {
        std::vector<int> in;
        int limit;
        std::vector<int> out;
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{5}, 0, {5}},
        {{1, 3, 2}, -100, {3, 2, 1}},
        // The first entry always belongs to the sorted prefix, whatever its score.
        {{-500, 10, -600, 20}, 0, {20, 10, -500, -600}},
        {{-500, -600}, 0, {-500, -600}},
        // Below-limit entries are only moved by the swaps.
        {{0, -9, -8, 7, -7, 9}, 0, {9, 7, 0, -9, -7, -8}},
    };
    for (const Case& c : cases) {
        std::vector<ScoredMove> v;
        // Moves are numbered from 1, so they are distinct and none is zero.
        for (int s : c.in)
            v.push_back({Move(int(v.size()) + 1), s});
        // For the empty case both pointers are equal, so the sort must not touch a first element
        // before checking the range.
        sort_above_limit(v.data(), v.data() + v.size(), c.limit);
        EXPECT_EQ(scores_of(v), c.out);
    }
}

// Moves 2 and 4 share score 7, and moves 1, 3 and 5 share score 5. The insertion may therefore
// pass only strictly smaller scores; passing equal ones too would reverse each group.
TEST(SortAboveLimit, EqualScoresKeepTheirOrder) {
    std::vector<ScoredMove> v = {{Move(1), 5}, {Move(2), 7}, {Move(3), 5}, {Move(4), 7}, {Move(5), 5}};
    sort_above_limit(v.data(), v.data() + v.size(), 0);
    std::vector<int> moves;
    for (const ScoredMove& m : v)
        moves.push_back(m.move);
    EXPECT_EQ(moves, (std::vector<int>{2, 4, 1, 3, 5}));
}

// Zeroed memory alone is not enough, since the sentinels must hold -1; clear_search_tables puts
// that in place.
std::unique_ptr<HistoryTables> fresh_tables() {
    auto t = std::make_unique<HistoryTables>();
    clear_search_tables(*t);
    return t;
}

TEST(HistoryTables, ClearingLeavesOnlyTheSentinelsNonZero) {
    auto t = fresh_tables();
    EXPECT_EQ(t->counter_moves[WhiteKnight][F3], NoMove);
    // 4095 is 63 * 64 + 63, the last index of a table addressed by origin * 64 + destination.
    EXPECT_EQ(t->quiet_history[Black][4095], 0);
    EXPECT_EQ(t->capture_stats[BlackQueen][D1][Rook], 0);
    EXPECT_EQ(t->follow_up_bank[1][1][WhiteKing][H8][BlackPawn][A1], 0);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k) {
            // There is a sentinel in each of the four banks, at the slot for no piece on A1.
            const FollowUpHistory& s = t->follow_up_bank[c][k][NoPiece][A1];
            EXPECT_EQ(s[WhitePawn][E4], -1);
            EXPECT_EQ(s[BlackKing][H8], -1);
        }
    // Neighbours of the sentinels are ordinary tables.
    EXPECT_EQ(t->follow_up_bank[0][0][NoPiece][B1][WhitePawn][E4], 0);
    // This slot and the one above differ from the sentinel in one index only, which would reveal a
    // fill that ran too far.
    EXPECT_EQ(t->follow_up_bank[0][0][WhitePawn][A1][WhitePawn][E4], 0);
}

// A row takes the value from two rows further on, and the vacated rows become zero: 1, 2, 3, 4
// turns into 3, 4, 0, 0.
TEST(HistoryTables, EarlyPlyAgeingShiftsTwoRows) {
    auto t = fresh_tables();
    for (int row = 0; row < EarlyPlyRows; ++row)
        t->early_ply_history[row][100] = HistoryEntry(row + 1);
    age_early_ply_history(*t);
    EXPECT_EQ(t->early_ply_history[0][100], 3);
    EXPECT_EQ(t->early_ply_history[1][100], 4);
    EXPECT_EQ(t->early_ply_history[2][100], 0);
    EXPECT_EQ(t->early_ply_history[3][100], 0);
}

// ---------------------------------------------------------------- the orderer on real positions

struct Board {
    // The address of state is taken in the constructor body, when both members already exist, so
    // their declaration order does not matter.
    explicit Board(const std::string& fen) { pos.set_from_fen(fen, false, &state, nullptr); }
    Position pos;
    PlyState state;
};

// Matches origin and destination only, so the move keeps whatever type the generator gave it, and
// the first match wins if several moves share both squares. NoMove signals that there is no such
// legal move, which is why callers assert on the result.
Move find_move(const Position& pos, Square from, Square to) {
    for (const ScoredMove& m : LegalMoves(pos))
        if (move_origin(m.move) == from && move_destination(m.move) == to)
            return m.move;
    return NoMove;
}

std::vector<Move> drain(MoveOrderer& orderer, bool skip_quiets = false) {
    std::vector<Move> out;
    // NoMove marks the end of the sequence, and skip_quiets is handed over anew with every
    // request.
    for (Move m; (m = orderer.next_move(skip_quiets)) != NoMove;)
        out.push_back(m);
    return out;
}

// The reference for completeness tests. It holds moves that may still be illegal, because the
// orderer is expected to return those as well.
std::set<Move> pseudo_legal_moves(const Position& pos) {
    MoveBuffer buffer;
    ScoredMove* end = list_moves(pos.checkers() ? GenEvasions : GenNonEvasions, pos, buffer.moves);
    std::set<Move> s;
    for (ScoredMove* m = buffer.moves; m != end; ++m)
        s.insert(m->move);
    return s;
}

class OrdererTest : public ::testing::Test {
protected:
    void SetUp() override {
        tables = fresh_tables();
        // Must follow the creation of the tables, as the sentinel lives inside them. Sentinel
        // tables give every move the same score, so follow-ups do not influence the order in tests
        // that use this set.
        for (auto& f : follow_ups)
            f = tables->sentinel();
    }
    std::unique_ptr<HistoryTables> tables;
    FollowUpSet follow_ups;
    Move no_killers[2] = {NoMove, NoMove};
};

const char* const OrderingFens[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/8/8/8/1b6/8/N1P5/4K3 w - - 0 1",  // in check
};

// Whatever the tt move, killers and counter move, every pseudo-legal move comes
// out exactly once, and nothing else does.
TEST_F(OrdererTest, MainFormYieldsEveryMoveOnce) {
    for (const char* fen : OrderingFens) {
        SCOPED_TRACE(fen);
        Board b(fen);
        const std::set<Move> expected = pseudo_legal_moves(b.pos);
        ASSERT_FALSE(expected.empty());
        // The set is ordered by move value, so the picks below are repeatable. They ignore whether
        // a move is a capture, which means killers and counter move may be unsuitable and the
        // orderer has to cope without losing or repeating a move.
        const std::vector<Move> some(expected.begin(), expected.end());
        const Move tt = some[some.size() / 2];
        const Move killers[2] = {some.front(), some.back()};
        // Covers no table move, a usable one and one that fits no position, because its origin and
        // destination are the same square.
        for (Move ttm : {NoMove, tt, Move(encode_move(A1, A1))}) {
            // The modulo keeps the index valid when there is just one move; that move then serves
            // as counter move too.
            MoveOrderer orderer(b.pos, ttm, 6, *tables, follow_ups, some[1 % some.size()], killers, 2);
            const std::vector<Move> got = drain(orderer);
            // The set comparison alone would hide a move returned twice, so the number of moves is
            // compared as well.
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::set<Move>(got.begin(), got.end()), expected);
            if (ttm == tt) {
                EXPECT_EQ(got.front(), tt);
            }
        }
    }
}

TEST_F(OrdererTest, InvalidTableMoveIsNeverReturned) {
    Board b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    const Move garbage = encode_move(E2, E5);  // not pseudo-legal here
    MoveOrderer orderer(b.pos, garbage, 5, *tables, follow_ups, NoMove, no_killers, 1);
    // An unusable table move is dropped at construction, so the orderer starts directly with
    // generating captures.
    EXPECT_EQ(orderer.stage(), GenerateCaptures);
    const std::vector<Move> got = drain(orderer);
    EXPECT_EQ(std::count(got.begin(), got.end(), garbage), 0);
    EXPECT_EQ(got.size(), 20u);
}

TEST_F(OrdererTest, CapturesByValueThenCandidatesThenQuietsThenLosingCaptures) {
    // The knight takes the queen (good), the queen takes a pawn defended by a pawn (bad).
    Board b("k7/8/4p3/3q1p1Q/8/2N5/8/4K3 w - - 0 1");
    const Move win = find_move(b.pos, C3, D5);
    const Move lose = find_move(b.pos, H5, F5);
    const Move killer = find_move(b.pos, E1, F2);
    const Move killers[2] = {killer, NoMove};
    // A missing move would be NoMove, and the comparisons below would then fail without naming the
    // cause.
    ASSERT_NE(win, NoMove);
    ASSERT_NE(lose, NoMove);
    ASSERT_NE(killer, NoMove);
    MoveOrderer orderer(b.pos, NoMove, 4, *tables, follow_ups, NoMove, killers, 3);
    const std::vector<Move> got = drain(orderer);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], win);
    EXPECT_EQ(got[1], killer);
    EXPECT_EQ(got.back(), lose);
}

// The start position has 20 moves and no captures, so the killers lead. The counter move repeats
// the second killer; trying it again would make 21.
TEST_F(OrdererTest, CounterMoveEqualToAKillerIsTriedOnce) {
    Board b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    const Move k0 = find_move(b.pos, G1, F3), k1 = find_move(b.pos, E2, E4);
    const Move killers[2] = {k0, k1};
    MoveOrderer orderer(b.pos, NoMove, 3, *tables, follow_ups, k1, killers, 1);
    const std::vector<Move> got = drain(orderer);
    EXPECT_EQ(got.size(), 20u);
    EXPECT_EQ(got[0], k0);
    EXPECT_EQ(got[1], k1);
    EXPECT_EQ(std::count(got.begin(), got.end(), k1), 1);
}

// The killer is a quiet move but belongs to the candidates, which are offered before the stage
// that skip_quiets suppresses. The losing queen capture still comes last.
TEST_F(OrdererTest, SkippingQuietsKeepsCandidatesAndCaptures) {
    Board b("k7/8/4p3/3q1p1Q/8/2N5/8/4K3 w - - 0 1");
    const Move killer = find_move(b.pos, E1, F2);
    const Move killers[2] = {killer, NoMove};
    MoveOrderer orderer(b.pos, NoMove, 4, *tables, follow_ups, NoMove, killers, 3);
    EXPECT_EQ(drain(orderer, true), (std::vector<Move>{find_move(b.pos, C3, D5), killer, find_move(b.pos, H5, F5)}));
}

TEST_F(OrdererTest, EvasionsIgnoreSkipQuietsAndPutCapturesFirst) {
    // The bishop on b4 checks; the pawn and the knight can block on c3, the king
    // can step away, and the knight can take the checker.
    Board b("4k3/8/8/8/1b6/8/N1P5/4K3 w - - 0 1");
    ASSERT_TRUE(b.pos.checkers());
    const std::set<Move> expected = pseudo_legal_moves(b.pos);
    MoveOrderer orderer(b.pos, NoMove, 3, *tables, follow_ups, NoMove, no_killers, 2);
    // Dropping quiet moves in check could lose the only replies, so the flag must have no effect
    // here.
    const std::vector<Move> got = drain(orderer, true);
    EXPECT_EQ(std::set<Move>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(b.pos.is_capture(got[0]));
}

TEST_F(OrdererTest, DeepQuiescenceOnlyRecaptures) {
    // Two captures for White: on d5 and on f5.
    Board b("4k3/8/8/3p1p2/4P3/8/8/4K3 w - - 0 1");
    const Move on_d5 = find_move(b.pos, E4, D5), on_f5 = find_move(b.pos, E4, F5);
    ASSERT_NE(on_d5, NoMove);
    {
        // The last argument is the recapture square. At this depth a capture landing elsewhere is
        // left out, so taking on f5 does not appear.
        MoveOrderer orderer(b.pos, NoMove, QsDepthRecaptures, *tables, follow_ups, D5);
        EXPECT_EQ(drain(orderer), std::vector<Move>{on_d5});
    }
    {
        // A tt move off the recapture square is not even tried.
        MoveOrderer orderer(b.pos, on_f5, QsDepthRecaptures, *tables, follow_ups, D5);
        EXPECT_EQ(drain(orderer), std::vector<Move>{on_d5});
    }
    {
        // One step above the limit the square no longer matters: both captures come out, the table
        // move first.
        MoveOrderer orderer(b.pos, on_f5, QsDepthRecaptures + 1, *tables, follow_ups, D5);
        const std::vector<Move> got = drain(orderer);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], on_f5);
    }
}

TEST_F(OrdererTest, QuiescenceAddsQuietChecksOnlyAtDepthZero) {
    // Only the rook's move to a8 gives check.
    Board b("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    // The position offers no capture, so whatever is drained comes from the quiet-check stage
    // alone.
    MoveOrderer at_zero(b.pos, NoMove, QsDepthChecks, *tables, follow_ups, NoSquare);
    EXPECT_EQ(drain(at_zero), std::vector<Move>{find_move(b.pos, A1, A8)});
    MoveOrderer below(b.pos, NoMove, QsDepthNoChecks, *tables, follow_ups, NoSquare);
    EXPECT_TRUE(drain(below).empty());
}

TEST_F(OrdererTest, ProbCutReturnsOnlyCapturesThatReachTheThreshold) {
    Board b("k7/8/4p3/3q1p1Q/8/2N5/8/4K3 w - - 0 1");
    const Move win = find_move(b.pos, C3, D5);
    // Winning the queen for a knight reaches 1000, while the queen's capture of a defended pawn
    // does not. Quiet moves are not offered in this form.
    MoveOrderer orderer(b.pos, NoMove, Value(1000), *tables);
    EXPECT_EQ(drain(orderer), std::vector<Move>{win});
    // A quiet tt move does not qualify as the ProbCut tt move.
    MoveOrderer quiet_tt(b.pos, find_move(b.pos, E1, F2), Value(0), *tables);
    EXPECT_EQ(quiet_tt.stage(), GenerateProbeCaptures);
}

// Quiet moves are ordered by quiet history + 2 x F1 + F2 + F4 + F6, plus the
// early-ply row weighted by min(4, depth / 3) only in the first four plies.
TEST_F(OrdererTest, QuietScoresWeighTheirTables) {
    // Each of the four moves gets its score from a different table, and the totals are close
    // together, so a wrong weight changes the order. At ply 1 they are 120, 110, 105 and 100.
    Board b("k7/8/8/8/8/8/8/K6R w - - 0 1");
    const Move a = find_move(b.pos, H1, H5), f1 = find_move(b.pos, H1, D1), f2 = find_move(b.pos, A1, B2),
               early = find_move(b.pos, H1, H8);
    ASSERT_NE(early, NoMove);
    // Ordinary, all-zero follow-up tables, so that only the entries set here count.
    FollowUpHistory& t1 = tables->follow_up_bank[0][0][BlackKing][B8];
    FollowUpHistory& t2 = tables->follow_up_bank[0][0][WhiteKing][B1];
    // The four places stand for one, two, four and six plies back, in the order of the formula
    // above.
    const FollowUpSet set = {&t1, &t2, &tables->follow_up_bank[0][0][BlackKing][A8],
                             &tables->follow_up_bank[0][0][WhiteKing][A1]};
    tables->quiet_history[White][move_squares(a)] = 100;
    t1[WhiteRook][D1] = 60;  // counts twice: 120
    t2[WhiteKing][B2] = 110;
    tables->early_ply_history[1][move_squares(early)] = 35;  // x 3 at depth 9 and ply 1: 105

    struct Case {
        int ply;
        std::vector<Move> head;
    };
    // At ply 4 the early-ply row no longer counts. The rook move to h8 falls from 105 to 0 and
    // leaves the head of the list.
    for (const Case& c : {Case{1, {f1, f2, early, a}}, Case{4, {f1, f2, a}}}) {
        SCOPED_TRACE(c.ply);
        MoveOrderer orderer(b.pos, NoMove, 9, *tables, set, NoMove, no_killers, c.ply);
        const std::vector<Move> got = drain(orderer);
        // Ensures that the range copied below exists. Moves beyond the head all score 0, so their
        // order is not checked.
        ASSERT_GT(got.size(), c.head.size());
        EXPECT_EQ(std::vector<Move>(got.begin(), got.begin() + std::ptrdiff_t(c.head.size())), c.head);
    }
}

// A capture that loses material waits behind the quiet moves unless its history
// lowers its exchange threshold (by 69/1024 of its score) far enough.
TEST_F(OrdererTest, CaptureHistoryCanMakeALosingCaptureGood) {
    // Bishop takes a pawn defended by a pawn: the exchange loses 825 - 126 = 699.
    Board b("4k3/8/2p5/3p4/8/8/6B1/4K3 w - - 0 1");
    const Move take = find_move(b.pos, G2, D5);
    ASSERT_NE(take, NoMove);
    struct Case {
        // Added to the fixed 756 of this capture. With 9500 the score is 10256 and the threshold
        // -691, so a loss of 699 is still too much; 10000 moves the threshold just past it.
        int history;
        bool first;
    };
    // Score 756 gives threshold -50; score 10756 gives -724 (truncated toward zero), below -699.
    for (const Case& c : {Case{0, false}, Case{9500, false}, Case{10000, true}}) {
        SCOPED_TRACE(c.history);
        // Indexed by the capturing piece, the target square and the captured piece's type. Each
        // case overwrites the entry, so the cases do not build on each other.
        tables->capture_stats[WhiteBishop][D5][Pawn] = HistoryEntry(c.history);
        MoveOrderer orderer(b.pos, NoMove, 5, *tables, follow_ups, NoMove, no_killers, 2);
        const std::vector<Move> got = drain(orderer);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front() == take, c.first);
        EXPECT_EQ(got.back() == take, !c.first);
    }
}

// ---------------------------------------------------------------- statistics updates

struct Frames {
    // Every frame starts without a move and with the sentinel as its follow-up table, so code
    // looking several plies back finds a valid pointer even before the root.
    Frames(HistoryTables& t) {
        for (PlyFrame& f : frames) {
            f = PlyFrame{};
            f.follow_up = t.sentinel();
        }
    }
    PlyFrame frames[12];
    // Index 0 is the root. The frames in front of it allow updates near the root to look back.
    PlyFrame* at(int i) { return frames + FramesBeforeRoot + i; }
};

TEST(HistoryUpdates, RewardingAQuietMove) {
    auto t = fresh_tables();
    Board b("4k3/8/8/8/8/8/8/R3K3 b - - 0 1");  // after White's last move, Black to move
    Frames fr(*t);
    PlyFrame* frame = fr.at(1);
    frame->ply = 1;
    frame->killer_moves[0] = encode_move(E8, F8);
    const Move prev = encode_move(A2, A1);  // White's previous move: rook to a1
    // The earlier move and its follow-up table must agree on rook and a1, because counter_moves is
    // addressed by the piece now standing on the destination.
    fr.at(0)->move_played = prev;
    fr.at(0)->follow_up = &t->follow_up_bank[0][0][WhiteRook][A1];
    const Move m = encode_move(E8, D7);
    reward_quiet_move(*t, b.pos, frame, m, 280, 12);
    EXPECT_EQ(frame->killer_moves[0], m);
    EXPECT_EQ(frame->killer_moves[1], encode_move(E8, F8));
    EXPECT_EQ(t->quiet_history[Black][move_squares(m)], 280);
    // The index is built by hand with the squares exchanged, so it addresses the move from d7 back
    // to e8.
    EXPECT_EQ(t->quiet_history[Black][D7 * 64 + E8], -280);  // the way back
    EXPECT_EQ(t->counter_moves[WhiteRook][A1], m);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteRook][A1][BlackKing][D7], 280);
    // The moves 2, 4 and 6 plies back are not moves: nothing written there.
    EXPECT_EQ((*t->sentinel())[BlackKing][D7], -1);
    // The reward had depth 12, and this table received the bonus for depth 5. The entry was zero,
    // so the full bonus is stored without any pull back.
    EXPECT_EQ(t->early_ply_history[1][move_squares(m)], depth_bonus(5));
    // A second reward keeps the killers distinct.
    reward_quiet_move(*t, b.pos, frame, m, 31, 1);
    EXPECT_EQ(frame->killer_moves[1], encode_move(E8, F8));
}

TEST(HistoryUpdates, FollowUpsInCheckStopAfterTwoPlies) {
    auto t = fresh_tables();
    Frames fr(*t);
    PlyFrame* frame = fr.at(4);
    // Gives each of the six earlier plies its own table, so a write can be traced to the ply it
    // was meant for.
    for (int i = 1; i <= 6; ++i) {
        (frame - i)->move_played = encode_move(Square(i), Square(i + 8));
        (frame - i)->follow_up = &t->follow_up_bank[0][0][WhiteKnight][Square(i)];
    }
    frame->under_check = true;
    update_follow_ups(frame, WhiteQueen, D4, 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(1)][WhiteQueen][D4], 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(2)][WhiteQueen][D4], 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(4)][WhiteQueen][D4], 0);
    // The same frame is updated again without check, now reaching the tables four and six plies
    // back. The one three plies back stays untouched in both runs.
    frame->under_check = false;
    update_follow_ups(frame, WhiteQueen, D4, 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(4)][WhiteQueen][D4], 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(6)][WhiteQueen][D4], 100);
    EXPECT_EQ(t->follow_up_bank[0][0][WhiteKnight][Square(3)][WhiteQueen][D4], 0);
}

TEST(HistoryUpdates, BestMovePenalisesTheMovesTriedBeforeIt) {
    auto t = fresh_tables();
    Board b("k7/8/4p3/3q1p1Q/8/2N5/8/4K3 w - - 0 1");
    Frames fr(*t);
    PlyFrame* frame = fr.at(2);
    frame->ply = 2;
    const Move best = find_move(b.pos, E1, F2);
    const Move quiet = find_move(b.pos, E1, F1);
    const Move capture = find_move(b.pos, H5, F5);
    // The quiet and the capture are passed as lists of one move each, tried before the best move
    // at depth 3. The best value equals the bound, both being 0.
    record_best_move(*t, b.pos, frame, best, 0, 0, A1, &quiet, 1, &capture, 1, 3);
    // Following the bonus steps, depth 4 gives 814 and depth 3 gives 541, so quiet moves are
    // adjusted by 541. The capture tried earlier is penalised with the full 814 although the best
    // move is quiet.
    const int bonus = std::min(depth_bonus(4), depth_bonus(3));
    EXPECT_EQ(t->quiet_history[White][move_squares(best)], bonus);
    EXPECT_EQ(t->quiet_history[White][move_squares(quiet)], -bonus);
    EXPECT_EQ(t->capture_stats[WhiteQueen][F5][Pawn], -depth_bonus(4));

    // A capture as best move rewards the capture table with the larger bonus.
    const Move win = find_move(b.pos, C3, D5);
    // Null lists are allowed here because both counts are zero. The entry read next was not
    // touched by the first call, so it shows this reward alone.
    record_best_move(*t, b.pos, frame, win, 500, 0, A1, nullptr, 0, nullptr, 0, 3);
    EXPECT_EQ(t->capture_stats[WhiteKnight][D5][Queen], depth_bonus(4));
}

}  // namespace
}  // namespace Varnok
