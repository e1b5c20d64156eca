#pragma once

// King and pawn against king: one bit per position, set when the side with the
// pawn wins. Positions are normalised so that the pawn side plays up the board
// with its pawn on files a to d; callers mirror the board first. 196608 bits
// (24 KiB), built once at start-up by retrograde classification.

#include "types.h"

namespace Varnok {

// Builds the table; needs the bitboard tables. Call once at start-up.
void init_bitbase();

// True when the pawn side wins. `us` is White when the pawn side is to move,
// Black when the lone king is. The pawn must stand on files a-d, ranks 2-7.
bool kpk_probe(Square strong_king, Square pawn, Square weak_king, Color us);

}  // namespace Varnok
