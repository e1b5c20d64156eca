#pragma once

// The first layer kept per ply: each PlyState's FeatureAccumulator holds the
// two perspectives' 256 sums (input biases plus the weight columns of the
// active features). An empty record is brought up to date from the nearest
// computed ancestor by the ChangedPieces records on the way, unless the
// perspective's king moved or the walk would cost more than a refresh. Sums
// are 16-bit and wrap around; wrapping cancels between updates and refresh.

#include <cstdint>

#include "types.h"

namespace Varnok {
class Position;
}

namespace Varnok::Eval::NNUE {

// Makes the current record's sums for perspective p valid.
void sync_accumulator(const Position& pos, Color p);

// Recomputes the current record's sums for p from the pieces on the board.
void refresh_accumulator(const Position& pos, Color p);

// Syncs both perspectives and writes the 512 clipped inputs (0..127): the side
// to move's sums first, then the other side's.
void clip_accumulators(const Position& pos, std::uint8_t* out);

}  // namespace Varnok::Eval::NNUE
