/*
 * Checks the table of packed middlegame and endgame scores, indexed by piece and square, against
 * sample values and against the symmetries it must have. The fixture fills the global table once
 * for the whole suite, and the tests only read it, so they can run in any order. Sample entries
 * pin absolute values, while the other tests compare entries with each other and would miss an
 * error that keeps the symmetry.
 */
#include "psqt.h"

#include <gtest/gtest.h>

namespace Varnok {
namespace {

class PieceSquareTable : public testing::Test {
protected:
    static void SetUpTestSuite() { init_piece_square_tables(); }
};

// The expected halves are signed from White's side, so Black's are negative.
struct EntryCase {
    Piece pc;
    Square s;
    int mg, eg;
};

// Spot values across piece kinds, both wings and both colours, so a transposed
// row or a wrong mirror shows up.
TEST_F(PieceSquareTable, EntriesAddMaterialAndSquareBonus) {
    // Expected values are written as material plus square bonus: a white knight on A1 gives 781 -
    // 175 = 606 in the middlegame and 854 - 96 = 758 in the endgame. Kings have no material term,
    // so theirs is the bonus alone.
    constexpr EntryCase cases[] = {
        {WhiteKnight, A1, 781 - 175, 854 - 96},
        {BlackKnight, A8, -(781 - 175), -(854 - 96)},
        {WhiteKnight, H8, 781 - 201, 854 - 100},
        {WhiteBishop, C1, 825 - 6, 915 - 26},
        {WhiteRook, D7, 1276 + 18, 1380 - 5},
        {WhiteQueen, G5, 2538 + 14, 2682 - 6},
        {WhiteKing, G1, 327, 45},
        {BlackKing, G8, -327, -45},
        {WhiteKing, E8, -1, 78},
        {WhitePawn, E4, 126 + 39, 208 - 14},
        {WhitePawn, H2, 126 - 3, 208 - 18},
        {BlackPawn, H7, -(126 - 3), -(208 - 18)},
        {BlackPawn, A3, -(126 + 3), -(208 + 27)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << PieceChars[c.pc] << " on square " << int(c.s));
        EXPECT_EQ(mg_part(piece_square_table[c.pc][c.s]), c.mg);
        EXPECT_EQ(eg_part(piece_square_table[c.pc][c.s]), c.eg);
    }
}

// C and F are mirror files, each third from its edge. A pawn's bonus depends on the actual file,
// so folding the board in half would be wrong for pawns.
TEST_F(PieceSquareTable, PiecesAreSymmetricBetweenWingsButPawnsAreNot) {
    EXPECT_EQ(piece_square_table[WhiteRook][C4], piece_square_table[WhiteRook][F4]);
    EXPECT_EQ(piece_square_table[BlackQueen][B6], piece_square_table[BlackQueen][G6]);
    EXPECT_NE(piece_square_table[WhitePawn][C4], piece_square_table[WhitePawn][F4]);
}

TEST_F(PieceSquareTable, BlackEntriesMirrorWhiteAndEmptyCodesStayZero) {
    for (PieceType pt = Pawn; pt <= King; ++pt)
        for (Square s = A1; s <= H8; ++s)
            EXPECT_EQ(piece_square_table[make_piece(Black, pt)][flip_rank(s)],
                      -piece_square_table[make_piece(White, pt)][s]);
    // These codes name no piece, yet the table can be indexed with them and must then add nothing.
    for (Piece pc : {NoPiece, Piece(7), Piece(8), Piece(15)})
        for (Square s = A1; s <= H8; ++s)
            EXPECT_EQ(piece_square_table[pc][s], ZeroScore);
}

TEST_F(PieceSquareTable, StartingPositionSumsToZero) {
    constexpr PieceType BackRank[] = {Rook, Knight, Bishop, Queen, King, Bishop, Knight, Rook};
    TaperedScore sum = ZeroScore;
    for (File f = FileA; f <= FileH; ++f) {
        sum += piece_square_table[make_piece(White, BackRank[f])][make_square(f, Rank1)];
        sum += piece_square_table[WhitePawn][make_square(f, Rank2)];
        sum += piece_square_table[make_piece(Black, BackRank[f])][make_square(f, Rank8)];
        sum += piece_square_table[BlackPawn][make_square(f, Rank7)];
    }
    // Each white piece has a black twin on the mirrored square, so both packed halves have to
    // cancel exactly.
    EXPECT_EQ(sum, ZeroScore);
}

}  // namespace
}  // namespace Varnok
