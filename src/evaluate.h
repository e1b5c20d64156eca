#pragma once

// Static evaluation: the entry point the search calls, the hybrid choice
// between the hand-written evaluation (classical.h) and the network, and the
// text of the "eval" command. Values are from the side to move's point of view.

#include <string>

#include "classical.h"
#include "types.h"

namespace Varnok {

class Position;

namespace Eval {

// The side-to-move bonus added to scaled network values: the time plan's, handed
// over by the main thread before a search. The classical evaluation adds its own.
extern Value tempo_bonus;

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

// The text of the "eval" command. Sets the context's contempt to zero. Without
// a context it uses the calling thread's caches.
std::string explain_position(const Position& pos, EvalContext& ctx);
std::string explain_position(const Position& pos);

}  // namespace Eval
}  // namespace Varnok
