/*
 * Scores pawn structure and king shelter and caches both in the PawnInfo entry for the pawn key.
 * probe_pawns returns a matching entry or refills it, running evaluate_pawns once for each colour.
 * shelter_score then adds a second cache inside the entry, keyed by king square and castling
 * rights. It needs an entry probed for the same position, because the shelter reads the enemy pawn
 * attacks stored there.
 */
#include "pawns.h"

#include <algorithm>

#include "bitboard.h"
#include "position.h"

namespace Varnok {

namespace {

// ---------------------------------------------------------------- structure terms

constexpr TaperedScore DoubledPawnPenalty = S(13, 51);
constexpr TaperedScore DoubledUnfixedPenalty = S(20, 7);
constexpr TaperedScore IsolatedPawnPenalty = S(3, 15);
constexpr TaperedScore UnopposedPenalty = S(13, 24);
constexpr TaperedScore BackwardPawnPenalty = S(9, 22);
constexpr TaperedScore DoubleLeverPenalty = S(4, 58);

// Base of the connected-pawn bonus by relative rank.
constexpr int ConnectedSeed[RankCount] = {0, 5, 7, 11, 23, 48, 87, 0};
constexpr int SupportBonus = 22;

// A pawn blocked by an enemy pawn, by relative rank from the fifth on. Only
// ranks 5 and 6 can be reached by a blocking pawn; the rest is padding.
constexpr TaperedScore BlockedPawnBonus[4] = {S(-17, -6), S(-9, 2), ZeroScore, ZeroScore};

// ---------------------------------------------------------------- king shelter
//
// Indexed by the file's distance to the nearer edge (0 for a/h .. 3 for d/e)
// and the relative rank of the pawn (0: no such pawn on the file).

constexpr int ShelterBonus[4][RankCount] = {
    {-5, 82, 92, 54, 36, 22, 28, 0},
    {-44, 63, 33, -50, -30, -12, -62, 0},
    {-11, 77, 22, -6, 31, 8, -45, 0},
    {-39, -12, -29, -50, -43, -68, -164, 0},
};

// These values are subtracted, so a negative entry helps the king: an enemy pawn on relative rank
// 2 of an edge file adds 288. Column 0, no enemy pawn, has a value of its own.
constexpr int StormPenalty[4][RankCount] = {
    {87, -288, -168, 96, 47, 44, 46, 0},
    {42, -25, 120, 45, 34, -9, 24, 0},
    {-8, 51, 167, 35, -4, -16, -12, 0},
    {-17, -13, 100, 4, 9, -16, -31, 0},
};

// An enemy pawn standing right in front of our shelter pawn, by its relative rank.
constexpr TaperedScore BlockedStormPenalty[RankCount] = {ZeroScore, ZeroScore, S(75, 78), S(-8, 16),
                                                         S(-6, 10), S(-6, 6),  S(0, 2),   ZeroScore};

// [no own pawn on the king's file][no enemy pawn on it]
constexpr TaperedScore KingFileScore[2][2] = {
    {S(-21, 10), S(-7, 1)},
    {S(0, -3), S(9, -4)},
};

constexpr TaperedScore ShelterBase = S(5, 5);
constexpr int KingPawnDistanceWeight = 16;
constexpr int MaxKingPawnDistance = 6;

template<Color Us>
TaperedScore evaluate_pawns(Bitboard ours, Bitboard theirs, PawnInfo* e) {
    constexpr Color Them = ~Us;
    constexpr Direction Push = pawn_push(Us);
    constexpr Direction Back = pawn_push(Them);

    const Bitboard enemy_double = pawn_double_attacks_bb<Them>(theirs);
    const Bitboard enemy_attacks = pawn_attacks_bb<Them>(theirs);

    e->blocked += popcount(shift<Push>(ours) & (theirs | enemy_double));
    e->passed_pawns[Us] = 0;
    // Forgets the shelter cached for the entry's former pawns. NoSquare matches no real king
    // square, so the next shelter_score call computes it afresh.
    e->king_squares[Us] = NoSquare;
    e->pawn_attacks[Us] = e->pawn_attack_span[Us] = pawn_attacks_bb<Us>(ours);

    // Own pawns whose next square holds an enemy pawn or is attacked by one. The test in the loop
    // looks at the whole set, so a single fixed pawn lifts DoubledUnfixedPenalty from all doubled
    // pawns of this colour.
    const Bitboard fixed = ours & shift<Back>(theirs | enemy_attacks);
    TaperedScore score = ZeroScore;

    for (Bitboard b = ours; b;) {
        const Square s = pop_lsb(b);
        const Rank r = relative_rank(Us, s);
        const Bitboard sq = square_bb(s);
        const Bitboard front = shift<Push>(sq);

        const Bitboard opposed = theirs & forward_file_bb(Us, s);
        const Bitboard blocked = theirs & front;
        const Bitboard stoppers = theirs & passed_pawn_span(Us, s);
        const Bitboard lever = theirs & pawn_attacks_bb<Us>(sq);
        const Bitboard lever_push = theirs & pawn_attacks_bb<Us>(front);
        const Bitboard doubled = ours & shift<Back>(sq);
        const Bitboard neighbours = ours & adjacent_files_bb(s);
        const Bitboard phalanx = neighbours & rank_bb(s);
        const Bitboard support = neighbours & shift<Back>(rank_bb(s));

        if (doubled && !fixed)
            score -= DoubledUnfixedPenalty;

        // Backward: every neighbour is ahead of it and it cannot advance safely.
        const bool backward = !(neighbours & ~forward_ranks_bb(Us, s)) && (lever_push | blocked);

        // The span adds squares the pawn could attack after advancing. Backward and blocked pawns
        // contribute only the attacks they make now, which were entered above.
        if (!backward && !blocked)
            e->pawn_attack_span[Us] |= pawn_attack_span(Us, s);

        // Passed in one of three cases: the only stoppers, if any, can be captured now; the only
        // stoppers are met after one step and the phalanx is at least as numerous; or the only
        // stopper is the blocker, the pawn is on rank 5 or beyond, and a supporter can step to a
        // square that is neither enemy-occupied nor doubly attacked. With no stoppers both sides
        // of the first test are empty and equal.
        bool passed = stoppers == lever || (stoppers == lever_push && popcount(phalanx) >= popcount(lever_push))
                      || (stoppers == blocked && r >= Rank5 && (shift<Push>(support) & ~(theirs | enemy_double)));
        // Of several own pawns on one file, only the foremost can count as passed.
        passed = passed && !(forward_file_bb(Us, s) & ours);
        if (passed)
            e->passed_pawns[Us] |= sq;

        if (support | phalanx) {
            // Ranks count from 0. An unopposed pawn on the fourth rank with a phalanx and one
            // supporter gets 11 * 3 + 22 = 55, and 55 * 1 / 4 = 13 in the second part. On the
            // second rank the factor r - 2 is negative.
            const int v = ConnectedSeed[r] * (2 + bool(phalanx) - bool(opposed)) + SupportBonus * popcount(support);
            score += pack_score(v, v * (r - 2) / 4);
        } else if (!neighbours) {
            // An isolated pawn that is opposed, has an own pawn behind it on the file and faces no
            // enemy pawn on the adjacent files pays the doubled penalty in place of the isolated
            // one.
            if (opposed && (ours & forward_file_bb(Them, s)) && !(theirs & adjacent_files_bb(s)))
                score -= DoubledPawnPenalty;
            else
                score -= IsolatedPawnPenalty + UnopposedPenalty * !opposed;
        } else if (backward)
            score -= BackwardPawnPenalty + UnopposedPenalty * (!opposed && edge_distance(file_of(s)) != 0);

        if (!support)
            score -= DoubledPawnPenalty * bool(doubled) + DoubleLeverPenalty * more_than_one(lever);

        if (blocked && r >= Rank5)
            score += BlockedPawnBonus[r - Rank5];
    }

    return score;
}

}  // namespace

PawnInfo* probe_pawns(const Position& pos, PawnTable& table) {
    const Key key = pos.pawn_key();
    PawnInfo* e = table[key];
    // On a mismatch the entry is overwritten in place, so a pointer returned earlier shows other
    // pawns once another key maps to the same entry.
    if (e->key == key)
        return e;

    const Bitboard white = pos.pieces(White, Pawn);
    const Bitboard black = pos.pieces(Black, Pawn);
    e->key = key;
    // Cleared here because both evaluate_pawns calls add to it.
    e->blocked = 0;
    e->scores[White] = evaluate_pawns<White>(white, black, e);
    e->scores[Black] = evaluate_pawns<Black>(black, white, e);
    return e;
}

namespace {

template<Color Us>
TaperedScore shelter_at(const Position& pos, const PawnInfo& e, Square k) {
    constexpr Color Them = ~Us;

    const Bitboard considered = pos.pieces(Pawn) & ~forward_ranks_bb(Them, k);
    // An own pawn attacked by an enemy pawn gives no shelter. This reads the other colour's
    // attacks, so both colours must have been evaluated.
    const Bitboard own = considered & pos.pieces(Us) & ~e.pawn_attacks[Them];
    const Bitboard enemy = considered & pos.pieces(Them);

    TaperedScore bonus = ShelterBase;
    // Clamping keeps three files on the board: a king on the a-file is judged by files a to c.
    const File centre = std::clamp(file_of(k), FileB, FileG);
    for (File f = File(centre - 1); f <= File(centre + 1); ++f) {
        // The pawns nearest to Us's first rank: the frontmost ones seen from Them.
        Bitboard b = own & file_bb(f);
        const int our_rank = b ? relative_rank(Us, frontmost_square(Them, b)) : 0;
        b = enemy & file_bb(f);
        const int their_rank = b ? relative_rank(Us, frontmost_square(Them, b)) : 0;

        const int d = edge_distance(f);
        bonus += pack_score(ShelterBonus[d][our_rank], 0);
        // The test for our_rank is needed because 0 means no pawn; without it an enemy pawn on
        // relative rank 2, index 1, would count as blocked.
        if (our_rank && our_rank == their_rank - 1)
            bonus -= BlockedStormPenalty[their_rank];
        else
            bonus -= pack_score(StormPenalty[d][their_rank], 0);
    }

    const Bitboard king_file = file_bb(k);
    bonus -= KingFileScore[!(pos.pieces(Us, Pawn) & king_file)][!(pos.pieces(Them, Pawn) & king_file)];
    return bonus;
}

}  // namespace

template<Color Us>
TaperedScore PawnInfo::shelter_score(const Position& pos) {
    const Square k = pos.king_square(Us);
    const CastlingRight rights = Us & CastlingRight(pos.castling_rights());
    // The rights belong to the cache key because losing one removes a castled shelter from the
    // choice even if the king has not moved.
    if (king_squares[Us] == k && castling[Us] == rights)
        return shelter_scores[Us];

    king_squares[Us] = k;
    castling[Us] = rights;

    TaperedScore shelter = shelter_at<Us>(pos, *this, k);

    // A king that may still castle is credited with the better of its shelters.
    if (pos.can_castle(Us & KingSide)) {
        const TaperedScore s2 = shelter_at<Us>(pos, *this, relative_square(Us, G1));
        if (mg_part(shelter) < mg_part(s2))
            shelter = s2;
    }
    if (pos.can_castle(Us & QueenSide)) {
        const TaperedScore s2 = shelter_at<Us>(pos, *this, relative_square(Us, C1));
        if (mg_part(shelter) < mg_part(s2))
            shelter = s2;
    }

    const Bitboard own_pawns = pos.pieces(Us, Pawn);
    // Stays at 6 when there are no own pawns, which costs 16 * 6 = 96. An adjacent pawn sets 1
    // directly, so the loop can stop as soon as it finds 2.
    int dist = MaxKingPawnDistance;
    if (own_pawns & attacks_from<King>(k))
        dist = 1;
    else
        for (Bitboard b = own_pawns; b && dist > 2;)
            dist = std::min(dist, distance(k, pop_lsb(b)));

    return shelter_scores[Us] = shelter - pack_score(0, KingPawnDistanceWeight * dist);
}

// The template body is defined in a source file, so both colours are instantiated here for other
// translation units to link against.
template TaperedScore PawnInfo::shelter_score<White>(const Position&);
template TaperedScore PawnInfo::shelter_score<Black>(const Position&);

}  // namespace Varnok
