#pragma once

// The hand-written (classical) evaluation and its term-by-term trace. Values
// are from the side to move's point of view.

#include "material.h"
#include "pawns.h"
#include "types.h"

namespace Varnok {

class Position;

namespace Eval {

// What one classical evaluation reads and writes besides the position: the
// caller's material and pawn caches and the contempt set by the search. A
// search thread hands in its own; tests and tools bring their own tables.
struct EvalContext {
    MaterialTable& material;
    PawnTable& pawns;
    TaperedScore& contempt;
};

// The classical value: side to move's view, including its own tempo, before
// the fifty-move damping and the clamp.
Value classical_value(const Position& pos, EvalContext& ctx);

// Rows of the evaluation trace, in print order.
enum TraceTerm : int {
    TraceMaterial,
    TraceImbalance,
    TracePawns,
    TraceKnights,
    TraceBishops,
    TraceRooks,
    TraceQueens,
    TraceMobility,
    TraceKingSafety,
    TraceThreats,
    TracePassed,
    TraceSpace,
    TraceWinnable,
    TraceTotal,
    TraceTermCount
};

// One score per term and colour. Terms behind an early exit, and every term
// of a position with a specialised endgame evaluator, stay zero.
struct TraceTable {
    TaperedScore scores[TraceTermCount][ColorCount] = {};

    TaperedScore operator()(TraceTerm t, Color c) const { return scores[t][c]; }
    TaperedScore total(TraceTerm t) const { return scores[t][White] - scores[t][Black]; }
};

// The classical value (as classical_value) with every term recorded in trace.
Value traced_classical_value(const Position& pos, EvalContext& ctx, TraceTable& trace);

}  // namespace Eval
}  // namespace Varnok
