/*
 * Fills a caller's buffer with moves found by shifting and masking bitboards. list_moves fixes
 * side and kind at compile time and calls all_moves, which works out the allowed destinations and
 * appends pawn, piece, king and castling moves in that order, each helper returning the new end of
 * the list. These lists are pseudo-legal: a move may still leave its own king attacked. GenLegal
 * takes the evasion or non-evasion list and drops illegal moves in place, and the counting
 * functions walk the move tree on top of it.
 */
#include "movegen.h"

#include <string>

#include "bitboard.h"

namespace Varnok {

namespace {

// Splits the four promotions of one pawn step so that GenCaptures and GenQuiets together yield
// each of them once. A queen, or a knight giving check, goes with the captures even on a plain
// push; the rest go with the quiets even when the step takes a piece. GenQuietChecks matches no
// branch and adds nothing.
template<GenKind Kind>
ScoredMove* add_promotions(ScoredMove* list, Direction d, Square to, Square ek) {
    const Square from = to - d;
    const bool knight_checks = StepAttacks[Knight][to] & ek;
    if constexpr (Kind == GenCaptures) {
        *list++ = encode_move<PromotionMove>(from, to, Queen);
        if (knight_checks)
            *list++ = encode_move<PromotionMove>(from, to, Knight);
    } else if constexpr (Kind == GenQuiets) {
        *list++ = encode_move<PromotionMove>(from, to, Rook);
        *list++ = encode_move<PromotionMove>(from, to, Bishop);
        if (!knight_checks)
            *list++ = encode_move<PromotionMove>(from, to, Knight);
    } else if constexpr (Kind == GenEvasions || Kind == GenNonEvasions) {
        *list++ = encode_move<PromotionMove>(from, to, Queen);
        if (knight_checks)
            *list++ = encode_move<PromotionMove>(from, to, Knight);
        *list++ = encode_move<PromotionMove>(from, to, Rook);
        *list++ = encode_move<PromotionMove>(from, to, Bishop);
        if (!knight_checks)
            *list++ = encode_move<PromotionMove>(from, to, Knight);
    }
    return list;
}

template<Color Us, GenKind Kind>
ScoredMove* pawn_moves(const Position& pos, ScoredMove* list, Bitboard target) {
    constexpr Color Them = ~Us;
    constexpr Direction Push = Us == White ? Up : Down;
    constexpr Direction PushRight = Us == White ? UpRight : DownLeft;
    constexpr Direction PushLeft = Us == White ? UpLeft : DownRight;
    constexpr Bitboard Rank7 = Us == White ? Rank7BB : Rank2BB;
    constexpr Bitboard Rank3 = Us == White ? Rank3BB : Rank6BB;

    const Square ek = pos.king_square(Them);
    const Bitboard pawns_on_7 = pos.pieces(Us, Pawn) & Rank7;
    const Bitboard pawns_not_on_7 = pos.pieces(Us, Pawn) & ~Rank7;
    // When evading, an ordinary pawn capture helps only if it takes the checking piece.
    const Bitboard enemies = Kind == GenEvasions ? pos.checkers() : pos.pieces(Them);
    const Bitboard empty_squares = ~pos.pieces();

    if constexpr (Kind != GenCaptures) {
        Bitboard b1 = shift<Push>(pawns_not_on_7) & empty_squares;
        // Double pushes continue from single pushes that reached the third rank, so both squares
        // are empty. This must precede the masking of b1: if a check can be blocked on e4 but not
        // on e3, the pawn on e2 still needs e3 in b1.
        Bitboard b2 = shift<Push>(b1 & Rank3) & empty_squares;
        if constexpr (Kind == GenEvasions) {
            b1 &= target;
            b2 &= target;
        }
        if constexpr (Kind == GenQuietChecks) {
            // A push checks directly, from a square where the pawn attacks the king, or by
            // uncovering a line it was blocking. Blockers on the king's own file are left out
            // because a push keeps them on that file.
            const Bitboard candidates = pos.king_blockers(Them) & ~file_bb(ek);
            b1 &= PawnAttackTable[Them][ek] | shift<Push>(candidates);
            b2 &= PawnAttackTable[Them][ek] | shift<Push>(shift<Push>(candidates));
        }
        while (b1) {
            const Square to = pop_lsb(b1);
            *list++ = encode_move(to - Push, to);
        }
        while (b2) {
            const Square to = pop_lsb(b2);
            *list++ = encode_move(to - Push - Push, to);
        }
    }

    if (pawns_on_7) {
        Bitboard c1 = shift<PushRight>(pawns_on_7) & enemies;
        Bitboard c2 = shift<PushLeft>(pawns_on_7) & enemies;
        Bitboard c3 = shift<Push>(pawns_on_7) & empty_squares;
        if constexpr (Kind == GenEvasions)
            c3 &= target;
        while (c1)
            list = add_promotions<Kind>(list, PushRight, pop_lsb(c1), ek);
        while (c2)
            list = add_promotions<Kind>(list, PushLeft, pop_lsb(c2), ek);
        while (c3)
            list = add_promotions<Kind>(list, Push, pop_lsb(c3), ek);
    }

    if constexpr (Kind == GenCaptures || Kind == GenEvasions || Kind == GenNonEvasions) {
        Bitboard b1 = shift<PushRight>(pawns_not_on_7) & enemies;
        Bitboard b2 = shift<PushLeft>(pawns_not_on_7) & enemies;
        while (b1) {
            const Square to = pop_lsb(b1);
            *list++ = encode_move(to - PushRight, to);
        }
        while (b2) {
            const Square to = pop_lsb(b2);
            *list++ = encode_move(to - PushLeft, to);
        }

        const Square ep = pos.en_passant_square();
        // For White with en-passant square e6, ep + Push is e7, where the black pawn started; a
        // target containing e7 means the check runs through the square it left.
        if (ep != NoSquare) {
            // A check discovered by the double push itself cannot be answered
            // by taking that pawn.
            if (Kind == GenEvasions && (target & (ep + Push)))
                return list;
            // Works backwards: a black pawn on e6 would attack d5 and f5, the squares from which
            // white pawns can capture on e6.
            Bitboard b = pawns_not_on_7 & PawnAttackTable[Them][ep];
            while (b)
                *list++ = encode_move<EnPassantMove>(pop_lsb(b), ep);
        }
    }
    return list;
}

template<Color Us, PieceType Pt, GenKind Kind>
ScoredMove* piece_moves(const Position& pos, ScoredMove* list, Bitboard target) {
    Bitboard pieces = pos.pieces(Us, Pt);
    while (pieces) {
        const Square from = pop_lsb(pieces);
        Bitboard b = attacks_from<Pt>(from, pos.pieces()) & target;
        // A knight, bishop or rook blocking a line to the enemy king uncovers check wherever it
        // goes, so it is not filtered. Other pieces must land on a checking square. A queen is
        // filtered regardless, since on such a line she would already attack the king.
        if constexpr (Kind == GenQuietChecks)
            if (Pt == Queen || !(pos.king_blockers(~Us) & from))
                b &= pos.checking_squares(Pt);
        while (b)
            *list++ = encode_move(from, pop_lsb(b));
    }
    return list;
}

template<Color Us, GenKind Kind>
ScoredMove* all_moves(const Position& pos, ScoredMove* list) {
    const Square k = pos.king_square(Us);
    Bitboard target;
    if constexpr (Kind == GenCaptures)
        target = pos.pieces(~Us);
    else if constexpr (Kind == GenQuiets || Kind == GenQuietChecks)
        target = ~pos.pieces();
    else if constexpr (Kind == GenNonEvasions)
        target = ~pos.pieces(Us);
    else
        target = between_bb(k, lsb(pos.checkers()));

    // In double check neither a block nor a capture by another piece answers both checkers, so
    // only king moves are generated.
    if (Kind != GenEvasions || !more_than_one(pos.checkers())) {
        list = pawn_moves<Us, Kind>(pos, list, target);
        list = piece_moves<Us, Knight, Kind>(pos, list, target);
        list = piece_moves<Us, Bishop, Kind>(pos, list, target);
        list = piece_moves<Us, Rook, Kind>(pos, list, target);
        list = piece_moves<Us, Queen, Kind>(pos, list, target);
    }

    Bitboard b = 0;
    if constexpr (Kind == GenEvasions)
        b = StepAttacks[King][k] & ~pos.pieces(Us);
    else if constexpr (Kind == GenQuietChecks) {
        // A king gives check only by stepping off a line it blocks. Removing the squares on queen
        // lines from the enemy king ensures that the step really opens the line.
        if (pos.king_blockers(~Us) & k)
            b = StepAttacks[King][k] & target & ~StepAttacks[Queen][pos.king_square(~Us)];
    } else
        b = StepAttacks[King][k] & target;
    while (b)
        *list++ = encode_move(k, pop_lsb(b));

    // Castling is encoded as the king moving to its own rook's square, which need not be where the
    // king lands. GenQuietChecks omits it even when the rook would give check.
    if constexpr (Kind == GenQuiets || Kind == GenNonEvasions)
        for (const CastlingRight cr : {Us & KingSide, Us & QueenSide})
            if (pos.can_castle(cr) && !pos.castling_impeded(cr))
                *list++ = encode_move<CastlingMove>(k, pos.castling_rook_square(cr));
    return list;
}

}  // namespace

template<GenKind Kind>
ScoredMove* list_moves(const Position& pos, ScoredMove* list) {
    if constexpr (Kind == GenLegal) {
        const Color us = pos.side_to_move();
        const Square k = pos.king_square(us);
        // Only moves of pinned pieces, king moves and en-passant captures can be illegal.
        const Bitboard suspects = (pos.king_blockers(us) & pos.pieces(us)) | k;
        ScoredMove* last = pos.checkers() ? list_moves<GenEvasions>(pos, list) : list_moves<GenNonEvasions>(pos, list);
        // Without an en-passant square no move is an en-passant capture.
        if (pos.en_passant_square() == NoSquare) {
            // An illegal move is overwritten by the last one and list stays put, so the
            // replacement is tested next. With A B C D and B illegal the result is A D C.
            while (list != last) {
                if ((suspects & move_origin(list->move)) && !pos.is_legal(list->move))
                    *list = *--last;
                else
                    ++list;
            }
            return last;
        }
        // En-passant captures are tested even for unpinned pawns: two pawns leave their squares at
        // once, which can open a line that no single pin shows.
        while (list != last) {
            const Move m = list->move;
            if (((suspects & move_origin(m)) || move_kind(m) == EnPassantMove) && !pos.is_legal(m))
                *list = *--last;
            else
                ++list;
        }
        return last;
    } else
        return pos.side_to_move() == White ? all_moves<White, Kind>(pos, list) : all_moves<Black, Kind>(pos, list);
}

// The header only declares the template, so other source files link against these instantiations;
// a new kind needs a line here.
template ScoredMove* list_moves<GenCaptures>(const Position&, ScoredMove*);
template ScoredMove* list_moves<GenQuiets>(const Position&, ScoredMove*);
template ScoredMove* list_moves<GenQuietChecks>(const Position&, ScoredMove*);
template ScoredMove* list_moves<GenEvasions>(const Position&, ScoredMove*);
template ScoredMove* list_moves<GenNonEvasions>(const Position&, ScoredMove*);
template ScoredMove* list_moves<GenLegal>(const Position&, ScoredMove*);

ScoredMove* list_moves(GenKind kind, const Position& pos, ScoredMove* list) {
    switch (kind) {
    case GenCaptures: return list_moves<GenCaptures>(pos, list);
    case GenQuiets: return list_moves<GenQuiets>(pos, list);
    case GenQuietChecks: return list_moves<GenQuietChecks>(pos, list);
    case GenEvasions: return list_moves<GenEvasions>(pos, list);
    case GenNonEvasions: return list_moves<GenNonEvasions>(pos, list);
    case GenLegal: return list_moves<GenLegal>(pos, list);
    }
    return list;
}

// Depth 1 takes the size of the move list without making the moves; depth 0 or less counts the
// position itself as one. From the starting position, depth 2 makes 20 moves and adds 20 replies
// for each: 400. A raised stop breaks off between moves, so pos is left as it was.
std::uint64_t count_paths(Position& pos, int depth, const std::atomic<bool>* stop) {
    if (depth <= 1)
        return depth == 1 ? LegalMoves(pos).size() : 1;
    std::uint64_t total = 0;
    PlyState rec;
    for (const ScoredMove& sm : LegalMoves(pos)) {
        // One relaxed load per move made: nothing beside the move generation.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        pos.make_move(sm.move, rec);
        total += depth == 2 ? LegalMoves(pos).size() : count_paths(pos, depth - 1, stop);
        pos.unmake_move(sm.move);
    }
    return total;
}

// For depth 1 or more and no stop, the counts add up to what count_paths returns.
std::vector<PathCount> count_root_paths(Position& pos, int depth, const std::atomic<bool>* stop) {
    std::vector<PathCount> counts;
    PlyState rec;
    for (const ScoredMove& sm : LegalMoves(pos)) {
        std::uint64_t count = 1;
        if (depth > 1) {
            pos.make_move(sm.move, rec);
            count = count_paths(pos, depth - 1, stop);
            pos.unmake_move(sm.move);
        }
        // A count cut short by the stop is not reported as a count.
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        counts.push_back({sm.move, count});
    }
    return counts;
}

}  // namespace Varnok
