/*
 * Checks the win or draw answers for king and pawn against king in two ways. KnownPositions
 * compares kpk_probe with textbook endings, where the verdict often hangs on who is to move.
 * StructuralFacts walks over the placements and checks those whose answer follows from simple
 * rules. The fixture fills the bitboard tables and then the bitbase before the first of these
 * tests runs.
 */
#include "bitbase.h"

#include <string_view>

#include <gtest/gtest.h>

#include "bitboard.h"

namespace Varnok {
namespace {

// SetUpTestSuite runs once for the suite, not once per test, so both tests read the same filled
// tables.
class Bitbase : public testing::Test {
protected:
    static void SetUpTestSuite() {
        init_bitboards();
        init_bitbase();
    }
};

// Turns "c7" into file 2 and rank 6. The name is not checked: it must have a letter from a to h
// followed by a digit from 1 to 8.
constexpr Square square(std::string_view name) { return make_square(File(name[0] - 'a'), Rank(name[1] - '1')); }

// Pawn side is White throughout; `pawn_side_to_move` false means the lone king moves.
struct KpkCase {
    std::string_view what;
    std::string_view strong_king, pawn, weak_king;
    bool pawn_side_to_move;
    bool win;
};

// Several placements appear twice with only the side to move changed. With kings on d5 and d7 and
// the pawn on d4, White to move only draws, while Black to move must give way and loses. The pawns
// all stand on files a to d.
TEST_F(Bitbase, KnownPositions) {
    constexpr KpkCase cases[] = {
        {"rook pawn, defender in the corner", "b6", "a5", "a8", true, false},
        {"rook pawn, defender in the corner", "b6", "a5", "a8", false, false},
        {"king on a key square", "d6", "d4", "d8", true, true},
        {"king on a key square", "d6", "d4", "d8", false, true},
        {"key square two ranks ahead of a second-rank pawn", "c4", "c2", "c6", false, true},
        {"defender holds the opposition", "d5", "d4", "d7", true, false},
        {"attacker holds the opposition", "d5", "d4", "d7", false, true},
        {"stalemate in front of a knight pawn", "b6", "b7", "b8", false, false},
        {"stalemate in front of a rook pawn", "b6", "a7", "a8", false, false},
        {"rook pawn, the king steps aside", "b6", "a7", "a8", true, false},
        {"blocked pawn: stalemate with the defender to move", "d6", "d7", "d8", false, false},
        {"blocked pawn: the king steps aside and wins", "d6", "d7", "d8", true, true},
        {"promotion with the defender out of reach", "h1", "c7", "e7", true, true},
        {"defender reaches the promotion square", "h1", "c7", "e7", false, false},
        {"undefended pawn is taken", "a1", "d4", "e4", false, false},
        {"outside the square only after the double push", "h8", "b2", "h3", true, true},
        {"single push: the defender catches the pawn", "h8", "b3", "h3", false, false},
        {"pawn attacks the king with the pawn side to move: illegal", "b6", "c7", "d8", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": K" << c.strong_king << " P" << c.pawn << " k" << c.weak_king
                                        << (c.pawn_side_to_move ? " w" : " b"));
        EXPECT_EQ(
            kpk_probe(square(c.strong_king), square(c.pawn), square(c.weak_king), c.pawn_side_to_move ? White : Black),
            c.win);
    }
}

// Facts that hold across the whole table, checked on every normalised position.
TEST_F(Bitbase, StructuralFacts) {
    for (Color us : {White, Black})
        for (Square pawn = A2; pawn <= H7; ++pawn) {
            // Leaves pawns on the files a to d, 24 squares for each side to move.
            if (file_of(pawn) > FileD)
                continue;
            // This is the square in front of the pawn. It is the promotion square only for a pawn
            // on the seventh rank, which the branch using it tests first.
            const Square promotion = pawn + Up;
            for (Square sk = A1; sk <= H8; ++sk)
                for (Square wk = A1; wk <= H8; ++wk) {
                    const bool win = kpk_probe(sk, pawn, wk, us);
                    // Squares the lone king can step to without being attacked. An unprotected
                    // pawn next to it stays in the set, so capturing it counts as a way out.
                    const Bitboard flight =
                        StepAttacks[King][wk] & ~StepAttacks[King][sk] & ~PawnAttackTable[White][pawn];
                    SCOPED_TRACE(testing::Message()
                                 << "K" << int(sk) << " P" << int(pawn) << " k" << int(wk) << " us " << us);
                    // The order of the branches matters, since the later ones rely on the
                    // placement being legal. A distance of 0 or 1 covers kings on the same square
                    // and kings that touch. Placements that match no branch are not judged here.
                    if (distance(sk, wk) <= 1 || sk == pawn || wk == pawn) {
                        ASSERT_FALSE(win) << "illegal placement";
                    } else if (us == White && (PawnAttackTable[White][pawn] & wk)) {
                        ASSERT_FALSE(win) << "the lone king is in check with the pawn side to move";
                    } else if (us == White && rank_of(pawn) == Rank7 && sk != promotion
                               && distance(wk, promotion) >= 2) {
                        // From two or more steps away the lone king can neither block the square
                        // nor take the new piece at once.
                        ASSERT_TRUE(win) << "the pawn promotes unhindered";
                    } else if (us == Black && (StepAttacks[King][wk] & pawn & ~StepAttacks[King][sk])) {
                        // The pawn is next to the lone king and not guarded by its own king, so
                        // the capture leaves bare kings.
                        ASSERT_FALSE(win) << "the lone king takes the pawn";
                    } else if (us == Black && !flight) {
                        ASSERT_FALSE(win) << "stalemate";
                    }
                }
        }
}

}  // namespace
}  // namespace Varnok
