#pragma once

// The hidden and output layers. A hidden layer's weights are stored in
// groups of four inputs: for inputs 4g..4g+3 the four weights of output 0,
// then of output 1, ..., output 31, so that one 256-bit register holds the
// products for eight outputs. Products are summed in 16 bits by groups of
// eight; to keep those sums from saturating, the largest weights of any group
// whose weights of one sign add up to more than SetAsideLimit are moved to a
// side list and applied afterwards in 32 bits. The result is exactly the
// plain 32-bit affine transform.
//
// The portable build (SSE2, which every x86-64 processor has) and the
// WebAssembly build with SIMD compute from another copy in 16 bits with no
// weight set aside (the arranged one only serves the export): one column per
// input, and only the nonzero inputs, two at a time, their columns
// interleaved so that one multiply-add of 16-bit pairs adds both products to
// the 32-bit sums of four outputs. (A third of the first layer's inputs are
// nonzero but they fall into more than half of the adjacent pairs; taking
// them as they come reads one 64-byte column per nonzero input instead of two
// lines per nonzero pair, and halves the cache misses of the layer.) The
// WebAssembly build without SIMD computes from a file-order copy in 16 bits.

#include <cstdint>

#include "nnue/network_file.h"

namespace Varnok::Eval::NNUE {

inline constexpr int SetAsideLimit = 258;

struct SetAsideWeight {
    std::uint32_t file_position;  // j x inputs + i, for export
    std::uint16_t output;
    std::uint16_t input;
    std::int8_t weight;
};

template<int Inputs, int Outputs>
struct HiddenLayer {
    static_assert(Inputs % 16 == 0 && Outputs == 32);
    static constexpr int WeightCount = Inputs * Outputs;
    static constexpr int SetAsideCapacity = WeightCount * 3 / 4;

    alignas(64) std::int32_t biases[Outputs];
    alignas(64) std::int8_t weights[WeightCount];  // arranged, set-aside ones zeroed
    int set_aside_count;
    SetAsideWeight set_aside[SetAsideCapacity];  // by input, then output
#if defined(VARNOK_USE_AVX2)
#elif defined(__SSE2__) || defined(__wasm_simd128__)
    // W[j][i] at [i][j]: one column of 16-bit weights per input, so that the
    // columns of any two inputs interleave into a multiply-add's pairs.
    alignas(64) std::int16_t column_weights[Inputs][Outputs];
#else
    alignas(64) std::int16_t wide_weights[Outputs][Inputs];  // W[j][i]
#endif

    // Arranges file-order weights (and biases) into this layer, setting
    // aside the weights that could overflow a 16-bit group sum.
    void prepare(const std::int32_t* file_biases, const std::int8_t* file_weights);
    // Writes back the weights in file order with the values that were read.
    void restore(std::int8_t* file_weights) const;
    // h[j] = b[j] + sum over i of W[j][i] x[i], for 0 <= x[i] <= 127.
    void propagate(const std::uint8_t* x, std::int32_t* h) const;
};

using FirstHiddenLayer = HiddenLayer<HiddenInputs, Hidden1Outputs>;
using SecondHiddenLayer = HiddenLayer<Hidden1Outputs, Hidden2Outputs>;

struct OutputLayer {
    std::int32_t bias;
    std::int8_t weights[Hidden2Outputs];
};

struct alignas(64) HiddenLayersParams {
    FirstHiddenLayer first;
    SecondHiddenLayer second;
    OutputLayer output;
};

// The activation between layers: clamp(h >> 6, 0, 127), with an arithmetic
// shift (rounding toward minus infinity).
void clipped_relu(const std::int32_t* h, std::uint8_t* a, int n);

// Runs the layers on 512 clipped inputs: the output o before its division.
std::int32_t propagate_layers(const HiddenLayersParams& params, const std::uint8_t* inputs);

namespace Plain {

// The plain hidden layer, compiled in every build so that the tests can hold
// the vector ones to it (the WebAssembly build without SIMD runs it): h[j] = b[j] + sum over i of W[j][i] x[i] in
// wrapping 32-bit sums, from file-order weights widened to 16 bits (W[j][i]
// at j x Inputs + i).
template<int Inputs, int Outputs>
void affine(const std::int32_t* biases, const std::int16_t* weights, const std::uint8_t* x, std::int32_t* h);

}  // namespace Plain

}  // namespace Varnok::Eval::NNUE
