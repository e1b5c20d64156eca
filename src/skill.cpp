/*
 * Turns a rating or skill setting into a whole level, then uses it to choose a root line that need
 * not be the best. A random draw decides whether a fractional level rounds up. The line choice
 * adds a push to each score, smaller at higher levels, and takes the highest sum.
 */
#include "skill.h"

#include <algorithm>
#include <cmath>

#include "bitboard.h"
#include "misc.h"
#include "options.h"

namespace Varnok {

namespace {

// Fit of the rating scale onto the skill levels.
constexpr double EloAtLevelZero = 1346.6;
constexpr double EloPerLevelStep = 143.4;
constexpr double LevelExponent = 1 / 0.806;
constexpr int WeakestSpread = 120;
constexpr int SpreadPerLevel = 2;

}  // namespace

int strength_level(bool limit_strength, double elo, double skill_level, std::uint32_t r) {
    double f = limit_strength ? std::clamp(std::pow((elo - EloAtLevelZero) / EloPerLevelStep, LevelExponent), 0.0,
                                           double(FullStrengthLevel))
                              : skill_level;
    int level = int(f);
    // Compares the fraction in 1024ths: 7.25 gives 256, so remainders 0 to 255 yield level 8 and
    // the others 7.
    if ((f - level) * 1024 > double(r % 1024))
        ++level;
    return level;
}

int strength_level_from_options() {
    XorShiftRng rng{std::uint64_t(now())};
    auto r = std::uint32_t(rng.next());
    return strength_level(Options["UCI_LimitStrength"].as_number() != 0, Options["UCI_Elo"].as_number(),
                          Options["Skill Level"].as_number(), r);
}

std::size_t pick_weaker_line(const Value* scores, std::size_t n, int level, XorShiftRng& rng) {
    const Value top = scores[0];
    const Value delta = std::min(top - scores[n - 1], PawnValueMg);
    const auto weakness = unsigned(WeakestSpread - SpreadPerLevel * level);
    Value best = -InfiniteValue;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = std::uint32_t(rng.next());
        unsigned push = (weakness * unsigned(top - scores[i]) + unsigned(delta) * (x % weakness)) / 128;
        if (scores[i] + Value(push) >= best) {
            best = scores[i] + Value(push);
            chosen = i;
        }
    }
    return chosen;
}

XorShiftRng& weaker_move_rng() {
    static XorShiftRng rng{std::uint64_t(now())};
    return rng;
}

}  // namespace Varnok
