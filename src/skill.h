#pragma once

// Weaker play on request ("Skill Level", or "UCI_Elo" with "UCI_LimitStrength").
// The search itself is untouched: the iterative deepening searches at least four
// principal variations, and at a depth that grows with the level the limiter
// picks among them a move whose score is pushed up by a random amount that grows
// with the weakness.

#include <cstddef>
#include <cstdint>

#include "types.h"

namespace Varnok {

class XorShiftRng;

inline constexpr int FullStrengthLevel = 20;

// The level for a rating or a skill setting; r is a random number that rounds
// a fractional level up with a probability equal to its fraction.
int strength_level(bool limit_strength, double elo, double skill_level, std::uint32_t r);

// strength_level from the current options, with a freshly seeded r.
int strength_level_from_options();

// The index of the line to play among the first n (n >= 1) lines, sorted best
// first by score, drawing from rng.
std::size_t pick_weaker_line(const Value* scores, std::size_t n, int level, XorShiftRng& rng);

struct StrengthLimiter {
    explicit StrengthLimiter(int strength) : level(strength) {}

    bool is_active() const { return level < FullStrengthLevel; }
    bool is_choice_depth(int depth) const { return depth == level + 1; }

    // Chooses among the first n root lines (sorted best first) with the
    // process-wide generator; sets and returns chosen_move.
    template<typename Lines>
    Move choose_weaker_move(const Lines& lines, std::size_t n);

    int level;
    Move chosen_move = NoMove;
};

// The process-wide generator of the weaker-move choice, seeded on first use.
XorShiftRng& weaker_move_rng();

template<typename Lines>
Move StrengthLimiter::choose_weaker_move(const Lines& lines, std::size_t n) {
    Value scores[MaxMoves];
    for (std::size_t i = 0; i < n; ++i)
        scores[i] = lines[i].score;
    chosen_move = lines[pick_weaker_line(scores, n, level, weaker_move_rng())].line[0];
    return chosen_move;
}

}  // namespace Varnok
