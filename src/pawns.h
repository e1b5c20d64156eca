#pragma once

// Pawn-structure cache. Everything that depends only on where the pawns stand
// is computed once per pawn configuration and kept in a per-thread table of
// 131072 entries indexed by the low 17 bits of the pawn key; a probe whose key
// differs from the stored one recomputes the entry in place (no buckets, no
// ageing). The king shelter is cached beside the structure and refreshed when
// the king square or that side's castling rights change.

#include <cstddef>

#include "misc.h"
#include "types.h"

namespace Varnok {

class Position;

struct PawnInfo {
    TaperedScore score(Color c) const { return scores[c]; }
    Bitboard passed(Color c) const { return passed_pawns[c]; }
    Bitboard attacks(Color c) const { return pawn_attacks[c]; }
    Bitboard attack_span(Color c) const { return pawn_attack_span[c]; }
    int blocked_count() const { return blocked; }

    // Shelter and storm around Us's king, minus its distance to its own pawns;
    // served from the entry while the king square and Us's castling rights
    // are those it was computed for.
    template<Color Us>
    TaperedScore shelter_score(const Position& pos);

    Key key;
    TaperedScore scores[ColorCount];
    Bitboard passed_pawns[ColorCount];  // candidates; the evaluation refines them
    Bitboard pawn_attacks[ColorCount];
    Bitboard pawn_attack_span[ColorCount];  // attacked now or after advancing
    Square king_squares[ColorCount];        // NoSquare: shelter not yet computed
    TaperedScore shelter_scores[ColorCount];
    CastlingRight castling[ColorCount];
    int blocked;  // blocked pawns of both sides
};

// Owned by one search thread.
using PawnTable = KeyedCache<PawnInfo, 131072>;

// The entry of the position's pawn configuration, computed on a miss. The
// pointer stays valid until a configuration with the same low key bits is probed.
PawnInfo* probe_pawns(const Position& pos, PawnTable& table);

}  // namespace Varnok
