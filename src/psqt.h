#pragma once

// Piece-square tables: the worth of every piece on every square, material value
// included, White positive and Black negative, so that the position's running
// sum of entries is White's view of material plus placement.

#include "types.h"

namespace Varnok {

// Indexed by piece code and square. Codes without a piece (0, 7, 8, 15) stay zero.
extern TaperedScore piece_square_table[PieceCount][SquareCount];

// Fills piece_square_table; call once at start-up before any position is set up.
void init_piece_square_tables();

}  // namespace Varnok
