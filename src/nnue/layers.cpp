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

#if !defined(VARNOK_USE_AVX2) && defined(__SSE2__) && !defined(__wasm_simd128__)
// For each byte, the positions of its set bits in order (the rest zero) and
// their number: a mask of eight pairs turns into their indices without a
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

// Writes the inputs widened to 16 bits, so that a pair is one 32-bit load,
// and the indices of the pairs of inputs (2k, 2k + 1) that are not both zero,
// in order; returns their number. Inputs % 32 == 0.
template<int Inputs>
int nonzero_pairs(const std::uint8_t* x, std::int16_t* wide, std::uint16_t* pairs) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8);
    __m128i base = _mm_setzero_si128();
    int count = 0;
    for (int i = 0; i < Inputs; i += 32) {
        const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i xb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 16));
        __m128i* w = reinterpret_cast<__m128i*>(wide + i);
        _mm_store_si128(w, _mm_unpacklo_epi8(xa, zero));
        _mm_store_si128(w + 1, _mm_unpackhi_epi8(xa, zero));
        _mm_store_si128(w + 2, _mm_unpacklo_epi8(xb, zero));
        _mm_store_si128(w + 3, _mm_unpackhi_epi8(xb, zero));
        // A 16-bit lane is a pair: one mask bit per pair after the pack.
        const __m128i a = _mm_cmpeq_epi16(xa, zero);
        const __m128i b = _mm_cmpeq_epi16(xb, zero);
        const unsigned mask = ~unsigned(_mm_movemask_epi8(_mm_packs_epi16(a, b))) & 0xFFFF;
        for (int half = 0; half < 2; ++half) {
            const BitPositions& p = SetBitPositions[(mask >> (8 * half)) & 0xFF];
            const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i*>(p.position));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + count), _mm_add_epi16(base, offsets));
            count += p.count;
            base = _mm_add_epi16(base, eight);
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
#elif defined(__SSE2__) && !defined(__wasm_simd128__)
    for (int j = 0; j < Outputs; ++j)
        for (int i = 0; i < Inputs; ++i)
            pair_weights[i / 2][j][i % 2] = file_weights[j * Inputs + i];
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
#elif defined(__wasm_simd128__)
    // WebAssembly SIMD: i32x4.dot_i16x8_s sums pairs of 16-bit products into
    // 32-bit lanes, four outputs at a time, the plain path's wrapping sums in
    // another order (inputs are 0..127, weights 8-bit: no pair overflows).
    alignas(16) std::int16_t wide_inputs[Inputs];
    for (int i = 0; i < Inputs; i += 16) {
        const v128_t bytes = wasm_v128_load(x + i);
        wasm_v128_store(wide_inputs + i, wasm_u16x8_extend_low_u8x16(bytes));
        wasm_v128_store(wide_inputs + i + 8, wasm_u16x8_extend_high_u8x16(bytes));
    }
    for (int j = 0; j < Outputs; j += 4) {
        const std::int16_t* w = wide_weights[j];
        v128_t s0 = wasm_i32x4_splat(0), s1 = s0, s2 = s0, s3 = s0;
        for (int i = 0; i < Inputs; i += 8) {
            const v128_t in = wasm_v128_load(wide_inputs + i);
            s0 = wasm_i32x4_add(s0, wasm_i32x4_dot_i16x8(wasm_v128_load(w + i), in));
            s1 = wasm_i32x4_add(s1, wasm_i32x4_dot_i16x8(wasm_v128_load(w + Inputs + i), in));
            s2 = wasm_i32x4_add(s2, wasm_i32x4_dot_i16x8(wasm_v128_load(w + 2 * Inputs + i), in));
            s3 = wasm_i32x4_add(s3, wasm_i32x4_dot_i16x8(wasm_v128_load(w + 3 * Inputs + i), in));
        }
        // Lane k of the result is the total of s<k>.
        const v128_t t01 = wasm_i32x4_add(wasm_i32x4_shuffle(s0, s1, 0, 4, 1, 5), wasm_i32x4_shuffle(s0, s1, 2, 6, 3, 7));
        const v128_t t23 = wasm_i32x4_add(wasm_i32x4_shuffle(s2, s3, 0, 4, 1, 5), wasm_i32x4_shuffle(s2, s3, 2, 6, 3, 7));
        const v128_t sums =
            wasm_i32x4_add(wasm_i32x4_shuffle(t01, t23, 0, 1, 4, 5), wasm_i32x4_shuffle(t01, t23, 2, 3, 6, 7));
        wasm_v128_store(h + j, wasm_i32x4_add(sums, wasm_v128_load(biases + j)));
    }
#elif defined(__SSE2__)
    // Eight registers of four 32-bit sums cover the 32 outputs; each pair of
    // inputs that is not zero adds its products to them, w0 x0 + w1 x1 per
    // output (at most 2 x 128 x 127 in magnitude). The sums wrap, as the
    // plain ones do.
    static_assert(Inputs % 32 == 0);
    alignas(16) std::int16_t wide[Inputs + 4];
    alignas(16) std::uint16_t pairs[Inputs / 2 + 8];
    const int count = nonzero_pairs<Inputs>(x, wide, pairs);
    // Two pairs a turn: an odd one out is followed by pair Inputs / 2, past
    // the inputs, whose widened inputs are zero; it takes the first pair's
    // weights, so that nothing is read past the table.
    wide[Inputs] = wide[Inputs + 1] = 0;
    pairs[count] = Inputs / 2;
    __m128i acc[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        acc[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(biases) + r);
    for (int n = 0; n < count; n += 2) {
        const int k0 = pairs[n], k1 = pairs[n + 1];
        std::int32_t p0, p1;
        __builtin_memcpy(&p0, wide + 2 * k0, 4);
        __builtin_memcpy(&p1, wide + 2 * k1, 4);
        const __m128i in0 = _mm_set1_epi32(p0), in1 = _mm_set1_epi32(p1);
        const __m128i* w0 = reinterpret_cast<const __m128i*>(pair_weights[k0]);
        const __m128i* w1 = reinterpret_cast<const __m128i*>(pair_weights[k1 < Inputs / 2 ? k1 : k0]);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            acc[r] = _mm_add_epi32(acc[r], _mm_add_epi32(_mm_madd_epi16(in0, _mm_load_si128(w0 + r)),
                                                         _mm_madd_epi16(in1, _mm_load_si128(w1 + r))));
    }
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h) + r, acc[r]);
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
