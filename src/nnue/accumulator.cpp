#include "nnue/accumulator.h"

#include <algorithm>

#if defined(VARNOK_USE_AVX2)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nnue/features.h"
#include "nnue/network.h"
#include "position.h"

namespace Varnok::Eval::NNUE {

namespace {

static_assert(AccumulatorWidth == HalfDimensions);

const std::int16_t* weight_column(int feature) {
    return input_parameters + HalfDimensions + std::size_t(feature) * HalfDimensions;
}

// Asks for every line of the columns at once: the input layer is far larger
// than the caches, so the columns mostly come from memory, and the loads of
// one column after another would wait for each in turn.
void prefetch_columns(const FeatureList& list) {
    for (int n = 0; n < list.size; ++n)
        for (int line = 0; line < HalfDimensions; line += 32)
            __builtin_prefetch(weight_column(list.index[n]) + line);
}

// The features that the move leading to rec removed and added for p, whose
// king stands on k. King entries are skipped: they never are features.
void collect_changes(const PlyState& rec, Color p, Square k, FeatureList& removed, FeatureList& added) {
    const ChangedPieces& c = rec.changed_pieces;
    for (int i = 0; i < c.piece_count; ++i) {
        if (type_of(c.piece[i]) == King)
            continue;
        if (c.from[i] != NoSquare)
            removed.push(half_kp_index(p, k, c.piece[i], c.from[i]));
        if (c.to[i] != NoSquare)
            added.push(half_kp_index(p, k, c.piece[i], c.to[i]));
    }
}

}  // namespace

namespace Plain {

// (g++ would otherwise jam two columns into one loop that it leaves scalar.)
__attribute__((optimize("no-loop-unroll-and-jam")))
void apply_columns(const std::int16_t* src, std::int16_t* dst, const FeatureList& removed, const FeatureList& added) {
    // Unsigned arithmetic wraps by definition and gives the same bits. One
    // slice of 128 sums at a time, so that a slice stays in sixteen registers
    // while every column is added to it straight from memory (columns are
    // 64-byte aligned in the input block).
    constexpr int Slice = 128;
    for (int s = 0; s < HalfDimensions; s += Slice) {
        std::uint16_t v[Slice];
        const std::uint16_t* __restrict in = reinterpret_cast<const std::uint16_t*>(src) + s;
        for (int i = 0; i < Slice; ++i)
            v[i] = in[i];
        for (int n = 0; n < removed.size; ++n) {
            const std::uint16_t* __restrict col =
                static_cast<const std::uint16_t*>(__builtin_assume_aligned(weight_column(removed.index[n]) + s, 64));
            for (int i = 0; i < Slice; ++i)
                v[i] = std::uint16_t(v[i] - col[i]);
        }
        for (int n = 0; n < added.size; ++n) {
            const std::uint16_t* __restrict col =
                static_cast<const std::uint16_t*>(__builtin_assume_aligned(weight_column(added.index[n]) + s, 64));
            for (int i = 0; i < Slice; ++i)
                v[i] = std::uint16_t(v[i] + col[i]);
        }
        std::uint16_t* __restrict out = reinterpret_cast<std::uint16_t*>(dst) + s;
        for (int i = 0; i < Slice; ++i)
            out[i] = v[i];
    }
}

void clip_sums(const std::int16_t* sums, std::uint8_t* dst) {
    for (int i = 0; i < HalfDimensions; ++i)
        dst[i] = std::uint8_t(std::clamp<int>(sums[i], 0, 127));
}

}  // namespace Plain

namespace {

// The build's kernel of apply_columns, without the prefetch: a walk over
// several records asks for all their columns first.
void add_columns(const std::int16_t* src, std::int16_t* dst, const FeatureList& removed, const FeatureList& added) {
#if defined(VARNOK_USE_AVX2)
    // The 256 sums stay in sixteen registers for one pass over each column,
    // which the adds read straight from memory. The loops must be unrolled:
    // as loops, g++ keeps the sums in memory and copies them in and out with
    // string moves.
    constexpr int Registers = HalfDimensions / 16;
    __m256i v[Registers];
#pragma GCC unroll 16
    for (int r = 0; r < Registers; ++r)
        v[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(src) + r);
    for (int n = 0; n < removed.size; ++n) {
        const __m256i* col = reinterpret_cast<const __m256i*>(weight_column(removed.index[n]));
#pragma GCC unroll 16
        for (int r = 0; r < Registers; ++r)
            v[r] = _mm256_sub_epi16(v[r], _mm256_load_si256(col + r));
    }
    for (int n = 0; n < added.size; ++n) {
        const __m256i* col = reinterpret_cast<const __m256i*>(weight_column(added.index[n]));
#pragma GCC unroll 16
        for (int r = 0; r < Registers; ++r)
            v[r] = _mm256_add_epi16(v[r], _mm256_load_si256(col + r));
    }
#pragma GCC unroll 16
    for (int r = 0; r < Registers; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(dst) + r, v[r]);
#elif defined(__wasm_simd128__)
    // WebAssembly SIMD: a slice of 128 sums in sixteen vectors, every column
    // added to it straight from memory, as the plain path does.
    constexpr int Slice = 128, Vectors = Slice / 8;
    for (int s = 0; s < HalfDimensions; s += Slice) {
        v128_t v[Vectors];
        for (int r = 0; r < Vectors; ++r)
            v[r] = wasm_v128_load(src + s + 8 * r);
        for (int n = 0; n < removed.size; ++n) {
            const std::int16_t* col = weight_column(removed.index[n]) + s;
            for (int r = 0; r < Vectors; ++r)
                v[r] = wasm_i16x8_sub(v[r], wasm_v128_load(col + 8 * r));
        }
        for (int n = 0; n < added.size; ++n) {
            const std::int16_t* col = weight_column(added.index[n]) + s;
            for (int r = 0; r < Vectors; ++r)
                v[r] = wasm_i16x8_add(v[r], wasm_v128_load(col + 8 * r));
        }
        for (int r = 0; r < Vectors; ++r)
            wasm_v128_store(dst + s + 8 * r, v[r]);
    }
#elif defined(__SSE2__)
    // SSE2, which every x86-64 processor has: a slice of 128 sums in sixteen
    // registers, every column added to it straight from memory (unrolled, as
    // the AVX2 loops, to stay in registers).
    constexpr int Slice = 128, Registers = Slice / 8;
    for (int s = 0; s < HalfDimensions; s += Slice) {
        __m128i v[Registers];
#pragma GCC unroll 16
        for (int r = 0; r < Registers; ++r)
            v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(src + s) + r);
        for (int n = 0; n < removed.size; ++n) {
            const __m128i* col = reinterpret_cast<const __m128i*>(weight_column(removed.index[n]) + s);
#pragma GCC unroll 16
            for (int r = 0; r < Registers; ++r)
                v[r] = _mm_sub_epi16(v[r], _mm_load_si128(col + r));
        }
        for (int n = 0; n < added.size; ++n) {
            const __m128i* col = reinterpret_cast<const __m128i*>(weight_column(added.index[n]) + s);
#pragma GCC unroll 16
            for (int r = 0; r < Registers; ++r)
                v[r] = _mm_add_epi16(v[r], _mm_load_si128(col + r));
        }
#pragma GCC unroll 16
        for (int r = 0; r < Registers; ++r)
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + s) + r, v[r]);
    }
#else
    Plain::apply_columns(src, dst, removed, added);
#endif
}

}  // namespace

void apply_columns(const std::int16_t* src, std::int16_t* dst, const FeatureList& removed, const FeatureList& added) {
    prefetch_columns(removed);
    prefetch_columns(added);
    add_columns(src, dst, removed, added);
}

void refresh_accumulator(const Position& pos, Color p) {
    FeatureAccumulator& acc = pos.state()->accumulator;
    const Square k = pos.king_square(p);
    FeatureList active, none;
    for (Bitboard b = pos.pieces() & ~pos.pieces(King); b;) {
        const Square s = pop_lsb(b);
        active.push(half_kp_index(p, k, pos.piece_on(s), s));
    }
    apply_columns(input_parameters, acc.sums[p], none, active);
    acc.state[p] = AccumulatorComputed;
}

void sync_accumulator(const Position& pos, Color p) {
    PlyState* const cur = pos.state();
    if (cur->accumulator.state[p] == AccumulatorComputed)
        return;
    if (cur->accumulator.state[p] == AccumulatorNeedsRefresh)
        return refresh_accumulator(pos, p);

    // Walk back to the nearest computed record while that stays cheaper than
    // a refresh and p's king stays where it is. path[0] is the current
    // record, each next one the prior of the one before.
    const Piece own_king = make_piece(p, King);
    int budget = popcount(pos.pieces()) - 2;
    PlyState* path[SquareCount];
    int length = 0;
    PlyState* ancestor = nullptr;
    for (PlyState* r = cur;;) {
        path[length++] = r;
        if (r->changed_pieces.piece_count > 0 && r->changed_pieces.piece[0] == own_king)
            break;
        budget -= r->changed_pieces.piece_count + 1;
        if (budget < 0)
            break;
        PlyState* a = r->prior;
        if (!a || a->accumulator.state[p] == AccumulatorNeedsRefresh)
            break;
        if (a->accumulator.state[p] == AccumulatorComputed) {
            ancestor = a;
            break;
        }
        r = a;
    }

    const Square k = pos.king_square(p);
    if (ancestor) {
        // Every record on the way is computed in turn (the columns are those
        // of the walk anyway), so that later walks from this part of the tree
        // stop sooner.
        for (int n = 0; n < length; ++n) {
            FeatureList removed, added;
            collect_changes(*path[n], p, k, removed, added);
            prefetch_columns(removed);
            prefetch_columns(added);
        }
        const PlyState* from = ancestor;
        for (int n = length - 1; n >= 0; --n) {
            FeatureList removed, added;
            collect_changes(*path[n], p, k, removed, added);
            add_columns(from->accumulator.sums[p], path[n]->accumulator.sums[p], removed, added);
            path[n]->accumulator.state[p] = AccumulatorComputed;
            from = path[n];
        }
        return;
    }

    // A refresh, then the records behind it computed backwards by undoing
    // each move's changes (none moved p's king, the last one may have): the
    // siblings of the current record and their subtrees then start nearby
    // instead of refreshing too.
    refresh_accumulator(pos, p);
    for (int n = 0; n + 1 < length; ++n) {
        FeatureList removed, added;
        collect_changes(*path[n], p, k, removed, added);
        apply_columns(path[n]->accumulator.sums[p], path[n + 1]->accumulator.sums[p], added, removed);
        path[n + 1]->accumulator.state[p] = AccumulatorComputed;
    }
}

void clip_accumulators(const Position& pos, std::uint8_t* out) {
    sync_accumulator(pos, White);
    sync_accumulator(pos, Black);
    const FeatureAccumulator& acc = pos.state()->accumulator;
    const Color us = pos.side_to_move();
    for (int half = 0; half < 2; ++half) {
        const std::int16_t* sums = acc.sums[half == 0 ? us : ~us];
        std::uint8_t* dst = out + half * HalfDimensions;
#if defined(VARNOK_USE_AVX2)
        // packs saturates to -128..127 per 128-bit lane; the permute puts the
        // lanes back in order after the max with zero.
        const __m256i zero = _mm256_setzero_si256();
        for (int i = 0; i < HalfDimensions; i += 32) {
            const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums + i));
            const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums + i + 16));
            const __m256i packed = _mm256_max_epi8(_mm256_packs_epi16(a, b), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(packed, 0xD8));
        }
#elif defined(__wasm_simd128__)
        // Narrowing saturates to 0..255 (lanes stay in order); then the cap of 127.
        const v128_t cap = wasm_u8x16_splat(127);
        for (int i = 0; i < HalfDimensions; i += 16) {
            const v128_t narrowed = wasm_u8x16_narrow_i16x8(wasm_v128_load(sums + i), wasm_v128_load(sums + i + 8));
            wasm_v128_store(dst + i, wasm_u8x16_min(narrowed, cap));
        }
#elif defined(__SSE2__)
        // The max with zero in 16 bits, then packs saturates to 0..127.
        const __m128i zero = _mm_setzero_si128();
        for (int i = 0; i < HalfDimensions; i += 16) {
            const __m128i a = _mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + i)), zero);
            const __m128i b = _mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + i + 8)), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi16(a, b));
        }
#else
        Plain::clip_sums(sums, dst);
#endif
    }
}

}  // namespace Varnok::Eval::NNUE
