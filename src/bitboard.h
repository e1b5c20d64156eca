#pragma once

// Square sets and the attack tables built once at start-up by init_bitboards.
// Sliding attacks are looked up per square: the occupancy is reduced to the
// relevant squares (the mask) and turned into an index into that square's
// slice of one packed table. The native build indexes by PEXT, the portable
// build by magic multiplication; both give identical attack sets. This header
// is the only place that chooses between them.

#include <cstdint>

#include "types.h"

#if defined(VARNOK_USE_PEXT)
#include <immintrin.h>
#endif

namespace Varnok {

inline constexpr Bitboard AllSquares = ~Bitboard(0);
inline constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

inline constexpr Bitboard FileABB = 0x0101010101010101ULL;
inline constexpr Bitboard FileBBB = FileABB << 1;
inline constexpr Bitboard FileCBB = FileABB << 2;
inline constexpr Bitboard FileDBB = FileABB << 3;
inline constexpr Bitboard FileEBB = FileABB << 4;
inline constexpr Bitboard FileFBB = FileABB << 5;
inline constexpr Bitboard FileGBB = FileABB << 6;
inline constexpr Bitboard FileHBB = FileABB << 7;

inline constexpr Bitboard Rank1BB = 0xFFULL;
inline constexpr Bitboard Rank2BB = Rank1BB << (8 * 1);
inline constexpr Bitboard Rank3BB = Rank1BB << (8 * 2);
inline constexpr Bitboard Rank4BB = Rank1BB << (8 * 3);
inline constexpr Bitboard Rank5BB = Rank1BB << (8 * 4);
inline constexpr Bitboard Rank6BB = Rank1BB << (8 * 5);
inline constexpr Bitboard Rank7BB = Rank1BB << (8 * 6);
inline constexpr Bitboard Rank8BB = Rank1BB << (8 * 7);

inline constexpr Bitboard NotFileABB = 0xFEFEFEFEFEFEFEFEULL;
inline constexpr Bitboard NotFileHBB = 0x7F7F7F7F7F7F7F7FULL;

// Pseudo-random generator with one 64-bit state (xorshift with a multiplied
// output). The hashing keys and the magic search draw from it.
class XorShiftRng {
public:
    explicit XorShiftRng(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }

    // A number with about one bit in eight set.
    std::uint64_t sparse() { return next() & next() & next(); }

private:
    std::uint64_t state;
};

inline constexpr int RookTableSize = 102400;
inline constexpr int BishopTableSize = 5248;

// One record per square and slider kind. `magic` and `shift` serve the
// multiply-and-shift index; the PEXT index needs only the mask.
struct SliderMagic {
    Bitboard mask;
    Bitboard* attacks;
    Bitboard magic;
    unsigned shift;

    unsigned magic_index(Bitboard occupied) const { return unsigned(((occupied & mask) * magic) >> shift); }

#if defined(VARNOK_USE_PEXT)
    unsigned index(Bitboard occupied) const { return unsigned(_pext_u64(occupied, mask)); }
#else
    unsigned index(Bitboard occupied) const { return magic_index(occupied); }
#endif
};

#if defined(VARNOK_USE_PEXT)
inline constexpr bool SliderIndexByPext = true;
#else
inline constexpr bool SliderIndexByPext = false;
#endif

extern Bitboard SquareMask[SquareCount];
extern std::uint8_t SquareDistance[SquareCount][SquareCount];
extern Bitboard PawnAttackTable[ColorCount][SquareCount];
extern Bitboard StepAttacks[PieceTypeCount][SquareCount];
extern Bitboard LineThrough[SquareCount][SquareCount];
extern Bitboard SquaresBetween[SquareCount][SquareCount];

extern SliderMagic RookSlider[SquareCount];
extern SliderMagic BishopSlider[SquareCount];
extern Bitboard RookAttackTable[RookTableSize];
extern Bitboard BishopAttackTable[BishopTableSize];

// Builds every table above; called once at start-up.
void init_bitboards();

// The multiply-and-shift lookup, available in every build so that the native
// tables can be checked against it.
Bitboard magic_attacks_from(PieceType pt, Square s, Bitboard occupied);

// Slow ray walk used to build the tables (and to check them).
Bitboard slider_reach(PieceType pt, Square s, Bitboard occupied);

// ---------------------------------------------------------------- square sets

constexpr Bitboard square_bb(Square s) { return Bitboard(1) << s; }
constexpr Bitboard file_bb(File f) { return FileABB << f; }
constexpr Bitboard file_bb(Square s) { return file_bb(file_of(s)); }
constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }
constexpr Bitboard rank_bb(Square s) { return rank_bb(rank_of(s)); }

constexpr Bitboard operator&(Bitboard b, Square s) { return b & square_bb(s); }
constexpr Bitboard operator|(Bitboard b, Square s) { return b | square_bb(s); }
constexpr Bitboard operator^(Bitboard b, Square s) { return b ^ square_bb(s); }
constexpr Bitboard& operator|=(Bitboard& b, Square s) { return b |= square_bb(s); }
constexpr Bitboard& operator^=(Bitboard& b, Square s) { return b ^= square_bb(s); }
constexpr Bitboard operator|(Square s1, Square s2) { return square_bb(s1) | square_bb(s2); }

constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }

template<Direction D>
constexpr Bitboard shift(Bitboard b) {
    if constexpr (D == Up)
        return b << 8;
    else if constexpr (D == Down)
        return b >> 8;
    else if constexpr (D == Up + Up)
        return b << 16;
    else if constexpr (D == Down + Down)
        return b >> 16;
    else if constexpr (D == Right)
        return (b << 1) & NotFileABB;
    else if constexpr (D == Left)
        return (b >> 1) & NotFileHBB;
    else if constexpr (D == UpRight)
        return (b << 9) & NotFileABB;
    else if constexpr (D == UpLeft)
        return (b << 7) & NotFileHBB;
    else if constexpr (D == DownRight)
        return (b >> 7) & NotFileABB;
    else if constexpr (D == DownLeft)
        return (b >> 9) & NotFileHBB;
    else
        return 0;
}

template<Color C>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
    return C == White ? shift<UpLeft>(b) | shift<UpRight>(b) : shift<DownLeft>(b) | shift<DownRight>(b);
}

inline Bitboard pawn_attacks_bb(Color c, Square s) { return PawnAttackTable[c][s]; }

inline int popcount(Bitboard b) {
#if defined(VARNOK_USE_POPCNT)
    return __builtin_popcountll(b);
#else
    // Without the instruction the builtin becomes a library call; this is faster.
    b = b - ((b >> 1) & 0x5555555555555555ULL);
    b = (b & 0x3333333333333333ULL) + ((b >> 2) & 0x3333333333333333ULL);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return int((b * 0x0101010101010101ULL) >> 56);
#endif
}

inline Square lsb(Bitboard b) { return Square(__builtin_ctzll(b)); }
inline Square msb(Bitboard b) { return Square(63 ^ __builtin_clzll(b)); }

inline Square pop_lsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

// The square of b most advanced from the given colour's point of view.
inline Square frontmost_square(Color c, Bitboard b) { return c == White ? msb(b) : lsb(b); }

// Pawn geometry: ranks strictly in front of a square, seen from colour c.
constexpr Bitboard forward_ranks_bb(Color c, Square s) {
    return c == White ? ~Rank1BB << (8 * rank_of(s)) : ~Rank8BB >> (8 * (Rank8 - rank_of(s)));
}
constexpr Bitboard forward_file_bb(Color c, Square s) { return forward_ranks_bb(c, s) & file_bb(s); }
constexpr Bitboard adjacent_files_bb(Square s) { return shift<Left>(file_bb(s)) | shift<Right>(file_bb(s)); }
constexpr Bitboard pawn_attack_span(Color c, Square s) { return forward_ranks_bb(c, s) & adjacent_files_bb(s); }
constexpr Bitboard passed_pawn_span(Color c, Square s) { return pawn_attack_span(c, s) | forward_file_bb(c, s); }

template<Color C>
constexpr Bitboard pawn_double_attacks_bb(Bitboard b) {
    return C == White ? shift<UpLeft>(b) & shift<UpRight>(b) : shift<DownLeft>(b) & shift<DownRight>(b);
}

inline int distance(Square s1, Square s2) { return SquareDistance[s1][s2]; }
inline bool aligned(Square s1, Square s2, Square s3) { return LineThrough[s1][s2] & s3; }
inline Bitboard line_bb(Square s1, Square s2) { return LineThrough[s1][s2]; }
inline Bitboard between_bb(Square s1, Square s2) { return SquaresBetween[s1][s2]; }

// ---------------------------------------------------------------- attacks

template<PieceType Pt>
inline Bitboard attacks_from(Square s, Bitboard occupied = 0) {
    static_assert(Pt != Pawn, "pawn attacks depend on the colour");
    if constexpr (Pt == Bishop)
        return BishopSlider[s].attacks[BishopSlider[s].index(occupied)];
    else if constexpr (Pt == Rook)
        return RookSlider[s].attacks[RookSlider[s].index(occupied)];
    else if constexpr (Pt == Queen)
        return attacks_from<Bishop>(s, occupied) | attacks_from<Rook>(s, occupied);
    else
        return StepAttacks[Pt][s];
}

inline Bitboard attacks_from(PieceType pt, Square s, Bitboard occupied) {
    switch (pt) {
    case Bishop: return attacks_from<Bishop>(s, occupied);
    case Rook: return attacks_from<Rook>(s, occupied);
    case Queen: return attacks_from<Queen>(s, occupied);
    default: return StepAttacks[pt][s];
    }
}

}  // namespace Varnok
