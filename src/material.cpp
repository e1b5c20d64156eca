#include "material.h"

#include <algorithm>

#include "bitboard.h"
#include "endgame.h"
#include "position.h"

namespace Varnok {

namespace {

// Non-pawn material (middlegame values, both sides) at which the phase is
// pure endgame and pure middlegame.
constexpr Value EndgameLimit = 3915;
constexpr Value MidgameLimit = 15258;

constexpr std::uint8_t DrawFactor = 0;
constexpr std::uint8_t NearDrawFactor = 4;  // e.g. two knights against a minor
constexpr std::uint8_t HardWinFactor = 14;  // e.g. rook and minor against rook

// Piece groups of the imbalance polynomial.
enum ImbalanceGroup { BishopPairGroup, PawnGroup, KnightGroup, BishopGroup, RookGroup, QueenGroup, GroupCount };

// Coefficients between two groups of the same side, [i][j] with j <= i.
constexpr TaperedScore ImbalanceOurs[GroupCount][GroupCount] = {
    {S(1419, 1455)},
    {S(101, 28), S(37, 39)},
    {S(57, 64), S(249, 187), S(-49, -62)},
    {S(0, 0), S(118, 137), S(10, 27), S(0, 0)},
    {S(-63, -68), S(-5, 3), S(100, 81), S(132, 118), S(-246, -244)},
    {S(-210, -211), S(37, 14), S(147, 141), S(161, 105), S(-158, -174), S(-9, -31)},
};

// Coefficients between a group of the side and a group of the opponent, [i][j] with j < i.
constexpr TaperedScore ImbalanceTheirs[GroupCount][GroupCount] = {
    {},
    {S(33, 30)},
    {S(46, 18), S(106, 84)},
    {S(75, 35), S(59, 44), S(60, 15)},
    {S(26, 35), S(6, 22), S(38, 39), S(-12, -2)},
    {S(97, 93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225)},
};

constexpr int ImbalanceDivisor = 16;

using GroupCounts = int[GroupCount];

TaperedScore imbalance_bonus(const GroupCounts& ours, const GroupCounts& theirs) {
    TaperedScore bonus = ZeroScore;
    for (int i = 0; i < GroupCount; ++i) {
        if (!ours[i])
            continue;
        TaperedScore v = ImbalanceOurs[i][i] * ours[i];
        for (int j = 0; j < i; ++j)
            v += ImbalanceOurs[i][j] * ours[j] + ImbalanceTheirs[i][j] * theirs[j];
        bonus += v * ours[i];
    }
    return bonus;
}

void count_groups(const Position& pos, Color c, GroupCounts& g) {
    g[BishopPairGroup] = pos.count<Bishop>(c) > 1;
    g[PawnGroup] = pos.count<Pawn>(c);
    g[KnightGroup] = pos.count<Knight>(c);
    g[BishopGroup] = pos.count<Bishop>(c);
    g[RookGroup] = pos.count<Rook>(c);
    g[QueenGroup] = pos.count<Queen>(c);
}

// The side has only its king left while the other has at least a rook's worth of pieces.
bool is_lone_king_against_mating_material(const Position& pos, Color strong) {
    return !more_than_one(pos.pieces(~strong)) && pos.piece_material(strong) >= RookValueMg;
}

}  // namespace

Value MaterialInfo::evaluate(const Position& pos) const { return evaluation->evaluate(pos); }

ScaleFactor MaterialInfo::scale_factor(const Position& pos, Color strong) const {
    const ScaleFactor sf = scaling[strong] ? scaling[strong]->evaluate(pos) : NoScale;
    return sf != NoScale ? sf : ScaleFactor(factor[strong]);
}

MaterialInfo* probe_material(const Position& pos, MaterialTable& table) {
    const Key key = pos.material_key();
    MaterialInfo* e = table[key];
    if (e->key == key)
        return e;

    *e = MaterialInfo{};
    e->key = key;
    e->factor[White] = e->factor[Black] = NormalScale;

    const Value npm_w = pos.piece_material(White);
    const Value npm_b = pos.piece_material(Black);
    const Value npm = std::clamp(npm_w + npm_b, EndgameLimit, MidgameLimit);
    e->game_phase = std::int16_t((npm - EndgameLimit) * PhaseMidgame / (MidgameLimit - EndgameLimit));

    // A specialised evaluator for this exact material replaces everything else.
    if ((e->evaluation = EndgameRegistry::find<Value>(key)))
        return e;

    for (Color c : {White, Black})
        if (is_lone_king_against_mating_material(pos, c)) {
            e->evaluation = &generic_endgames().lone_king_mate[c];
            return e;
        }

    if (const EndgameBase<ScaleFactor>* sf = EndgameRegistry::find<ScaleFactor>(key)) {
        e->scaling[sf->strong_side] = sf;
        return e;
    }

    // Scaling functions chosen from piece counts rather than from exact material.
    for (Color c : {White, Black}) {
        if (pos.piece_material(c) == BishopValueMg && pos.count<Pawn>(c) >= 1)
            e->scaling[c] = &generic_endgames().bishop_pawns_vs_king[c];
        else if (!pos.count<Pawn>(c) && pos.piece_material(c) == QueenValueMg && pos.count<Rook>(~c) == 1
                 && pos.count<Pawn>(~c) >= 1)
            e->scaling[c] = &generic_endgames().queen_vs_rook_pawns[c];
    }

    if (!npm_w && !npm_b && pos.pieces(Pawn)) {
        if (!pos.pieces(Black, Pawn))
            e->scaling[White] = &generic_endgames().pawns_vs_king[White];
        else if (!pos.pieces(White, Pawn))
            e->scaling[Black] = &generic_endgames().pawns_vs_king[Black];
        else if (pos.count<Pawn>(White) == 1 && pos.count<Pawn>(Black) == 1) {
            e->scaling[White] = &generic_endgames().pawn_vs_pawn[White];
            e->scaling[Black] = &generic_endgames().pawn_vs_pawn[Black];
        }
    }

    // Without pawns a side needs a clear material surplus to win.
    for (Color c : {White, Black}) {
        const Value ours = pos.piece_material(c), theirs = pos.piece_material(~c);
        if (!pos.count<Pawn>(c) && ours - theirs <= BishopValueMg)
            e->factor[c] = ours < RookValueMg ? DrawFactor : theirs <= BishopValueMg ? NearDrawFactor : HardWinFactor;
    }

    GroupCounts white, black;
    count_groups(pos, White, white);
    count_groups(pos, Black, black);
    const TaperedScore diff = imbalance_bonus(white, black) - imbalance_bonus(black, white);
    e->imbalance_score = pack_score(mg_part(diff) / ImbalanceDivisor, eg_part(diff) / ImbalanceDivisor);
    return e;
}

}  // namespace Varnok
