#include "nnue/layers.h"

#include <algorithm>
#include <array>

#if defined(VARNOK_USE_AVX2)
#include <immintrin.h>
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

// Where output j sits in a column. The vector pass unpacks 16-bit columns
// within 128-bit lanes, which takes entries 0-3 and 8-11 of a 16-entry
// register first: the middle quarters trade places so that the outputs come
// out in order.
constexpr int column_position(int j) {
#if defined(VARNOK_USE_AVX2)
    const int quarter = j / 4 % 4;
    return j - 4 * quarter + 4 * (quarter == 1 ? 2 : quarter == 2 ? 1 : quarter);
#else
    return j;
#endif
}

#if !defined(VARNOK_USE_AVX2)
template<int Outputs>
// Kept out of line: inlined, g++ leaves the loop scalar.
__attribute__((noinline)) void add_column_pair(std::uint32_t* __restrict sums, const std::int16_t* __restrict ca,
                            const std::int16_t* __restrict cb, std::int16_t xa, std::int16_t xb) {
    for (int j = 0; j < Outputs; ++j)
        sums[j] += std::uint32_t(std::int16_t(ca[j] * xa + cb[j] * xb));
}
#endif

#if defined(VARNOK_USE_AVX2)
// For each byte, the positions of its set bits, in order (the rest zero).
struct alignas(16) BitPositions : std::array<std::uint16_t, 8> {};
constexpr auto SetBitPositions = [] {
    std::array<BitPositions, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0, n = 0; bit < 8; ++bit)
            if (byte & (1 << bit))
                table[byte][n++] = std::uint16_t(bit);
    return table;
}();
#endif

}  // namespace

template<int Inputs, int Outputs>
void HiddenLayer<Inputs, Outputs>::prepare(const std::int32_t* file_biases, const std::int8_t* file_weights) {
    std::copy(file_biases, file_biases + Outputs, biases);
#if !defined(VARNOK_USE_AVX2)
    std::copy(file_weights, file_weights + WeightCount, &wide_weights[0][0]);
#endif
    for (int j = 0; j < Outputs; ++j)
        for (int i = 0; i < Inputs; ++i) {
            weights[arranged_index<Outputs>(j, i)] = file_weights[j * Inputs + i];
            column_weights[i][column_position(j)] = file_weights[j * Inputs + i];
        }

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
    // block of 16 inputs, four multiply-adds (one per group of four inputs)
    // are summed in 16 bits, then widened pairwise onto the 32-bit sums.
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[4];
    for (int r = 0; r < 4; ++r)
        acc[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(biases) + r);
    const __m256i* w = reinterpret_cast<const __m256i*>(weights);
    for (int i0 = 0; i0 < Inputs; i0 += 16) {
        __m256i sum16[4];
        for (int g = 0; g < 4; ++g) {
            std::int32_t four;
            __builtin_memcpy(&four, x + i0 + 4 * g, 4);
            const __m256i in = _mm256_set1_epi32(four);
            const __m256i* wg = w + (i0 / 4 + g) * 4;
            for (int r = 0; r < 4; ++r) {
                const __m256i p = _mm256_maddubs_epi16(in, _mm256_load_si256(wg + r));
                sum16[r] = g == 0 ? p : _mm256_add_epi16(sum16[r], p);
            }
        }
        for (int r = 0; r < 4; ++r)
            acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(sum16[r], ones));
    }
    for (int r = 0; r < 4; ++r)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h) + r, acc[r]);
    for (int n = 0; n < set_aside_count; ++n)
        h[set_aside[n].output] = wrapping_add(h[set_aside[n].output], x[set_aside[n].input] * set_aside[n].weight);
#else
    // Plain dot products, eight outputs at a time so that each load of the
    // inputs serves eight rows; products of 16-bit values summed in 32 bits
    // never overflow, so no weight needs setting aside. The sums are unsigned
    // so that they wrap as the vector ones do, when a bias is near the limits.
    alignas(64) std::int16_t wide_inputs[Inputs];
    for (int i = 0; i < Inputs; ++i)
        wide_inputs[i] = x[i];
    for (int j = 0; j < Outputs; j += 8) {
        const std::int16_t* __restrict w = wide_weights[j];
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
#endif
}

template<int Inputs, int Outputs>
#if !defined(VARNOK_USE_AVX2)
// (g++ would otherwise jam two pairs into one loop that it leaves scalar.)
__attribute__((optimize("no-loop-unroll-and-jam")))
#endif
void HiddenLayer<Inputs, Outputs>::propagate_sparse(const std::uint8_t* x, std::int32_t* h) const {
    // The inputs that are not zero, in order, taken two at a time below; an
    // odd one out is paired with itself and a zero.
    std::uint16_t nonzero[Inputs + 8];
    int count = 0;
#if defined(VARNOK_USE_AVX2)
    // Eight inputs at a time: the positions of the set bits of their mask
    // byte come from a table, written whole, and the count moves on by as
    // many; no branch depends on the inputs.
    static_assert(Inputs % 32 == 0);
    const __m256i zero = _mm256_setzero_si256();
    const __m128i eight = _mm_set1_epi16(8);
    __m128i base = _mm_setzero_si128();
    for (int i = 0; i < Inputs; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const std::uint32_t mask = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        for (int k = 0; k < 4; ++k) {
            const unsigned byte = (mask >> (8 * k)) & 0xFF;
            const __m128i offsets = _mm_load_si128(reinterpret_cast<const __m128i*>(SetBitPositions[byte].data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(nonzero + count), _mm_add_epi16(base, offsets));
            count += __builtin_popcount(byte);
            base = _mm_add_epi16(base, eight);
        }
    }
#else
    for (int i = 0; i < Inputs; ++i) {
        nonzero[count] = std::uint16_t(i);
        count += x[i] != 0;
    }
#endif
    nonzero[count] = count > 0 ? nonzero[count - 1] : 0;

#if defined(VARNOK_USE_AVX2)
    // Per pair, the two columns interleaved by 16-bit unpacks and one
    // multiply-add of 16-bit pairs onto eight 32-bit sums per register (at
    // most 2 x 127 x 128 in magnitude). The columns are stored so that the
    // unpacks put the outputs in order.
    __m256i acc[4];
    for (int r = 0; r < 4; ++r)
        acc[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(biases) + r);
    for (int n = 0; n < count; n += 2) {
        const int a = nonzero[n], b = nonzero[n + 1];
        const int xb = n + 1 < count ? x[b] : 0;
        const __m256i in = _mm256_set1_epi32(x[a] | xb << 16);
        const __m256i* ca = reinterpret_cast<const __m256i*>(column_weights[a]);
        const __m256i* cb = reinterpret_cast<const __m256i*>(column_weights[b]);
        for (int half = 0; half < 2; ++half) {
            const __m256i wa = _mm256_load_si256(ca + half), wb = _mm256_load_si256(cb + half);
            acc[2 * half] = _mm256_add_epi32(acc[2 * half], _mm256_madd_epi16(_mm256_unpacklo_epi16(wa, wb), in));
            acc[2 * half + 1] =
                _mm256_add_epi32(acc[2 * half + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(wa, wb), in));
        }
    }
    for (int r = 0; r < 4; ++r)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h) + r, acc[r]);
#else
    // Two products fit in 16 bits; unsigned sums wrap as in the dense product.
    alignas(64) std::uint32_t sums[Outputs];
    for (int j = 0; j < Outputs; ++j)
        sums[j] = std::uint32_t(biases[j]);
    for (int n = 0; n < count; n += 2) {
        const std::int16_t xa = x[nonzero[n]], xb = n + 1 < count ? x[nonzero[n + 1]] : 0;
        add_column_pair<Outputs>(sums, column_weights[nonzero[n]], column_weights[nonzero[n + 1]], xa, xb);
    }
    for (int j = 0; j < Outputs; ++j)
        h[j] = std::int32_t(sums[j]);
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
    params.first.propagate_sparse(inputs, h1);
    clipped_relu(h1, a1, Hidden1Outputs);
    params.second.propagate(a1, h2);
    clipped_relu(h2, a2, Hidden2Outputs);
    std::int32_t o = params.output.bias;
    for (int i = 0; i < Hidden2Outputs; ++i)
        o = wrapping_add(o, params.output.weights[i] * a2[i]);
    return o;
}

}  // namespace Varnok::Eval::NNUE
