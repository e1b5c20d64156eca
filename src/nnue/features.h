#pragma once

// HalfKP input features: for one perspective, every piece except the kings is
// a feature named by that perspective's own king square, the piece and its
// square. Black sees the board rotated by 180 degrees (square XOR 63), so both
// perspectives share one weight table. Feature 0 of every king block is never
// active (kings carry offset 0 and are skipped).

#include "types.h"

namespace Varnok::Eval::NNUE {

inline constexpr int FeaturesPerKingSquare = 641;

// 1 + 64 x (2 x (kind - 1) + [enemy piece]) for pawns to queens, 0 otherwise.
constexpr int feature_piece_offset(Color perspective, Piece pc) {
    const PieceType pt = type_of(pc);
    if (pc == NoPiece || pt < Pawn || pt > Queen)
        return 0;
    return 1 + 64 * (2 * (int(pt) - 1) + (color_of(pc) != perspective));
}

constexpr int half_kp_index(Color perspective, Square king, Piece pc, Square sq) {
    const int flip = perspective == White ? 0 : 63;
    return FeaturesPerKingSquare * (int(king) ^ flip) + feature_piece_offset(perspective, pc) + (int(sq) ^ flip);
}

static_assert(half_kp_index(Black, Square(60), BlackPawn, Square(51)) == 1936);

}  // namespace Varnok::Eval::NNUE
