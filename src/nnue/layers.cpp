#include "nnue/layers.h"

#include <algorithm>
#include <array>

#if defined(VARNOK_USE_AVX2)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Varnok::Eval::NNUE {

namespace {

// A network file may hold any bias: its sums wrap in 32 bits, as the vector
// instructions' do, so that both builds agree and no sum is undefined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }

template<int Outputs>
constexpr int arranged_index(int output, int input) {
    return (input / 4) * (4 * Outputs) + output * 4 + input % 4;
}

#if !defined(VARNOK_USE_AVX2) && (defined(__SSE2__) || defined(__wasm_simd128__))
// For each byte, the positions of its set bits in order (the rest zero) and
// their number: a mask of eight inputs turns into their indices without a
// branch.
struct alignas(16) BitPositions {
    std::uint16_t position[8];
    int count;
};
constexpr auto SetBitPositions = [] {
    std::array<BitPositions, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (byte & (1 << bit))
                table[byte].position[table[byte].count++] = std::uint16_t(bit);
    return table;
}();

// The 32 sums of a hidden layer in eight vectors of four, to which a pair of
// inputs adds w0 x0 + w1 x1 per output with one 16-bit multiply-add of pairs
// per vector (at most 2 x 128 x 127 in magnitude); the columns of the two
// inputs (16-bit weights of outputs 0..31) are interleaved into those pairs.
// The sums wrap, as the plain ones do.
#if defined(__wasm_simd128__)
struct PairSums {
    v128_t v[8];
    explicit PairSums(const std::int32_t* biases) {
        for (int r = 0; r < 8; ++r)
            v[r] = wasm_v128_load(biases + 4 * r);
    }
    void add(const std::int16_t* c0, const std::int16_t* c1, int x0, int x1) {
        const v128_t in = wasm_i32x4_splat(x0 | (x1 << 16));
        for (int r = 0; r < 4; ++r) {
            const v128_t a = wasm_v128_load(c0 + 8 * r), b = wasm_v128_load(c1 + 8 * r);
            v[2 * r] = wasm_i32x4_add(v[2 * r], wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11), in));
            v[2 * r + 1] =
                wasm_i32x4_add(v[2 * r + 1], wasm_i32x4_dot_i16x8(wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15), in));
        }
    }
    void store(std::int32_t* h) const {
        for (int r = 0; r < 8; ++r)
            wasm_v128_store(h + 4 * r, v[r]);
    }
};

// Bit i set if p[i] is not zero, for 16 bytes.
unsigned nonzero_mask(const std::uint8_t* p) {
    return ~unsigned(wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), wasm_i8x16_splat(0)))) & 0xFFFF;
}

void store_positions(std::uint16_t* out, const BitPositions& p, int base) {
    wasm_v128_store(out, wasm_i16x8_add(wasm_v128_load(p.position), wasm_i16x8_splat(std::int16_t(base))));
}
#else
struct PairSums {
    __m128i v[8];
    explicit PairSums(const std::int32_t* biases) {
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(biases) + r);
    }
    void add(const std::int16_t* c0, const std::int16_t* c1, int x0, int x1) {
        const __m128i in = _mm_set1_epi32(x0 | (x1 << 16));
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(c0) + r);
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(c1) + r);
            v[2 * r] = _mm_add_epi32(v[2 * r], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), in));
            v[2 * r + 1] = _mm_add_epi32(v[2 * r + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), in));
        }
    }
    void store(std::int32_t* h) const {
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(h) + r, v[r]);
    }
};

unsigned nonzero_mask(const std::uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFF;
}

void store_positions(std::uint16_t* out, const BitPositions& p, int base) {
    const __m128i positions = _mm_load_si128(reinterpret_cast<const __m128i*>(p.position));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi16(positions, _mm_set1_epi16(std::int16_t(base))));
}
#endif

// Writes the indices of the nonzero inputs, in order, and returns their
// number; up to 8 entries past them are overwritten. Inputs % 16 == 0.
template<int Inputs>
int nonzero_inputs(const std::uint8_t* x, std::uint16_t* indices) {
    int count = 0;
    for (int i = 0; i < Inputs; i += 16) {
        const unsigned mask = nonzero_mask(x + i);
        for (int half = 0; half < 2; ++half) {
            const BitPositions& p = SetBitPositions[(mask >> (8 * half)) & 0xFF];
            store_positions(indices + count, p, i + 8 * half);
            count += p.count;
        }
    }
    return count;
}
#endif

}  // namespace

namespace Plain {

template<int Inputs, int Outputs>
void affine(const std::int32_t* biases, const std::int16_t* weights, const std::uint8_t* x, std::int32_t* h) {
    // Plain dot products, eight outputs at a time so that each load of the
    // inputs serves eight rows; products of 16-bit values summed in 32 bits
    // never overflow, so no weight needs setting aside. The sums are unsigned
    // so that they wrap as the vector ones do, when a bias is near the limits.
    alignas(64) std::int16_t wide_inputs[Inputs];
    for (int i = 0; i < Inputs; ++i)
        wide_inputs[i] = x[i];
    for (int j = 0; j < Outputs; j += 8) {
        const std::int16_t* __restrict w = weights + j * Inputs;
        const std::int16_t* __restrict in = wide_inputs;
        std::uint32_t s0 = biases[j], s1 = biases[j + 1], s2 = biases[j + 2], s3 = biases[j + 3];
        std::uint32_t s4 = biases[j + 4], s5 = biases[j + 5], s6 = biases[j + 6], s7 = biases[j + 7];
#pragma GCC unroll 2
        for (int i = 0; i < Inputs; ++i) {
            s0 += std::uint32_t(w[i] * in[i]);
            s1 += std::uint32_t(w[Inputs + i] * in[i]);
            s2 += std::uint32_t(w[2 * Inputs + i] * in[i]);
            s3 += std::uint32_t(w[3 * Inputs + i] * in[i]);
            s4 += std::uint32_t(w[4 * Inputs + i] * in[i]);
            s5 += std::uint32_t(w[5 * Inputs + i] * in[i]);
            s6 += std::uint32_t(w[6 * Inputs + i] * in[i]);
            s7 += std::uint32_t(w[7 * Inputs + i] * in[i]);
        }
        const std::uint32_t sums[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
        for (int k = 0; k < 8; ++k)
            h[j + k] = std::int32_t(sums[k]);
    }
}

template void affine<HiddenInputs, Hidden1Outputs>(const std::int32_t*, const std::int16_t*, const std::uint8_t*,
                                                   std::int32_t*);
template void affine<Hidden1Outputs, Hidden2Outputs>(const std::int32_t*, const std::int16_t*, const std::uint8_t*,
                                                     std::int32_t*);

}  // namespace Plain

template<int Inputs, int Outputs>
void HiddenLayer<Inputs, Outputs>::prepare(const std::int32_t* file_biases, const std::int8_t* file_weights) {
    std::copy(file_biases, file_biases + Outputs, biases);
#if defined(VARNOK_USE_AVX2)
#elif defined(__SSE2__) || defined(__wasm_simd128__)
    for (int j = 0; j < Outputs; ++j)
        for (int i = 0; i < Inputs; ++i)
            column_weights[i][j] = file_weights[j * Inputs + i];
#else
    std::copy(file_weights, file_weights + WeightCount, &wide_weights[0][0]);
#endif
    for (int j = 0; j < Outputs; ++j)
        for (int i = 0; i < Inputs; ++i)
            weights[arranged_index<Outputs>(j, i)] = file_weights[j * Inputs + i];

    // Each group is the eight weights of one output that the vector pass
    // sums in 16 bits: inputs i0 + 2x + {0, 1, 4, 5, 8, 9, 12, 13}.
    static constexpr int GroupOffsets[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    set_aside_count = 0;
    for (int i0 = 0; i0 < Inputs; i0 += 16)
        for (int j = 0; j < Outputs; ++j)
            for (int x = 0; x < 2; ++x) {
                int input[8];
                for (int k = 0; k < 8; ++k)
                    input[k] = i0 + 2 * x + GroupOffsets[k];
                for (int sign : {-1, 1}) {
                    int sum = 0;
                    for (int k = 0; k < 8; ++k)
                        if (sign * weights[arranged_index<Outputs>(j, input[k])] > 0)
                            sum += sign * weights[arranged_index<Outputs>(j, input[k])];
                    while (sum > SetAsideLimit) {
                        int best = -1, best_value = 0;
                        for (int k = 0; k < 8; ++k) {
                            const int v = sign * weights[arranged_index<Outputs>(j, input[k])];
                            if (v > best_value)
                                best = k, best_value = v;
                        }
                        std::int8_t& w = weights[arranged_index<Outputs>(j, input[best])];
                        sum -= best_value;
                        set_aside[set_aside_count++] = {std::uint32_t(j * Inputs + input[best]), std::uint16_t(j),
                                                        std::uint16_t(input[best]), w};
                        w = 0;
                    }
                }
            }
    std::sort(set_aside, set_aside + set_aside_count, [](const SetAsideWeight& a, const SetAsideWeight& b) {
        return a.input != b.input ? a.input < b.input : a.output < b.output;
    });
}

template<int Inputs, int Outputs>
void HiddenLayer<Inputs, Outputs>::restore(std::int8_t* file_weights) const {
    for (int j = 0; j < Outputs; ++j)
        for (int i = 0; i < Inputs; ++i)
            file_weights[j * Inputs + i] = weights[arranged_index<Outputs>(j, i)];
    for (int n = 0; n < set_aside_count; ++n)
        file_weights[set_aside[n].file_position] = set_aside[n].weight;
}

template<int Inputs, int Outputs>
void HiddenLayer<Inputs, Outputs>::propagate(const std::uint8_t* x, std::int32_t* h) const {
#if defined(VARNOK_USE_AVX2)
    // Four registers of eight 32-bit sums cover the 32 outputs. For each
    // block of 16 inputs, four multiply-adds per register (one per group of
    // four inputs) are summed in 16 bits, then widened pairwise onto the
    // 32-bit sums. (The loops over registers must be unrolled: as loops, g++
    // keeps the sums in memory and reloads them every block.)
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
        acc[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(biases) + r);
    const __m256i* w = reinterpret_cast<const __m256i*>(weights);
    for (int i0 = 0; i0 < Inputs; i0 += 16, w += 16) {
        __m256i in[4];
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            std::int32_t four;
            __builtin_memcpy(&four, x + i0 + 4 * g, 4);
            in[g] = _mm256_set1_epi32(four);
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            __m256i sum16 = _mm256_maddubs_epi16(in[0], _mm256_load_si256(w + r));
#pragma GCC unroll 4
            for (int g = 1; g < 4; ++g)
                sum16 = _mm256_add_epi16(sum16, _mm256_maddubs_epi16(in[g], _mm256_load_si256(w + 4 * g + r)));
            acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(sum16, ones));
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h) + r, acc[r]);
    for (int n = 0; n < set_aside_count; ++n)
        h[set_aside[n].output] = wrapping_add(h[set_aside[n].output], x[set_aside[n].input] * set_aside[n].weight);
#elif defined(__SSE2__) || defined(__wasm_simd128__)
    // Only the nonzero inputs count, and they are taken two at a time,
    // whichever they are.
    alignas(16) std::uint16_t indices[Inputs + 8];
    const int count = nonzero_inputs<Inputs>(x, indices);
    PairSums sums(biases);
    for (int n = 0; n + 1 < count; n += 2)
        sums.add(column_weights[indices[n]], column_weights[indices[n + 1]], x[indices[n]], x[indices[n + 1]]);
    // An odd one out is paired with its own column at input value zero.
    if (count % 2) {
        const int last = indices[count - 1];
        sums.add(column_weights[last], column_weights[last], x[last], 0);
    }
    sums.store(h);
#else
    Plain::affine<Inputs, Outputs>(biases, &wide_weights[0][0], x, h);
#endif
}

template struct HiddenLayer<HiddenInputs, Hidden1Outputs>;
template struct HiddenLayer<Hidden1Outputs, Hidden2Outputs>;

void clipped_relu(const std::int32_t* h, std::uint8_t* a, int n) {
    for (int j = 0; j < n; ++j)
        a[j] = std::uint8_t(std::clamp(h[j] >> 6, 0, 127));
}

std::int32_t propagate_layers(const HiddenLayersParams& params, const std::uint8_t* inputs) {
    alignas(64) std::int32_t h1[Hidden1Outputs], h2[Hidden2Outputs];
    alignas(64) std::uint8_t a1[Hidden1Outputs], a2[Hidden2Outputs];
    params.first.propagate(inputs, h1);
    clipped_relu(h1, a1, Hidden1Outputs);
    params.second.propagate(a1, h2);
    clipped_relu(h2, a2, Hidden2Outputs);
    std::int32_t o = params.output.bias;
    for (int i = 0; i < Hidden2Outputs; ++i)
        o = wrapping_add(o, params.output.weights[i] * a2[i]);
    return o;
}

}  // namespace Varnok::Eval::NNUE
