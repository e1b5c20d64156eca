#pragma once

// The small value types every module passes around. Their numeric values are
// binding: tables are indexed by them, and moves, keys, the hash table and the
// network features are packed from them.

#include <cstdint>
#include <string_view>

namespace Varnok {

using Bitboard = std::uint64_t;
using Key = std::uint64_t;

// Spreads a small number over a whole key (one step of a 64-bit linear
// congruential generator): the keys of positions that differ only in a counter
// or an excluded move.
constexpr Key mix_key(Key n) { return n * 6364136223846793005ULL + 1442695040888963407ULL; }
using Value = int;
using Depth = int;

// ---------------------------------------------------------------- geometry

enum Square : int {
    A1,
    B1,
    C1,
    D1,
    E1,
    F1,
    G1,
    H1,
    A2,
    B2,
    C2,
    D2,
    E2,
    F2,
    G2,
    H2,
    A3,
    B3,
    C3,
    D3,
    E3,
    F3,
    G3,
    H3,
    A4,
    B4,
    C4,
    D4,
    E4,
    F4,
    G4,
    H4,
    A5,
    B5,
    C5,
    D5,
    E5,
    F5,
    G5,
    H5,
    A6,
    B6,
    C6,
    D6,
    E6,
    F6,
    G6,
    H6,
    A7,
    B7,
    C7,
    D7,
    E7,
    F7,
    G7,
    H7,
    A8,
    B8,
    C8,
    D8,
    E8,
    F8,
    G8,
    H8,
    NoSquare,
    SquareCount = 64
};

enum File : int { FileA, FileB, FileC, FileD, FileE, FileF, FileG, FileH, FileCount };
enum Rank : int { Rank1, Rank2, Rank3, Rank4, Rank5, Rank6, Rank7, Rank8, RankCount };

// Files between f and the nearer edge of the board: 0 for the a and h files.
constexpr int edge_distance(File f) { return f < FileH - f ? int(f) : int(FileH - f); }

enum Direction : int {
    Up = 8,
    Down = -8,
    Right = 1,
    Left = -1,
    UpRight = Up + Right,
    UpLeft = Up + Left,
    DownRight = Down + Right,
    DownLeft = Down + Left
};

// ---------------------------------------------------------------- sides and pieces

enum Color : int { White, Black, ColorCount };

enum PieceType : int { AnyType = 0, Pawn = 1, Knight, Bishop, Rook, Queen, King, PieceTypeCount = 8 };

enum Piece : int {
    NoPiece = 0,
    WhitePawn = 1,
    WhiteKnight,
    WhiteBishop,
    WhiteRook,
    WhiteQueen,
    WhiteKing,
    BlackPawn = 9,
    BlackKnight,
    BlackBishop,
    BlackRook,
    BlackQueen,
    BlackKing,
    PieceCount = 16
};

inline constexpr std::string_view PieceChars = " PNBRQK  pnbrqk";

// ---------------------------------------------------------------- castling

enum CastlingRight : int {
    NoCastling = 0,
    WhiteShort = 1,
    WhiteLong = 2,
    BlackShort = 4,
    BlackLong = 8,
    KingSide = WhiteShort | BlackShort,
    QueenSide = WhiteLong | BlackLong,
    WhiteCastling = WhiteShort | WhiteLong,
    BlackCastling = BlackShort | BlackLong,
    AnyCastling = WhiteCastling | BlackCastling,
    CastlingRightCount = 16
};

// ---------------------------------------------------------------- moves
//
// bits 0-5 destination, 6-11 origin, 12-13 promotion type minus Knight,
// 14-15 kind. Castling is encoded as the king capturing its own rook.

enum Move : int { NoMove = 0, NullMove = 65 };

enum MoveKind : int { NormalMove = 0, PromotionMove = 1 << 14, EnPassantMove = 2 << 14, CastlingMove = 3 << 14 };

// The fifty-move rule: a game is drawn once this many plies pass without a
// capture or a pawn move.
inline constexpr int FiftyMoveRulePlies = 100;

// ---------------------------------------------------------------- values

inline constexpr Value ZeroValue = 0;
inline constexpr Value DrawValue = 0;
inline constexpr Value KnownWinValue = 10000;
inline constexpr Value MateValue = 32000;
inline constexpr Value InfiniteValue = 32001;
inline constexpr Value NoneValue = 32002;
inline constexpr int MaxPly = 246;
inline constexpr Value MateInMaxPly = MateValue - MaxPly;
inline constexpr Value TbWinInMaxPly = MateValue - 2 * MaxPly;

enum GamePhase : int { Middlegame, Endgame, PhaseCount };

inline constexpr Value PawnValueMg = 126, PawnValueEg = 208;
inline constexpr Value KnightValueMg = 781, KnightValueEg = 854;
inline constexpr Value BishopValueMg = 825, BishopValueEg = 915;
inline constexpr Value RookValueMg = 1276, RookValueEg = 1380;
inline constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

// Indexed by piece code: the Black codes repeat the White values.
inline constexpr Value MaterialValue[PhaseCount][PieceCount] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0, 0, PawnValueMg, KnightValueMg,
     BishopValueMg, RookValueMg, QueenValueMg, 0, 0},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0, 0, PawnValueEg, KnightValueEg,
     BishopValueEg, RookValueEg, QueenValueEg, 0, 0}};

// ---------------------------------------------------------------- tapered scores
//
// Middlegame half in the low 16 bits, endgame half in the high 16 bits, so that
// pairs add and subtract as one integer.

enum TaperedScore : int { ZeroScore = 0 };

constexpr TaperedScore pack_score(int mg, int eg) {
    return TaperedScore(int((static_cast<unsigned>(eg) << 16) + static_cast<unsigned>(mg)));
}

// Shorthand for the evaluation's weight tables.
constexpr TaperedScore S(int mg, int eg) { return pack_score(mg, eg); }

constexpr Value mg_part(TaperedScore s) {
    return Value(static_cast<std::int16_t>(static_cast<std::uint16_t>(unsigned(s))));
}

constexpr Value eg_part(TaperedScore s) {
    return Value(static_cast<std::int16_t>(static_cast<std::uint16_t>((unsigned(s) + 0x8000u) >> 16)));
}

// The halves carry into each other by design, so the packed arithmetic wraps
// (unsigned, then back to int): a sum over a board of promoted queens must not
// be undefined behaviour.
constexpr TaperedScore operator+(TaperedScore a, TaperedScore b) {
    return TaperedScore(int(unsigned(a) + unsigned(b)));
}
constexpr TaperedScore operator-(TaperedScore a, TaperedScore b) {
    return TaperedScore(int(unsigned(a) - unsigned(b)));
}
constexpr TaperedScore operator-(TaperedScore a) { return TaperedScore(int(0u - unsigned(a))); }
constexpr TaperedScore& operator+=(TaperedScore& a, TaperedScore b) { return a = a + b; }
constexpr TaperedScore& operator-=(TaperedScore& a, TaperedScore b) { return a = a - b; }
constexpr TaperedScore operator*(TaperedScore s, int i) { return TaperedScore(int(unsigned(s) * unsigned(i))); }
constexpr TaperedScore operator*(int i, TaperedScore s) { return s * i; }
TaperedScore operator*(TaperedScore, TaperedScore) = delete;

// ---------------------------------------------------------------- depths and bounds

inline constexpr Depth QsDepthChecks = 0;
inline constexpr Depth QsDepthNoChecks = -1;
inline constexpr Depth QsDepthRecaptures = -5;
inline constexpr Depth NoDepth = -6;
inline constexpr Depth DepthStoreOffset = -7;

enum BoundType : int { NoBound = 0, UpperBound = 1, LowerBound = 2, ExactBound = UpperBound | LowerBound };

// ---------------------------------------------------------------- move lists

inline constexpr int MaxMoves = 256;

struct ScoredMove {
    Move move;
    int score;

    operator Move() const { return move; }
    void operator=(Move m) { move = m; }
};

inline bool operator<(const ScoredMove& a, const ScoredMove& b) { return a.score < b.score; }

struct MoveBuffer {
    ScoredMove moves[MaxMoves];
};

// ---------------------------------------------------------------- enum arithmetic

#define VARNOK_ENUM_INCR(T)                                                                                            \
    constexpr T& operator++(T& d) { return d = T(int(d) + 1); }                                                        \
    constexpr T& operator--(T& d) { return d = T(int(d) - 1); }

VARNOK_ENUM_INCR(Square)
VARNOK_ENUM_INCR(File)
VARNOK_ENUM_INCR(Rank)
VARNOK_ENUM_INCR(PieceType)
VARNOK_ENUM_INCR(Piece)
VARNOK_ENUM_INCR(Color)
#undef VARNOK_ENUM_INCR

constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }
constexpr Square& operator+=(Square& s, Direction d) { return s = s + d; }
constexpr Square& operator-=(Square& s, Direction d) { return s = s - d; }
constexpr Direction operator*(int i, Direction d) { return Direction(i * int(d)); }
constexpr Direction operator+(Direction a, Direction b) { return Direction(int(a) + int(b)); }

constexpr Color operator~(Color c) { return Color(c ^ 1); }

constexpr CastlingRight operator|(CastlingRight a, CastlingRight b) { return CastlingRight(int(a) | int(b)); }
constexpr CastlingRight operator&(CastlingRight a, CastlingRight b) { return CastlingRight(int(a) & int(b)); }
constexpr CastlingRight operator&(Color c, CastlingRight cr) {
    return CastlingRight((c == White ? WhiteCastling : BlackCastling) & cr);
}
constexpr CastlingRight& operator|=(CastlingRight& a, CastlingRight b) { return a = a | b; }
constexpr CastlingRight& operator&=(CastlingRight& a, CastlingRight b) { return a = a & b; }
constexpr CastlingRight operator~(CastlingRight a) { return CastlingRight(~int(a) & AnyCastling); }

// ---------------------------------------------------------------- helpers

constexpr bool is_ok(Square s) { return s >= A1 && s <= H8; }
constexpr File file_of(Square s) { return File(s & 7); }
constexpr Rank rank_of(Square s) { return Rank(s >> 3); }
constexpr Square make_square(File f, Rank r) { return Square((r << 3) + f); }
constexpr Square flip_rank(Square s) { return Square(s ^ A8); }
constexpr Square flip_file(Square s) { return Square(s ^ H1); }
constexpr Rank relative_rank(Color c, Rank r) { return Rank(r ^ (c * 7)); }
constexpr Rank relative_rank(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr Square relative_square(Color c, Square s) { return Square(s ^ (c * 56)); }
constexpr Direction pawn_push(Color c) { return c == White ? Up : Down; }

constexpr Piece make_piece(Color c, PieceType pt) { return Piece((c << 3) + pt); }
constexpr Color color_of(Piece pc) { return Color(pc >> 3); }
constexpr PieceType type_of(Piece pc) { return PieceType(pc & 7); }
constexpr Piece operator~(Piece pc) { return Piece(pc ^ 8); }

constexpr Square move_origin(Move m) { return Square((m >> 6) & 0x3F); }
constexpr Square move_destination(Move m) { return Square(m & 0x3F); }
constexpr int move_squares(Move m) { return m & 0xFFF; }
constexpr MoveKind move_kind(Move m) { return MoveKind(m & (3 << 14)); }
constexpr PieceType promotion_type(Move m) { return PieceType(((m >> 12) & 3) + Knight); }
constexpr bool is_well_formed(Move m) { return move_origin(m) != move_destination(m); }

constexpr Move encode_move(Square from, Square to) { return Move((from << 6) + to); }

template<MoveKind K>
constexpr Move encode_move(Square from, Square to, PieceType promo = Knight) {
    return Move(K + ((promo - Knight) << 12) + (from << 6) + to);
}

constexpr Value mate_score(int ply) { return MateValue - ply; }
constexpr Value mated_score(int ply) { return ply - MateValue; }

}  // namespace Varnok
