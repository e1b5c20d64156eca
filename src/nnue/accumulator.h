#pragma once

// The first layer kept per ply: each PlyState's FeatureAccumulator holds the
// two perspectives' 256 sums (input biases plus the weight columns of the
// active features). An empty record is brought up to date from the nearest
// computed ancestor by the ChangedPieces records on the way (each of which is
// computed too), unless the perspective's king moved or the walk would cost
// more than a refresh; then a refresh, and the records behind it back to the
// king's move are computed by undoing their changes. A search thread
// computes its root record first, so that no walk goes past it. Sums are
// 16-bit and wrap around; wrapping cancels between updates and refresh.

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

// Input-layer columns (feature indices) to take out of or put into a set of
// sums. A legal position has at most 30 non-king pieces, but a set-up text may
// fill the board; the walk-back budget keeps the changes collected from one
// path below the piece count as well.
struct FeatureList {
    int size = 0;
    int index[SquareCount];
    void push(int f) { index[size++] = f; }
};

// dst = src - removed columns + added columns of the input layer in use, in
// wrapping 16-bit sums (src and dst 64-byte aligned): the build's kernel.
void apply_columns(const std::int16_t* src, std::int16_t* dst, const FeatureList& removed, const FeatureList& added);

// The plain kernels, compiled in every build: the tests hold the vector ones
// to them (only the WebAssembly build without SIMD runs them).
namespace Plain {

void apply_columns(const std::int16_t* src, std::int16_t* dst, const FeatureList& removed, const FeatureList& added);

// dst[i] = clamp(sums[i], 0, 127) for one perspective's 256 sums.
void clip_sums(const std::int16_t* sums, std::uint8_t* dst);

}  // namespace Plain

}  // namespace Varnok::Eval::NNUE
