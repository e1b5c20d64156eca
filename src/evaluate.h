#pragma once

// Static evaluation: the entry point the search calls, the hand-written
// (classical) evaluation behind it, and the term-by-term trace of the "eval"
// command. Values are from the side to move's point of view.

#include <string>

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

// The side-to-move bonus added to scaled network values (set by time
// management at the start of a search). The classical evaluation adds its own.
extern Value tempo_bonus;

// The classical value: side to move's view, including its own tempo, before
// the fifty-move damping and the clamp.
Value classical_value(const Position& pos, EvalContext& ctx);

// The static evaluation: the chosen evaluation damped by the fifty-move
// counter and kept out of the tablebase and mate ranges.
Value evaluate_position(const Position& pos, EvalContext& ctx);

// The same with caches of the calling thread and no contempt, for callers
// outside a search (tools, tests).
Value evaluate_position(const Position& pos);

// The network's value on the classical scale (by material and the fifty-move
// counter) with the side-to-move bonus, and in Chess960 the correction below.
Value scaled_network_value(const Position& pos);

// Penalty for a bishop cornered behind its own pawn (side to move's view).
Value cornered_bishop_correction(const Position& pos);

// The last two steps of every evaluation, exposed for their own tests.
Value damp_and_clamp(Value v, int halfmove_clock);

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

// The text of the "eval" command. Sets the context's contempt to zero. Without
// a context it uses the calling thread's caches.
std::string explain_position(const Position& pos, EvalContext& ctx);
std::string explain_position(const Position& pos);

}  // namespace Eval
}  // namespace Varnok
