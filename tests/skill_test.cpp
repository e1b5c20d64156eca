/*
 * Checks how playing strength is limited: a skill or a rating becomes a whole level, the limiter
 * decides at which depth to choose, and a possibly weaker line is picked from the scored ones.
 * Random numbers are passed in or come from fixed seeds where the outcome could depend on them, so
 * results repeat from run to run.
 */
#include "skill.h"

#include <cmath>

#include <gtest/gtest.h>

#include "bitboard.h"

namespace Varnok {
namespace {

struct LevelCase {
    bool limit_strength;
    double elo;
    double skill;
    std::uint32_t r;
    int level;
};

TEST(StrengthLevel, FromSkillOrRating) {
    // The fraction of the level is its chance of being rounded up, decided by r mod 1024. For
    // 18.46 the fraction is about 471 of 1024, so r = 0 gives 19 and r = 1023 gives 18.
    const LevelCase cases[] = {
        {false, 1350, 20, 0, 20},                                  // default: full strength
        {false, 1350, 0, 0, 0},    {false, 1350, 7, 1023, 7},      // integral skill is never rounded up
        {false, 2850, 20, 0, 20},                                  // the rating is ignored without the switch
        {true, 1350, 20, 1023, 0},                                 // f = 0.0096...: rounds up only for tiny r
        {true, 1350, 20, 0, 1},    {true, 1350, 20, 1024 + 5, 1},  // only r mod 1024 counts
        {true, 2850, 0, 1023, 18},                                 // f = 18.46...
        {true, 2850, 0, 0, 19},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit_strength << " " << c.elo << " " << c.skill << " " << c.r);
        EXPECT_EQ(strength_level(c.limit_strength, c.elo, c.skill, c.r), c.level);
    }
}

TEST(StrengthLimiter, ActiveBelowFullStrengthAndChoosesAfterLevelPlusOne) {
    EXPECT_FALSE(StrengthLimiter(20).is_active());
    EXPECT_TRUE(StrengthLimiter(19).is_active());
    StrengthLimiter five(5);
    EXPECT_FALSE(five.is_choice_depth(5));
    EXPECT_TRUE(five.is_choice_depth(6));
}

TEST(WeakerMove, EqualScoresPickTheLastLine) {
    const Value scores[] = {30, 30, 30, 30};
    XorShiftRng rng(7);
    for (int level : {0, 10, 19})
        EXPECT_EQ(pick_weaker_line(scores, 4, level, rng), 3u);
}

TEST(WeakerMove, SingleLineIsAlwaysChosen) {
    const Value scores[] = {-500};
    XorShiftRng rng(7);
    EXPECT_EQ(pick_weaker_line(scores, 1, 0, rng), 0u);
}

TEST(WeakerMove, LowerLevelsPlayWorseMovesMoreOften) {
    const Value scores[] = {60, 40, 0, -30};
    auto worse_choices = [&](int level) {
        // Each level starts from the same seed, so the counts differ through the level alone.
        XorShiftRng rng(1070372);
        int worse = 0;
        for (int i = 0; i < 2000; ++i)
            worse += pick_weaker_line(scores, 4, level, rng) != 0;
        return worse;
    };
    int weakest = worse_choices(0), middle = worse_choices(10), strongest = worse_choices(19);
    EXPECT_GT(weakest, middle);
    EXPECT_GT(middle, strongest);
    EXPECT_GT(weakest, 0);
}

TEST(WeakerMove, ChooserRecordsTheMoveOfThePickedLine) {
    // The chooser accepts line types other than the search's own, so this small struct is enough.
    struct Line {
        Value score;
        Move line[1];
    };
    const Line lines[] = {{10, {encode_move(E2, E4)}}, {10, {encode_move(D2, D4)}}};
    StrengthLimiter limiter(3);
    // Equal scores settle the pick on the last line, which makes the expected move certain without
    // a seed. The move is both returned and kept in chosen_move.
    EXPECT_EQ(limiter.choose_weaker_move(lines, 2), encode_move(D2, D4));
    EXPECT_EQ(limiter.chosen_move, encode_move(D2, D4));
}

}  // namespace
}  // namespace Varnok
