#include "endgame.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "bitbase.h"
#include "bitboard.h"
#include "movegen.h"
#include "position.h"

namespace Varnok {

namespace {

constexpr Value PawnValue = PawnValueEg;

// Larger towards the edges and corners: drives the lone king out of the centre.
int edge_drive_bonus(Square s) {
    const int fd = std::min(int(file_of(s)), 7 - int(file_of(s)));
    const int rd = std::min(int(rank_of(s)), 7 - int(rank_of(s)));
    return 90 - (7 * fd * fd / 2 + 7 * rd * rd / 2);
}

// Largest in the a1 and h8 corners, zero on the a8-h1 diagonal.
int corner_drive_bonus(Square s) { return std::abs(7 - int(rank_of(s)) - int(file_of(s))); }

int closeness_bonus(Square s1, Square s2) { return 140 - 20 * distance(s1, s2); }
int distance_bonus(Square s1, Square s2) { return 120 - closeness_bonus(s1, s2); }

int file_distance(Square s1, Square s2) { return std::abs(int(file_of(s1)) - int(file_of(s2))); }
int rank_distance(Square s1, Square s2) { return std::abs(int(rank_of(s1)) - int(rank_of(s2))); }

bool opposite_colours(Square s1, Square s2) { return bool(DarkSquares & s1) != bool(DarkSquares & s2); }

// Mirrors a square so that the strong side plays up the board with its single
// pawn on files a to d.
Square normalise(const Position& pos, Color strong, Square s) {
    if (file_of(lsb(pos.pieces(strong, Pawn))) >= FileE)
        s = flip_file(s);
    return strong == White ? s : flip_rank(s);
}

template<typename T>
using EndgameMap = std::unordered_map<Key, std::unique_ptr<EndgameBase<T>>>;

EndgameMap<Value> value_endgames;
EndgameMap<ScaleFactor> scaling_endgames;

template<typename T>
EndgameMap<T>& endgame_map() {
    if constexpr (std::is_same_v<T, Value>)
        return value_endgames;
    else
        return scaling_endgames;
}

}  // namespace

// ---------------------------------------------------------------- value evaluators
//
// Each computes its result for the strong side and hands it back from the side
// to move's point of view.

// Any mating material against a bare king: drive the king to the edge and
// bring ours closer.
template<>
Value EndgameEvaluator<LoneKingMate>::evaluate(const Position& pos) const {
    if (pos.side_to_move() == weak_side && LegalMoves(pos).size() == 0)
        return DrawValue;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);

    Value result = pos.piece_material(strong_side) + PawnValue * pos.count<Pawn>(strong_side)
                   + edge_drive_bonus(weak_king) + closeness_bonus(strong_king, weak_king);

    const Bitboard bishops = pos.pieces(strong_side, Bishop);
    if (pos.pieces(strong_side, Queen, Rook) || (bishops && pos.pieces(strong_side, Knight))
        || ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
        result = std::min(result + KnownWinValue, TbWinInMaxPly - 1);

    return strong_side == pos.side_to_move() ? result : -result;
}

// Bishop and knight: mate is only possible in a corner of the bishop's colour.
template<>
Value EndgameEvaluator<KBNK>::evaluate(const Position& pos) const {
    constexpr Value KbnkBase = KnownWinValue + 3520;
    constexpr int CornerWeight = 420;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Square bishop = lsb(pos.pieces(strong_side, Bishop));

    // corner_drive_bonus favours the dark corners; mirror for a light-squared bishop.
    const Square target = (DarkSquares & bishop) ? weak_king : flip_file(weak_king);

    const Value result = KbnkBase + closeness_bonus(strong_king, weak_king) + CornerWeight * corner_drive_bonus(target);
    return strong_side == pos.side_to_move() ? result : -result;
}

template<>
Value EndgameEvaluator<KPK>::evaluate(const Position& pos) const {
    const Square strong_king = normalise(pos, strong_side, pos.king_square(strong_side));
    const Square weak_king = normalise(pos, strong_side, pos.king_square(weak_side));
    const Square pawn = normalise(pos, strong_side, lsb(pos.pieces(strong_side, Pawn)));
    const Color us = strong_side == pos.side_to_move() ? White : Black;

    if (!kpk_probe(strong_king, pawn, weak_king, us))
        return DrawValue;

    const Value result = KnownWinValue + PawnValue + Value(rank_of(pawn));
    return strong_side == pos.side_to_move() ? result : -result;
}

// Rook against pawn: a win unless the pawn, supported by its king, is far
// enough advanced and our king too far away.
template<>
Value EndgameEvaluator<KRKP>::evaluate(const Position& pos) const {
    constexpr Value RookValue = RookValueEg;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Square rook = lsb(pos.pieces(strong_side, Rook));
    const Square pawn = lsb(pos.pieces(weak_side, Pawn));
    const Square queening = make_square(file_of(pawn), relative_rank(weak_side, Rank8));
    const Square push = pawn + pawn_push(weak_side);

    Value result;
    if (forward_file_bb(strong_side, strong_king) & pawn)
        result = RookValue - distance(strong_king, pawn);

    else if (distance(weak_king, pawn) >= 3 + (pos.side_to_move() == weak_side) && distance(weak_king, rook) >= 3)
        result = RookValue - distance(strong_king, pawn);

    else if (relative_rank(strong_side, weak_king) <= Rank3 && distance(weak_king, pawn) == 1
             && relative_rank(strong_side, strong_king) >= Rank4
             && distance(strong_king, pawn) > 2 + (pos.side_to_move() == strong_side))
        result = Value(80) - 8 * distance(strong_king, pawn);

    else
        result = Value(200) - 8 * (distance(strong_king, push) - distance(weak_king, push) - distance(pawn, queening));

    return strong_side == pos.side_to_move() ? result : -result;
}

// Rook against bishop is a draw in general; only push the king to the edge.
template<>
Value EndgameEvaluator<KRKB>::evaluate(const Position& pos) const {
    const Value result = edge_drive_bonus(pos.king_square(weak_side));
    return strong_side == pos.side_to_move() ? result : -result;
}

// Rook against knight: also try to separate the knight from its king.
template<>
Value EndgameEvaluator<KRKN>::evaluate(const Position& pos) const {
    const Square weak_king = pos.king_square(weak_side);
    const Square knight = lsb(pos.pieces(weak_side, Knight));
    const Value result = edge_drive_bonus(weak_king) + distance_bonus(weak_king, knight);
    return strong_side == pos.side_to_move() ? result : -result;
}

// Queen against pawn: a win unless a rook or bishop pawn on its seventh rank is
// supported by its king, which holds the draw by stalemate tricks.
template<>
Value EndgameEvaluator<KQKP>::evaluate(const Position& pos) const {
    constexpr Value QueenMinusPawn = QueenValueEg - PawnValueEg;
    constexpr Bitboard DrawingFiles = FileABB | FileCBB | FileFBB | FileHBB;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Square pawn = lsb(pos.pieces(weak_side, Pawn));

    Value result = closeness_bonus(strong_king, weak_king);
    if (relative_rank(weak_side, pawn) != Rank7 || distance(weak_king, pawn) != 1 || !(DrawingFiles & pawn))
        result += QueenMinusPawn;

    return strong_side == pos.side_to_move() ? result : -result;
}

// Queen against rook: a win in theory, by driving the king to the edge.
template<>
Value EndgameEvaluator<KQKR>::evaluate(const Position& pos) const {
    constexpr Value QueenMinusRook = QueenValueEg - RookValueEg;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Value result = QueenMinusRook + edge_drive_bonus(weak_king) + closeness_bonus(strong_king, weak_king);
    return strong_side == pos.side_to_move() ? result : -result;
}

// Two knights cannot force mate.
template<>
Value EndgameEvaluator<KNNK>::evaluate(const Position&) const {
    return DrawValue;
}

// Two knights against a pawn can mate, the more easily the less advanced the
// pawn is (it must not promote or free the stalemate).
template<>
Value EndgameEvaluator<KNNKP>::evaluate(const Position& pos) const {
    const Square weak_king = pos.king_square(weak_side);
    const Square pawn = lsb(pos.pieces(weak_side, Pawn));
    const Value result = PawnValue + 2 * edge_drive_bonus(weak_king) - 10 * int(relative_rank(weak_side, pawn));
    return strong_side == pos.side_to_move() ? result : -result;
}

// ---------------------------------------------------------------- scaling functions

// Bishop and pawns: a rook pawn whose promotion square the bishop does not
// cover, with the defending king on it, is a draw; so is a blocked knight pawn
// on the seventh rank held by the defending king.
template<>
ScaleFactor EndgameEvaluator<BishopPawnsVsKing>::evaluate(const Position& pos) const {
    const Bitboard strong_pawns = pos.pieces(strong_side, Pawn);
    const Bitboard all_pawns = pos.pieces(Pawn);
    const Square bishop = lsb(pos.pieces(strong_side, Bishop));
    const Square weak_king = pos.king_square(weak_side);

    if (!(strong_pawns & ~FileABB) || !(strong_pawns & ~FileHBB)) {
        const Square queening = relative_square(strong_side, make_square(file_of(lsb(strong_pawns)), Rank8));
        if (opposite_colours(queening, bishop) && distance(queening, weak_king) <= 1)
            return DrawScale;
    }

    if ((!(all_pawns & ~FileBBB) || !(all_pawns & ~FileGBB)) && pos.piece_material(weak_side) == 0
        && pos.count<Pawn>(weak_side) >= 1) {
        const Bitboard weak_pawns = pos.pieces(weak_side, Pawn);
        const Square weak_pawn = strong_side == White ? msb(weak_pawns) : lsb(weak_pawns);
        const Square strong_king = pos.king_square(strong_side);

        if (relative_rank(strong_side, weak_pawn) == Rank7 && (strong_pawns & (weak_pawn + pawn_push(weak_side)))
            && (opposite_colours(bishop, weak_pawn) || pos.count<Pawn>(strong_side) == 1)) {
            const int strong_distance = distance(weak_pawn, strong_king);
            const int weak_distance = distance(weak_pawn, weak_king);
            if (relative_rank(strong_side, weak_king) >= Rank7 && weak_distance <= 2
                && weak_distance <= strong_distance)
                return DrawScale;
        }
    }

    return NoScale;
}

// Queen against rook and pawns: the rook on its third rank, protected by a
// pawn beside the king, builds a fortress the queen cannot break.
template<>
ScaleFactor EndgameEvaluator<QueenVsRookPawns>::evaluate(const Position& pos) const {
    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Square rook = lsb(pos.pieces(weak_side, Rook));

    if (relative_rank(weak_side, weak_king) <= Rank2 && relative_rank(weak_side, strong_king) >= Rank4
        && relative_rank(weak_side, rook) == Rank3
        && (pos.pieces(weak_side, Pawn) & attacks_from<King>(weak_king) & PawnAttackTable[strong_side][rook]))
        return DrawScale;

    return NoScale;
}

// Rook and pawn against rook: the classical drawn and won set-ups, on the
// board normalised so that the pawn runs up files a to d.
template<>
ScaleFactor EndgameEvaluator<KRPKR>::evaluate(const Position& pos) const {
    const Square strong_king = normalise(pos, strong_side, pos.king_square(strong_side));
    const Square weak_king = normalise(pos, strong_side, pos.king_square(weak_side));
    const Square strong_rook = normalise(pos, strong_side, lsb(pos.pieces(strong_side, Rook)));
    const Square weak_rook = normalise(pos, strong_side, lsb(pos.pieces(weak_side, Rook)));
    const Square pawn = normalise(pos, strong_side, lsb(pos.pieces(strong_side, Pawn)));

    const File f = file_of(pawn);
    const Rank r = rank_of(pawn);
    const Square queening = make_square(f, Rank8);
    const Square stop = pawn + Up;
    const int tempo = pos.side_to_move() == strong_side;

    // Philidor position: the defending king on the queening square, the rook
    // cutting off the attacking king on the sixth rank.
    if (r <= Rank5 && distance(weak_king, queening) <= 1 && strong_king <= H5
        && (rank_of(weak_rook) == Rank6 || (r <= Rank3 && rank_of(strong_rook) != Rank6)))
        return DrawScale;

    // The pawn has reached the sixth: the rook checks from behind.
    if (r == Rank6 && distance(weak_king, queening) <= 1 && int(rank_of(strong_king)) + tempo <= Rank6
        && (rank_of(weak_rook) == Rank1 || (!tempo && file_distance(weak_rook, pawn) >= 3)))
        return DrawScale;

    if (r >= Rank6 && weak_king == queening && rank_of(weak_rook) == Rank1
        && (!tempo || distance(strong_king, pawn) >= 2))
        return DrawScale;

    // Rook pawn on the seventh with the rook in front of it: the defending
    // king on g7 or h7 holds, the rook checking from the side or behind.
    if (pawn == A7 && strong_rook == A8 && (weak_king == H7 || weak_king == G7) && file_of(weak_rook) == FileA
        && (rank_of(weak_rook) <= Rank3 || file_of(strong_king) >= FileD || rank_of(strong_king) <= Rank5))
        return DrawScale;

    // The defending king blocks the pawn and the attacking king is too far.
    if (r <= Rank5 && weak_king == stop && distance(strong_king, pawn) - tempo >= 2
        && distance(strong_king, weak_rook) - tempo >= 2)
        return DrawScale;

    // Pawn on the seventh, supported from behind, attacking king close enough.
    if (r == Rank7 && f != FileA && file_of(strong_rook) == f && strong_rook != queening
        && distance(strong_king, queening) < distance(weak_king, queening) - 2 + tempo
        && distance(strong_king, queening) < distance(weak_king, strong_rook) + tempo)
        return ScaleFactor(MaxScale - 2 * distance(strong_king, queening));

    // Rook behind the pawn and the attacking king ahead of the defending one.
    if (f != FileA && file_of(strong_rook) == f && strong_rook < pawn
        && distance(strong_king, queening) < distance(weak_king, queening) - 2 + tempo
        && distance(strong_king, stop) < distance(weak_king, stop) - 2 + tempo
        && (distance(weak_king, strong_rook) + tempo >= 3
            || (distance(strong_king, queening) < distance(weak_king, strong_rook) + tempo
                && distance(strong_king, stop) < distance(weak_king, pawn) + tempo)))
        return ScaleFactor(MaxScale - 8 * distance(pawn, queening) - 2 * distance(strong_king, queening));

    // The defending king in front of a pawn that has not advanced far.
    if (r <= Rank4 && weak_king > pawn) {
        if (file_of(weak_king) == f)
            return ScaleFactor(10);
        if (file_distance(weak_king, pawn) == 1 && distance(strong_king, weak_king) > 2)
            return ScaleFactor(24 - 2 * distance(strong_king, weak_king));
    }

    return NoScale;
}

// Rook and rook pawn against bishop: drawish when the defending king reaches
// the queening area and the bishop controls the right squares.
template<>
ScaleFactor EndgameEvaluator<KRPKB>::evaluate(const Position& pos) const {
    if (!(pos.pieces(Pawn) & (FileABB | FileHBB)))
        return NoScale;

    const Square strong_king = pos.king_square(strong_side);
    const Square weak_king = pos.king_square(weak_side);
    const Square bishop = lsb(pos.pieces(weak_side, Bishop));
    const Square pawn = lsb(pos.pieces(strong_side, Pawn));
    const Rank rank = relative_rank(strong_side, pawn);
    const Direction push = pawn_push(strong_side);

    if (rank == Rank5 && !opposite_colours(bishop, pawn)) {
        const int d = distance(pawn + 3 * push, weak_king);
        return d <= 2 && !(d == 0 && weak_king == strong_king + 2 * push) ? ScaleFactor(24) : ScaleFactor(48);
    }

    if (rank == Rank6 && distance(pawn + 2 * push, weak_king) <= 1 && (StepAttacks[Bishop][bishop] & (pawn + push))
        && file_distance(bishop, pawn) >= 2)
        return ScaleFactor(8);

    return NoScale;
}

// Rook and two pawns against rook and pawn: with no passed pawn and the
// defending king in front of both pawns, a draw is likely.
template<>
ScaleFactor EndgameEvaluator<KRPPKRP>::evaluate(const Position& pos) const {
    constexpr int RankWeight = 7;

    const Bitboard strong_pawns = pos.pieces(strong_side, Pawn);
    const Bitboard weak_pawns = pos.pieces(weak_side, Pawn);
    const Square pawn1 = lsb(strong_pawns);
    const Square pawn2 = msb(strong_pawns);
    const Square weak_king = pos.king_square(weak_side);

    if (!(weak_pawns & passed_pawn_span(strong_side, pawn1)) || !(weak_pawns & passed_pawn_span(strong_side, pawn2)))
        return NoScale;

    const int rank = std::max(int(relative_rank(strong_side, pawn1)), int(relative_rank(strong_side, pawn2)));
    if (file_distance(weak_king, pawn1) <= 1 && file_distance(weak_king, pawn2) <= 1
        && int(relative_rank(strong_side, weak_king)) > rank)
        return ScaleFactor(RankWeight * rank);

    return NoScale;
}

// Pawns against a bare king: rook pawns that the king stands in front of.
template<>
ScaleFactor EndgameEvaluator<PawnsVsKing>::evaluate(const Position& pos) const {
    const Bitboard pawns = pos.pieces(strong_side, Pawn);
    const Square weak_king = pos.king_square(weak_side);

    if (!(pawns & ~(FileABB | FileHBB)) && !(pawns & ~passed_pawn_span(weak_side, weak_king)))
        return DrawScale;

    return NoScale;
}

// Bishop and pawn against bishop: the defending king in front of the pawn on a
// square the attacking bishop cannot reach, or bishops of opposite colours.
template<>
ScaleFactor EndgameEvaluator<KBPKB>::evaluate(const Position& pos) const {
    const Square pawn = lsb(pos.pieces(strong_side, Pawn));
    const Square strong_bishop = lsb(pos.pieces(strong_side, Bishop));
    const Square weak_bishop = lsb(pos.pieces(weak_side, Bishop));
    const Square weak_king = pos.king_square(weak_side);

    if ((forward_file_bb(strong_side, pawn) & weak_king)
        && (opposite_colours(weak_king, strong_bishop) || relative_rank(strong_side, weak_king) <= Rank6))
        return DrawScale;

    if (opposite_colours(strong_bishop, weak_bishop))
        return DrawScale;

    return NoScale;
}

// Bishop and two pawns against a bishop of the other colour: a draw when the
// defending king blockades on a square the attacking bishop does not control.
template<>
ScaleFactor EndgameEvaluator<KBPPKB>::evaluate(const Position& pos) const {
    const Square strong_bishop = lsb(pos.pieces(strong_side, Bishop));
    const Square weak_bishop = lsb(pos.pieces(weak_side, Bishop));
    if (!opposite_colours(strong_bishop, weak_bishop))
        return NoScale;

    const Square weak_king = pos.king_square(weak_side);
    const Bitboard pawns = pos.pieces(strong_side, Pawn);
    const Square pawn1 = lsb(pawns);
    const Square pawn2 = msb(pawns);
    const Direction push = pawn_push(strong_side);

    Square block1, block2;
    if (relative_rank(strong_side, pawn1) > relative_rank(strong_side, pawn2)) {
        block1 = pawn1 + push;
        block2 = make_square(file_of(pawn2), rank_of(pawn1));
    } else {
        block1 = pawn2 + push;
        block2 = make_square(file_of(pawn1), rank_of(pawn2));
    }

    const Bitboard weak_bishops = pos.pieces(weak_side, Bishop);
    const bool king_off_bishop_colour = opposite_colours(weak_king, strong_bishop);

    switch (file_distance(pawn1, pawn2)) {
    case 0:
        if (file_of(weak_king) == file_of(block1)
            && relative_rank(strong_side, weak_king) >= relative_rank(strong_side, block1) && king_off_bishop_colour)
            return DrawScale;
        return NoScale;

    case 1:
        if (weak_king == block1 && king_off_bishop_colour
            && (weak_bishop == block2 || (attacks_from<Bishop>(block2, pos.pieces()) & weak_bishops)
                || rank_distance(pawn1, pawn2) >= 2))
            return DrawScale;
        if (weak_king == block2 && king_off_bishop_colour
            && (weak_bishop == block1 || (attacks_from<Bishop>(block1, pos.pieces()) & weak_bishops)))
            return DrawScale;
        return NoScale;

    default: return NoScale;
    }
}

// Bishop and pawn against knight: the defending king in front of the pawn.
template<>
ScaleFactor EndgameEvaluator<KBPKN>::evaluate(const Position& pos) const {
    const Square pawn = lsb(pos.pieces(strong_side, Pawn));
    const Square bishop = lsb(pos.pieces(strong_side, Bishop));
    const Square weak_king = pos.king_square(weak_side);

    if (file_of(weak_king) == file_of(pawn) && relative_rank(strong_side, pawn) < relative_rank(strong_side, weak_king)
        && (opposite_colours(weak_king, bishop) || relative_rank(strong_side, weak_king) <= Rank6))
        return DrawScale;

    return NoScale;
}

// One pawn each: the bitbase decides unless our pawn is well advanced (then the
// race needs the ordinary evaluation); the weak pawn is ignored.
template<>
ScaleFactor EndgameEvaluator<PawnVsPawn>::evaluate(const Position& pos) const {
    const Square strong_king = normalise(pos, strong_side, pos.king_square(strong_side));
    const Square weak_king = normalise(pos, strong_side, pos.king_square(weak_side));
    const Square pawn = normalise(pos, strong_side, lsb(pos.pieces(strong_side, Pawn)));
    const Color us = strong_side == pos.side_to_move() ? White : Black;

    if (rank_of(pawn) >= Rank5 && file_of(pawn) != FileA)
        return NoScale;

    return kpk_probe(strong_king, pawn, weak_king, us) ? NoScale : DrawScale;
}

// ---------------------------------------------------------------- registry

namespace {

const GenericEndgames generic_endgame_objects;

}  // namespace

const GenericEndgames& generic_endgames() { return generic_endgame_objects; }

template<EndgameCode E>
void EndgameRegistry::add(const std::string& code) {
    for (Color c : {White, Black}) {
        Position pos;
        PlyState st;
        pos.set_from_code(code, c, &st);
        endgame_map<EndgameResult<E>>()[pos.material_key()] = std::make_unique<EndgameEvaluator<E>>(c);
    }
}

template<typename T>
const EndgameBase<T>* EndgameRegistry::find(Key material_key) {
    const auto& map = endgame_map<T>();
    const auto it = map.find(material_key);
    return it == map.end() ? nullptr : it->second.get();
}

template const EndgameBase<Value>* EndgameRegistry::find<Value>(Key);
template const EndgameBase<ScaleFactor>* EndgameRegistry::find<ScaleFactor>(Key);

void EndgameRegistry::init() {
    value_endgames.clear();
    scaling_endgames.clear();

    add<KPK>("KPK");
    add<KNNK>("KNNK");
    add<KBNK>("KBNK");
    add<KRKP>("KRKP");
    add<KRKB>("KRKB");
    add<KRKN>("KRKN");
    add<KQKP>("KQKP");
    add<KQKR>("KQKR");
    add<KNNKP>("KNNKP");

    add<KRPKR>("KRPKR");
    add<KRPKB>("KRPKB");
    add<KBPKB>("KBPKB");
    add<KBPKN>("KBPKN");
    add<KBPPKB>("KBPPKB");
    add<KRPPKRP>("KRPPKRP");
}

}  // namespace Varnok
