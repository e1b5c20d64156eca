#pragma once

// Specialised knowledge for material configurations the general evaluation
// misjudges. A value evaluator replaces the whole evaluation; a scaling
// function returns the factor applied to the endgame half of the ordinary
// evaluation. Each evaluator is bound to one strong side. The specific ones are
// found by material key in the EndgameRegistry; the generic ones are chosen by
// the material analysis from piece counts.

#include <string>
#include <type_traits>

#include "types.h"

namespace Varnok {

class Position;

// Factor applied to the endgame half of the evaluation, 64 meaning "unchanged".
// NoScale is what a scaling function returns when it has no opinion.
enum ScaleFactor : int { DrawScale = 0, NormalScale = 64, MaxScale = 128, NoScale = 255 };

enum EndgameCode : int {
    NoEndgameCode,
    KNNK,
    KNNKP,
    LoneKingMate,
    KBNK,
    KPK,
    KRKP,
    KRKB,
    KRKN,
    KQKP,
    KQKR,

    ScalingCodes,  // codes above give a ScaleFactor
    BishopPawnsVsKing,
    QueenVsRookPawns,
    KRPKR,
    KRPKB,
    KRPPKRP,
    PawnsVsKing,
    KBPKB,
    KBPPKB,
    KBPKN,
    PawnVsPawn
};

template<EndgameCode E>
using EndgameResult = std::conditional_t<(E < ScalingCodes), Value, ScaleFactor>;

template<typename T>
struct EndgameBase {
    explicit EndgameBase(Color strong) : strong_side(strong), weak_side(~strong) {}
    virtual ~EndgameBase() = default;
    virtual T evaluate(const Position& pos) const = 0;

    const Color strong_side, weak_side;
};

// One evaluator per code. (Not named plain `Endgame`: that is the endgame
// half of GamePhase.)
template<EndgameCode E, typename T = EndgameResult<E>>
struct EndgameEvaluator : EndgameBase<T> {
    explicit EndgameEvaluator(Color strong) : EndgameBase<T>(strong) {}
    T evaluate(const Position& pos) const override;
};

// The generic evaluators, one per strong side, built during static
// initialisation and never destroyed before the process ends.
struct GenericEndgames {
    EndgameEvaluator<LoneKingMate> lone_king_mate[ColorCount] = {EndgameEvaluator<LoneKingMate>(White),
                                                                 EndgameEvaluator<LoneKingMate>(Black)};
    EndgameEvaluator<BishopPawnsVsKing> bishop_pawns_vs_king[ColorCount] = {EndgameEvaluator<BishopPawnsVsKing>(White),
                                                                            EndgameEvaluator<BishopPawnsVsKing>(Black)};
    EndgameEvaluator<QueenVsRookPawns> queen_vs_rook_pawns[ColorCount] = {EndgameEvaluator<QueenVsRookPawns>(White),
                                                                          EndgameEvaluator<QueenVsRookPawns>(Black)};
    EndgameEvaluator<PawnsVsKing> pawns_vs_king[ColorCount] = {EndgameEvaluator<PawnsVsKing>(White),
                                                               EndgameEvaluator<PawnsVsKing>(Black)};
    EndgameEvaluator<PawnVsPawn> pawn_vs_pawn[ColorCount] = {EndgameEvaluator<PawnVsPawn>(White),
                                                             EndgameEvaluator<PawnVsPawn>(Black)};
};

const GenericEndgames& generic_endgames();

// Specific evaluators by material key. Filled once at start-up (after the
// hashing keys exist), then read by all threads without locks.
struct EndgameRegistry {
    static void init();

    // Registers the evaluator of code E twice, once per strong side, under the
    // material key of the position the code text describes for that side.
    template<EndgameCode E>
    static void add(const std::string& code);

    template<typename T>
    static const EndgameBase<T>* find(Key material_key);
};

}  // namespace Varnok
