/*
 * Fixes what the bitboard tables and helpers return. FixedTables compares single entries with
 * square sets written out by hand, which also records the conventions at edges and for squares
 * that are not aligned. The slider attacks are then checked twice: for how their storage is laid
 * out, and by comparing the lookups with a plain ray walk on random boards. The last test covers
 * counting, picking and shifting squares.
 */
#include "bitboard.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace Varnok;

namespace {

// Joins the squares into one set. Order and repeats make no difference, and an empty list gives 0.
Bitboard squares(std::initializer_list<Square> list) {
    Bitboard b = 0;
    for (Square s : list)
        b |= s;
    return b;
}

// SquaresBetween leaves out the first square and includes the second, so a1 to h8 gives seven
// squares, and squares that are not aligned give just the second. LineThrough holds the whole line
// with both squares, and is 0 when there is no single line, as for e4 with itself.
TEST(Bitboard, FixedTables) {
    struct Case {
        const char* name;
        Bitboard actual, expected;
    };
    // Slider attacks include the first occupied square and stop there: the rook on d4 reaches d6
    // but not d7. For the double attacks, c2 covers b3 and d3 while e2 covers d3 and f3, so d3
    // alone is attacked twice.
    const Case cases[] = {
        {"between a1 h8", SquaresBetween[A1][H8], squares({B2, C3, D4, E5, F6, G7, H8})},
        {"between a1 b3 (not aligned)", SquaresBetween[A1][B3], squares({B3})},
        {"between e4 e4", SquaresBetween[E4][E4], squares({E4})},
        {"between h1 a1", SquaresBetween[H1][A1], squares({G1, F1, E1, D1, C1, B1, A1})},
        {"line a1 b2", LineThrough[A1][B2], squares({A1, B2, C3, D4, E5, F6, G7, H8})},
        {"line a1 b3", LineThrough[A1][B3], 0},
        {"line e4 e4", LineThrough[E4][E4], 0},
        {"knight a1", StepAttacks[Knight][A1], squares({B3, C2})},
        {"knight h8", StepAttacks[Knight][H8], squares({G6, F7})},
        {"king h1", StepAttacks[King][H1], squares({G1, G2, H2})},
        {"king a4", StepAttacks[King][A4], squares({A3, A5, B3, B4, B5})},
        {"white pawn a2", PawnAttackTable[White][A2], squares({B3})},
        {"black pawn h7", PawnAttackTable[Black][H7], squares({G6})},
        {"white pawn h8", PawnAttackTable[White][H8], 0},
        {"pawn rows empty", StepAttacks[Pawn][E4] | StepAttacks[AnyType][E4], 0},
        {"rook d4", attacks_from<Rook>(D4, squares({D6, F4, D1})), squares({D5, D6, E4, F4, C4, B4, A4, D3, D2, D1})},
        {"bishop a1 empty", attacks_from<Bishop>(A1), squares({B2, C3, D4, E5, F6, G7, H8})},
        {"forward ranks white e2", forward_ranks_bb(White, E2), ~(Rank1BB | Rank2BB)},
        {"forward ranks black e2", forward_ranks_bb(Black, E2), Rank1BB},
        {"forward ranks white h8", forward_ranks_bb(White, H8), 0},
        {"passed span white a6", passed_pawn_span(White, A6), squares({A7, A8, B7, B8})},
        {"attack span black h3", pawn_attack_span(Black, H3), squares({G2, G1})},
        {"double attacks", pawn_double_attacks_bb<White>(squares({C2, E2})), squares({D3})},
        {"queen h8 blocked", attacks_from<Queen>(H8, squares({G7, G8, H7})), squares({G7, G8, H7})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(distance(A1, H8), 7);
    // The larger of the file and rank differences counts: b2 to c4 is one file and two ranks,
    // hence 2.
    EXPECT_EQ(distance(B2, C4), 2);
    EXPECT_TRUE(aligned(A1, C3, H8));
    EXPECT_FALSE(aligned(A1, C3, H7));
}

TEST(Bitboard, SlicesArePackedEndToEnd) {
    // A slice has one entry for each subset of its mask, 2 to the power of the mask's square
    // count. The slice of h8 must end exactly where the table ends, so a wrong table size or a gap
    // before it shows up here.
    EXPECT_EQ(RookSlider[H8].attacks + (1 << popcount(RookSlider[H8].mask)), RookAttackTable + RookTableSize);
    EXPECT_EQ(BishopSlider[H8].attacks + (1 << popcount(BishopSlider[H8].mask)), BishopAttackTable + BishopTableSize);
    // The mask leaves out a8 and h1: a piece on the last square of a ray does not change how far
    // the rook reaches. Twelve squares make 4096 entries.
    EXPECT_EQ(RookSlider[A1].mask, squares({A2, A3, A4, A5, A6, A7, B1, C1, D1, E1, F1, G1}));
}

// The lookup used by this build, the multiply-and-shift twin and the ray walk
// must agree for every square over random occupancies of varied density.
TEST(Bitboard, SliderLookupsAgreeOnRandomOccupancies) {
    // The fixed seed gives the same boards on each run, so a failure can be repeated.
    XorShiftRng rng(20261220);
    for (Square s = A1; s <= H8; ++s)
        for (int i = 0; i < 3000; ++i) {
            // Rotates between dense and thin boards, because long rays are rarely open on a full
            // random word. The AND of two words keeps about a quarter of the squares.
            const Bitboard occupied = i % 3 == 0 ? rng.next() : i % 3 == 1 ? rng.next() & rng.next() : rng.sparse();
            for (PieceType pt : {Bishop, Rook}) {
                const Bitboard reference = slider_reach(pt, s, occupied);
                ASSERT_EQ(attacks_from(pt, s, occupied), reference) << "square " << int(s) << " type " << int(pt);
                ASSERT_EQ(magic_attacks_from(pt, s, occupied), reference) << "square " << int(s) << " type " << int(pt);
            }
            // Bishop and rook have just been compared with the ray walk, so for the queen it is
            // enough that the two lookups agree.
            ASSERT_EQ(attacks_from<Queen>(s, occupied), magic_attacks_from(Queen, s, occupied));
        }
}

TEST(Bitboard, SetQueriesAndShifts) {
    const Bitboard b = squares({C2, E5, H8});
    EXPECT_EQ(popcount(b), 3);
    EXPECT_EQ(popcount(AllSquares), 64);
    EXPECT_EQ(lsb(b), C2);
    EXPECT_EQ(msb(b), H8);
    // pop_lsb removes the square from its argument, so it works on a copy.
    Bitboard c = b;
    EXPECT_EQ(pop_lsb(c), C2);
    EXPECT_EQ(c, squares({E5, H8}));
    EXPECT_TRUE(more_than_one(c));
    EXPECT_FALSE(more_than_one(square_bb(E5)));
    // Squares pushed over the edge must vanish. A bare shift by one bit would carry the h-file
    // round to the a-file of the next rank.
    EXPECT_EQ(shift<Right>(FileHBB), 0u);
    EXPECT_EQ(shift<Left>(FileABB), 0u);
    EXPECT_EQ(shift<UpRight>(square_bb(H4)), 0u);
    EXPECT_EQ(shift<DownLeft>(square_bb(B2)), square_bb(A1));
    EXPECT_EQ(shift<Up>(Rank8BB), 0u);
    // Pawns on the edge files attack one square each.
    EXPECT_EQ(pawn_attacks_bb<White>(squares({A2, H2})), squares({B3, G3}));
    EXPECT_EQ(pawn_attacks_bb<Black>(squares({A7, H7})), squares({B6, G6}));
}

}  // namespace
