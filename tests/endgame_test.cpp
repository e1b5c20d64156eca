/*
 * Compares endgame evaluators and scale functions with exact expected numbers, one position at a
 * time. The table tests pass their rows to a common checker, which sets up the position and its
 * colour-flipped twin, asks a lookup function for the evaluator and compares both its strong side
 * and its result. The lookup goes either through the registry, by material key, or to the generic
 * evaluators, by strong side. A last test covers the registry itself: which codes it knows, in
 * which result type, and that unknown material finds nothing.
 */
#include "endgame.h"

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "position.h"

namespace Varnok {
namespace {

// White is the strong side in every FEN below. Each case is also run on the
// colour-flipped position with Black as the strong side: a value evaluator's
// result (side to move's view) and a scale factor must come out the same.
struct EndgameCase {
    std::string_view note;
    std::string_view fen;
    int expected;
};

// Finds the evaluator for a position and a strong side. The registry lookup ignores the colour and
// the generic lookups ignore the position, so both kinds fit this one signature.
template<typename T>
using EvaluatorOf = std::function<const EndgameBase<T>*(const Position&, Color strong)>;

template<typename T>
void check_both_colours(const EndgameCase& c, const EvaluatorOf<T>& evaluator_of) {
    // The same checker serves many rows, so the note and the FEN are attached to any failure
    // inside it.
    SCOPED_TRACE(testing::Message() << c.note << ": " << c.fen);
    Position pos;
    PlyState st;
    pos.set_from_fen(std::string(c.fen), false, &st, nullptr);

    Position flipped;
    PlyState flipped_st;
    // The twin is built from the first position's own flipped FEN, so that position must already
    // be set up.
    flipped.set_from_fen(pos.flipped_fen(), false, &flipped_st, nullptr);

    // Pointers are paired with the colours so that the positions themselves are not copied into
    // the list.
    for (const auto& [p, strong] : {std::pair<const Position*, Color>{&pos, White}, {&flipped, Black}}) {
        SCOPED_TRACE(strong == White ? "White strong" : "Black strong");
        const EndgameBase<T>* e = evaluator_of(*p, strong);
        // A missing evaluator ends only this call, before the pointer is used; the caller goes on
        // with its next row.
        ASSERT_NE(e, nullptr);
        // Checked apart from the value, because an evaluator for the wrong side could still happen
        // to return the expected number.
        EXPECT_EQ(e->strong_side, strong);
        // The conversion to int lets evaluation values and scale factors share one table type and
        // one comparison.
        EXPECT_EQ(int(e->evaluate(*p)), c.expected);
    }
}

// The colour is left unused on purpose: the material key alone has to lead to the evaluator of the
// right side, which the checker then confirms.
template<typename T>
const EndgameBase<T>* registered(const Position& pos, Color) {
    return EndgameRegistry::find<T>(pos.material_key());
}

TEST(EndgameValue, RegisteredEvaluators) {
    // Expected values are left as sums so that a mismatch can be traced to one term. Rows that
    // differ only in the side to move must be exact negatives: KQKR gives 1302 + 90 + 100 = 1492
    // and -1492. Other rows vary one feature: moving the KBNK bishop from c1 to d1, onto the
    // colour of the king's corner, raises 13620 by 420 * 7 to 16560. The KRKB rows isolate the
    // effect of the weak king's square: 90 in the corner, 84 at b7 and 28 in the centre.
    constexpr EndgameCase cases[] = {
        {"KQKR, king in the corner, kings two apart", "k7/2K5/8/8/8/8/4r3/3Q4 w - - 0 1", 1302 + 90 + 100},
        {"KQKR, the weak side to move", "k7/2K5/8/8/8/8/4r3/3Q4 b - - 0 1", -(1302 + 90 + 100)},
        {"KNNK is a draw", "8/8/8/3k4/8/8/8/NNK5 w - - 0 1", 0},
        {"KNNK is a draw, other side to move", "k7/8/1K6/8/8/8/8/NN6 b - - 0 1", 0},
        {"KBNK, dark bishop, king in a light corner", "k7/8/1K6/8/8/8/8/2B1N3 w - - 0 1", 13520 + 100},
        {"KBNK, light bishop, king in a light corner", "k7/8/1K6/8/8/8/8/3BN3 w - - 0 1", 13520 + 100 + 420 * 7},
        {"KBNK, the weak side to move", "k7/8/1K6/8/8/8/8/3BN3 b - - 0 1", -(13520 + 100 + 420 * 7)},
        {"KPK, king on a key square", "3k4/8/3K4/8/3P4/8/8/8 w - - 0 1", 10000 + 208 + 3},
        {"KPK, king on a key square, weak side to move", "3k4/8/3K4/8/3P4/8/8/8 b - - 0 1", -(10000 + 208 + 3)},
        {"KPK, pawn on the king's side mirrored", "4k3/8/4K3/8/4P3/8/8/8 w - - 0 1", 10000 + 208 + 3},
        {"KPK, the defender has the opposition", "8/3k4/8/3K4/3P4/8/8/8 w - - 0 1", 0},
        {"KPK, rook pawn with the defender in the corner", "k7/8/1K6/P7/8/8/8/8 w - - 0 1", 0},
        {"KRKP, pawn in front of the strong king", "7k/8/8/8/4p3/8/8/R3K3 w - - 0 1", 1380 - 3},
        {"KRKP, weak king far from its pawn", "k7/7R/8/8/3p4/8/8/7K w - - 0 1", 1380 - 4},
        {"KRKP, weak king far from its pawn, it moves", "k7/7R/8/8/3p4/8/8/7K b - - 0 1", -(1380 - 4)},
        {"KRKP, supported pawn about to promote", "R6K/8/8/8/8/2k5/3p4/8 w - - 0 1", 80 - 8 * 6},
        {"KRKP, supported pawn, the weak side to move", "R6K/8/8/8/8/2k5/3p4/8 b - - 0 1", -(80 - 8 * 6)},
        {"KRKP, race to the push square", "8/8/8/4k3/4p3/8/6K1/R7 w - - 0 1", 200 + 8 * 3},
        {"KRKB, king in the corner", "k7/8/8/8/8/8/8/1R2K2b w - - 0 1", 90},
        {"KRKB, king in the centre", "8/8/8/8/3k4/8/8/R3K2b w - - 0 1", 28},
        {"KRKB, king next to the corner", "8/1k6/8/8/8/8/8/R3K2b w - - 0 1", 84},
        {"KRKN, knight far from its king", "k7/8/8/8/8/8/8/1R2K2n w - - 0 1", 90 + 120},
        {"KQKP, rook pawn on the seventh with its king", "7Q/8/8/4K3/8/8/pk6/8 w - - 0 1", 80},
        {"KQKP, rook pawn on the seventh, weak side to move", "7Q/8/8/4K3/8/8/pk6/8 b - - 0 1", -80},
        {"KQKP, knight pawn does not hold", "7Q/8/8/4K3/8/8/1pk5/8 w - - 0 1", 80 + 2474},
        {"KQKP, rook pawn without its king", "7Q/8/8/4K3/8/5k2/p7/8 w - - 0 1", 100 + 2474},
        {"KNNKP, king in the corner", "k7/8/8/8/8/p7/8/NN2K3 w - - 0 1", 208 + 180 - 50},
    };
    for (const auto& c : cases)
        check_both_colours<Value>(c, registered<Value>);
}

TEST(EndgameValue, LoneKingMate) {
    // The first two rows share one board: with the weak side to move it is stalemate and worth 0,
    // with the strong side to move it is 1276 + 90 + 100 + 10000 = 11466. Two bishops on one
    // colour get 1760 without the 10000, and bishops on both colours get 11760. Two pawns add 2 *
    // 208 but do not bring the 10000 either. With nine queens the sum would run past the limit, so
    // the result stops at 31507, negative here because the weak side moves.
    constexpr EndgameCase cases[] = {
        {"rook, weak side stalemated", "k7/1R6/2K5/8/8/8/8/8 b - - 0 1", 0},
        {"rook, strong side to move", "k7/1R6/2K5/8/8/8/8/8 w - - 0 1", 1276 + 90 + 100 + 10000},
        {"rook, weak king free to move", "k7/8/2K5/8/8/8/8/1R6 b - - 0 1", -(1276 + 90 + 100 + 10000)},
        {"two light-squared bishops cannot mate", "7k/8/8/8/8/8/3K4/1B1B4 w - - 0 1", 1650 + 90 + 20},
        {"bishops on both colours", "7k/8/8/8/8/8/3K4/1BB5 w - - 0 1", 1650 + 90 + 20 + 10000},
        {"pawns count at their endgame value", "7k/8/8/8/8/8/PP1K4/1B1B4 w - - 0 1", 1650 + 2 * 208 + 90 + 20},
        {"the value is capped below tablebase wins", "QQQ5/QQQ5/QQQ5/8/7k/8/8/K7 b - - 0 1", -31507},
    };
    for (const auto& c : cases)
        check_both_colours<Value>(c, [](const Position&, Color strong) -> const EndgameBase<Value>* {
            // The material differs from row to row, so the evaluator is picked by strong side from
            // the generic set instead of by material key.
            return &generic_endgames().lone_king_mate[strong];
        });
}

TEST(EndgameScale, RegisteredFunctions) {
    // A row expects 0 where the draw is recognised and 255 where the drawing rule does not apply;
    // the values between are graded. Neighbouring rows often change a single feature: in
    // Philidor's defence the black rook on h6 gives 0, but on h7 it gives 255. A scale factor has
    // no side-to-move sign, so the rook-behind-the-pawn position gives 128 - 16 - 2 = 110 whoever
    // moves. Mirrored rows repeat a pattern on the other wing to show that the file does not
    // matter.
    constexpr EndgameCase cases[] = {
        {"KRPKR, rook pawn on the seventh, king on g7", "R7/P5k1/8/8/8/8/r7/4K3 w - - 0 1", 0},
        {"KRPKR, rook pawn on the seventh, kings too close", "R7/P5k1/2K5/8/r7/8/8/8 w - - 0 1", 255},
        {"KRPKR, Philidor's defence", "3k4/8/7r/3P4/3K4/8/8/R7 w - - 0 1", 0},
        {"KRPKR, Philidor's defence mirrored", "4k3/8/r7/4P3/4K3/8/8/7R w - - 0 1", 0},
        {"KRPKR, defending rook off the sixth", "3k4/7r/8/3P4/3K4/8/8/R7 w - - 0 1", 255},
        {"KRPKR, sixth-rank pawn, defending rook checks from the first rank", "4k3/7R/3P4/3K4/8/8/8/r7 w - - 0 1", 0},
        {"KRPKR, king on the queening square, rook on the first rank", "3k4/3P4/5K2/8/8/8/8/r6R w - - 0 1", 0},
        {"KRPKR, king blocks the pawn, attacking king far", "r7/8/8/3k4/3P4/8/1R6/7K w - - 0 1", 0},
        {"KRPKR, seventh-rank pawn supported from behind", "7k/3P4/4K3/8/8/8/r7/3R4 w - - 0 1", 128 - 2 * 2},
        {"KRPKR, rook behind the pawn, king ahead", "8/4K3/3P4/8/8/8/r6k/3R4 w - - 0 1", 128 - 16 - 2},
        {"KRPKR, rook behind the pawn, weak side to move", "8/4K3/3P4/8/8/8/r6k/3R4 b - - 0 1", 128 - 16 - 2},
        {"KRPKR, defending king in front of the pawn", "7r/8/3k4/8/3P4/8/8/R3K3 w - - 0 1", 10},
        {"KRPKR, defending king beside the pawn's path", "7r/8/4k3/8/3P4/8/8/R3K3 w - - 0 1", 24 - 2 * 5},
        {"KRPKB, fifth-rank rook pawn, bishop of its colour", "8/1kb5/8/P7/8/8/8/4K2R w - - 0 1", 24},
        {"KRPKB, fifth-rank rook pawn, king far", "8/2b5/8/P7/6k1/8/8/4K2R w - - 0 1", 48},
        {"KRPKB, sixth-rank rook pawn held", "1k6/8/P7/2b5/8/8/8/4K2R w - - 0 1", 8},
        {"KRPKB, knight pawn", "1k6/8/1P6/2b5/8/8/8/4K2R w - - 0 1", 255},
        {"KRPPKRP, no passed pawn, king in front", "r7/6k1/6p1/5PP1/8/8/8/R5K1 w - - 0 1", 7 * 4},
        {"KRPPKRP, one passed pawn", "r7/6k1/6p1/P5P1/8/8/8/R5K1 w - - 0 1", 255},
        {"KBPKB, bishops of opposite colours", "2b5/7k/8/8/4P3/8/8/2B3K1 w - - 0 1", 0},
        {"KBPKB, same-coloured bishops", "5b2/7k/8/8/4P3/8/8/2B3K1 w - - 0 1", 255},
        {"KBPKB, king blocks on the sixth", "5b2/8/4k3/8/4P3/8/8/2B3K1 w - - 0 1", 0},
        {"KBPKB, king blocks on the bishop's colour on the seventh", "5b2/4k3/8/8/4P3/8/8/2B3K1 w - - 0 1", 255},
        {"KBPPKB, doubled pawns, king on the other colour", "2b1k3/8/8/4P3/4P3/8/8/2B3K1 w - - 0 1", 0},
        {"KBPPKB, doubled pawns, king on the bishop's colour", "2b5/4k3/8/4P3/4P3/8/8/2B3K1 w - - 0 1", 255},
        {"KBPPKB, neighbouring pawns blockaded", "8/6b1/3k4/3P4/4P3/8/8/5BK1 w - - 0 1", 0},
        {"KBPPKB, neighbouring pawns, bishop misplaced", "8/8/3k3b/3P4/4P3/8/8/5BK1 w - - 0 1", 255},
        {"KBPPKB, same-coloured bishops", "8/8/3k4/3P4/4P3/8/8/5BKb w - - 0 1", 255},
        {"KBPKN, king in front on the sixth", "8/8/4k3/8/4P3/8/8/2B1n1K1 w - - 0 1", 0},
        {"KBPKN, king in front on the bishop's colour", "8/4k3/8/8/4P3/8/8/2B1n1K1 w - - 0 1", 255},
        {"KBPKN, king in front off the bishop's colour", "8/4k3/8/8/4P3/8/8/4nBK1 w - - 0 1", 0},
    };
    for (const auto& c : cases)
        check_both_colours<ScaleFactor>(c, registered<ScaleFactor>);
}

TEST(EndgameScale, GenericFunctions) {
    // Joins a row to the function it tests, since several generic functions share this table and
    // the position does not select one.
    struct GenericCase {
        EndgameCase c;
        std::function<const EndgameBase<ScaleFactor>*(Color)> evaluator;
    };
    // These four lambdas index the generic set by strong side, so the flipped run of a row reaches
    // the other colour's evaluator.
    const auto pawns_vs_king = [](Color s) -> const EndgameBase<ScaleFactor>* {
        return &generic_endgames().pawns_vs_king[s];
    };
    const auto pawn_vs_pawn = [](Color s) -> const EndgameBase<ScaleFactor>* {
        return &generic_endgames().pawn_vs_pawn[s];
    };
    const auto bishop_pawns = [](Color s) -> const EndgameBase<ScaleFactor>* {
        return &generic_endgames().bishop_pawns_vs_king[s];
    };
    const auto queen_rook = [](Color s) -> const EndgameBase<ScaleFactor>* {
        return &generic_endgames().queen_vs_rook_pawns[s];
    };
    // The rows come in small contrasts. Pawns on a4 and a5 against a king on a8 give 0, and one
    // more pawn on b4 gives 255. With a rook pawn heading for a8, the bishop on c1 cannot control
    // that corner and gives 0, while the bishop on d1 can and gives 255. In the fortress the rook
    // on f6 is covered by the g7 pawn and gives 0; on e6 it is not covered and gives 255.
    const GenericCase cases[] = {
        {{"pawns vs king, rook pawns in front of the king", "k7/8/8/P7/P7/8/8/4K3 w - - 0 1", 0}, pawns_vs_king},
        {{"pawns vs king, a knight pawn added", "k7/8/8/P7/PP6/8/8/4K3 w - - 0 1", 255}, pawns_vs_king},
        {{"pawns vs king, rook pawn on the far wing", "k7/8/8/8/7P/8/8/4K3 w - - 0 1", 255}, pawns_vs_king},
        {{"pawn vs pawn, kpk win", "3k4/7p/3K4/8/3P4/8/8/8 w - - 0 1", 255}, pawn_vs_pawn},
        {{"pawn vs pawn, kpk draw", "8/p2k4/8/3K4/3P4/8/8/8 w - - 0 1", 0}, pawn_vs_pawn},
        {{"pawn vs pawn, advanced pawn is left alone", "8/p7/3k4/3P4/3K4/8/8/8 w - - 0 1", 255}, pawn_vs_pawn},
        {{"pawn vs pawn, advanced rook pawn still probed", "k7/7p/1K6/P7/8/8/8/8 w - - 0 1", 0}, pawn_vs_pawn},
        {{"bishop and rook pawn, wrong bishop", "k7/8/8/P7/8/8/8/2B1K3 w - - 0 1", 0}, bishop_pawns},
        {{"bishop and rook pawn, right bishop", "k7/8/8/P7/8/8/8/3BK3 w - - 0 1", 255}, bishop_pawns},
        {{"bishop and rook pawn, king away", "8/8/8/P3k3/8/8/8/2B1K3 w - - 0 1", 255}, bishop_pawns},
        {{"bishop and knight pawns, blocked on the seventh", "k7/1p6/1P6/8/8/4B3/8/4K3 w - - 0 1", 0}, bishop_pawns},
        {{"bishop and knight pawns, king off the last ranks", "8/1p6/1Pk5/8/8/4B3/8/4K3 w - - 0 1", 255}, bishop_pawns},
        {{"queen vs rook fortress", "6k1/6p1/5r2/8/8/8/4K3/Q7 w - - 0 1", 0}, queen_rook},
        {{"queen vs rook, the pawn is not guarded by the rook", "6k1/6p1/4r3/8/8/8/4K3/Q7 w - - 0 1", 255}, queen_rook},
    };
    // The lambda adapts a function of the colour alone to the checker's signature. Capturing the
    // row by reference is enough because the call finishes within the iteration.
    for (const auto& g : cases)
        check_both_colours<ScaleFactor>(g.c, [&](const Position&, Color strong) { return g.evaluator(strong); });
}

TEST(EndgameRegistry, OneEvaluatorPerStrongSideUnderItsOwnKey) {
    constexpr std::string_view value_codes[] = {"KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KNNKP"};
    constexpr std::string_view scaling_codes[] = {"KRPKR", "KRPKB", "KBPKB", "KBPKN", "KBPPKB", "KRPPKRP"};
    // Builds the material for a code with either side strong and looks it up in both result types.
    // Just one of the two lookups may succeed, as told by is_value.
    const auto check = [](std::string_view code, bool is_value) {
        SCOPED_TRACE(std::string(code));
        // Both keys are kept until after the loop so that they can be compared with each other.
        Key keys[ColorCount];
        for (Color c : {White, Black}) {
            Position pos;
            PlyState st;
            pos.set_from_code(std::string(code), c, &st);
            keys[c] = pos.material_key();
            const EndgameBase<Value>* v = EndgameRegistry::find<Value>(keys[c]);
            const EndgameBase<ScaleFactor>* s = EndgameRegistry::find<ScaleFactor>(keys[c]);
            // These two assertions leave the lambda on failure, so the pointer chosen below is not
            // null when it is dereferenced.
            ASSERT_EQ(v != nullptr, is_value);
            ASSERT_EQ(s != nullptr, !is_value);
            EXPECT_EQ(is_value ? v->strong_side : s->strong_side, c);
        }
        // Equal keys would make both colours share one entry, and one side would get the other's
        // evaluator.
        EXPECT_NE(keys[White], keys[Black]);
    };
    for (auto code : value_codes)
        check(code, true);
    for (auto code : scaling_codes)
        check(code, false);

    // Material without a specialised evaluator must give null in both types; the full starting set
    // stands for that case.
    Position start;
    PlyState st;
    start.set_from_fen(std::string(StartFen), false, &st, nullptr);
    EXPECT_EQ(EndgameRegistry::find<Value>(start.material_key()), nullptr);
    EXPECT_EQ(EndgameRegistry::find<ScaleFactor>(start.material_key()), nullptr);
}

}  // namespace
}  // namespace Varnok
