/*
 * Pins down the value encodings that other code builds on: two signed scores packed into one
 * TaperedScore, the mate score bounds, squares and ranks seen from Black's side, and the bit
 * layout of a move.
 */
#include "types.h"

#include <gtest/gtest.h>

namespace Varnok {
namespace {

struct PackCase {
    int mg, eg;
};

TEST(TaperedScore, PacksAndUnpacksBothSigns) {
    // Mixed signs show whether a negative half disturbs the other one; -32768 and 32767 are the
    // ends of the signed 16-bit range.
    constexpr PackCase cases[] = {{-1, 1}, {5, -3}, {0, 0}, {-32768, 32767}, {32767, -32768}, {-200, -300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mg << "," << c.eg);
        const TaperedScore s = pack_score(c.mg, c.eg);
        EXPECT_EQ(mg_part(s), c.mg);
        EXPECT_EQ(eg_part(s), c.eg);
    }
}

TEST(TaperedScore, ArithmeticActsOnBothHalves) {
    const TaperedScore a = pack_score(10, -20), b = pack_score(-3, 7);
    // Each half must come out as if computed alone: mg 10 - 3 = 7, eg -20 + 7 = -13.
    EXPECT_EQ(mg_part(a + b), 7);
    EXPECT_EQ(eg_part(a + b), -13);
    EXPECT_EQ(mg_part(a - b), 13);
    EXPECT_EQ(eg_part(a - b), -27);
    EXPECT_EQ(mg_part(a * -3), -30);
    EXPECT_EQ(eg_part(a * -3), 60);
    EXPECT_EQ(eg_part(-a), 20);
}

TEST(CoreTypes, MateScoresAndRelativeGeometry) {
    EXPECT_EQ(mate_score(0), MateValue);
    EXPECT_EQ(mated_score(1), -31999);
    EXPECT_EQ(MateInMaxPly, 31754);
    EXPECT_EQ(TbWinInMaxPly, 31508);
    // Black's view mirrors the rank and keeps the file.
    EXPECT_EQ(relative_square(Black, A1), A8);
    EXPECT_EQ(relative_rank(Black, Rank2), Rank7);
    EXPECT_EQ(make_piece(Black, Queen), BlackQueen);
    EXPECT_EQ(~WhiteKnight, BlackKnight);
    EXPECT_EQ(PieceChars[BlackKing], 'k');
}

TEST(CoreTypes, MoveEncoding) {
    EXPECT_FALSE(is_well_formed(NoMove));
    EXPECT_FALSE(is_well_formed(NullMove));
    // Origin equals destination, which no real move has.
    EXPECT_EQ(move_origin(NullMove), B1);
    EXPECT_EQ(move_destination(NullMove), B1);

    const Move promo = encode_move<PromotionMove>(B7, A8, Queen);
    EXPECT_EQ(move_kind(promo), PromotionMove);
    EXPECT_EQ(promotion_type(promo), Queen);
    EXPECT_EQ(move_origin(promo), B7);
    EXPECT_EQ(move_destination(promo), A8);
    // The mask keeps the top two bits, which hold the move kind.
    EXPECT_EQ(promo & 0xC000, 0x4000);
    EXPECT_EQ(encode_move<EnPassantMove>(E5, D6) & 0xC000, 0x8000);
    // Castling is given as the king's square and the rook's, not the king's target.
    EXPECT_EQ(encode_move<CastlingMove>(E1, H1) & 0xC000, 0xC000);
    EXPECT_EQ(move_kind(encode_move(E2, E4)), NormalMove);
}

}  // namespace
}  // namespace Varnok
