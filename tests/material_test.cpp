/*
 * Checks what probing a material table yields for a position: imbalance, phase, endgame evaluator,
 * scaling functions and default factors. Literal case tables give the expected entry for one
 * colouring, and flipping the position's colours must give the mirrored entry from the same table.
 * The two closing tests run over a larger pool, made of the case positions, an openings file and
 * random games, and compare entries with each other instead of with literals. A probe returns a
 * pointer into the table, so a later probe may change what an earlier pointer shows.
 */
#include "material.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "endgame.h"
#include "position.h"
#include "support/random_games.h"
#include "support/test_data.h"

namespace Varnok {
namespace {

// The position is set up with the address of the state next to it, so the two are kept in one
// object and live equally long.
struct Board {
    PlyState state;
    Position pos;
    explicit Board(std::string_view fen) { pos.set_from_fen(std::string(fen), false, &state, nullptr); }
};

// ---------------------------------------------------------------- imbalance and phase

struct ImbalanceCase {
    std::string_view what;
    std::string_view fen;
    TaperedScore imbalance;  // White minus Black
    // Runs from 0 to 128 in these cases. It has no sign, so it must stay the same when the colours
    // are flipped.
    int phase;
};

// The values are White's, so the case lacking a white knight is negative. The start position is
// its own mirror, and its zero equals its negation.
const ImbalanceCase ImbalanceCases[] = {
    {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", ZeroScore, 128},
    {"White lacks a knight; material above the middlegame limit",
     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR w KQkq - 0 1", pack_score(-189, -150), 128},
    {"bishop pair against bishop and knight", "4k3/4p3/2bn4/8/8/2BB4/4P3/4K3 w - - 0 1", pack_score(84, 85), 0},
    {"two bishops against two knights", "4k3/8/2nn4/8/8/2BB4/8/4K3 w - - 0 1", pack_score(110, 107), 0},
    {"queen against two rooks", "r3k2r/pppp4/8/8/8/8/PPPP4/3QK3 w - - 0 1", pack_score(129, 118), 13},
    {"queen and rook each, one pawn more", "3qk2r/pp6/8/8/8/8/PPP5/3QK2R w - - 0 1", pack_score(6, 1), 41},
    {"a lone king: the mating evaluator takes over, phase is still set", "4k3/8/8/8/8/8/8/QQQ1K3 w - - 0 1", ZeroScore,
     41},
};

TEST(MaterialImbalance, HandComputedValuesAndTheirMirror) {
    MaterialTable table;
    for (const ImbalanceCase& c : ImbalanceCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.fen));
        Board b(c.fen);
        const MaterialInfo* e = probe_material(b.pos, table);
        // The score packs two values into one number, so a failure prints both halves separately.
        EXPECT_EQ(e->imbalance(), c.imbalance) << mg_part(e->imbalance()) << "," << eg_part(e->imbalance());
        EXPECT_EQ(e->phase(), c.phase);
        // The flip changes the position in place. The entry found before describes the old
        // colouring, hence the second probe.
        b.pos.flip_colours();
        e = probe_material(b.pos, table);
        EXPECT_EQ(e->imbalance(), -c.imbalance);
        EXPECT_EQ(e->phase(), c.phase);
    }
}

// ---------------------------------------------------------------- endgame functions and factors

// Which evaluator an entry should carry, relative to the side named in the case.
enum class Fn { None, Registry, LoneKing, BishopPawns, QueenRookPawns, PawnsOnly, PawnPawn };

// The colours in a case hold for the position as written. expect_selection translates them when
// the board has been flipped, so a case is written once and checked for both colourings.
struct SelectionCase {
    std::string_view what;
    std::string_view fen;
    Fn value;
    // Has no effect when value is None: the expected pointer is then null and no strong side is
    // compared.
    Color value_strong;
    // Indexed by colour, White first, as is factor below.
    Fn scaling[ColorCount];
    // 64 is the normal factor and 0 a draw. Two knights against a knight has {4, 0}: 4 for White's
    // two knights, 0 for Black's single one.
    int factor[ColorCount];
};

// The cases mix positions that have a function with positions where the default factor alone
// decides. A function and a low factor can meet in one entry: queen against rook, knight and pawn
// expects QueenRookPawns together with 14 for White.
const SelectionCase SelectionCases[] = {
    {"bare bishop: a draw", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", Fn::None, White, {Fn::None, Fn::None}, {0, 0}},
    {"bare knight", "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", Fn::None, White, {Fn::None, Fn::None}, {0, 0}},
    {"two knights against a knight",
     "4k3/8/8/8/8/2n5/8/1NN1K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::None, Fn::None},
     {4, 0}},
    {"rook and knight against rook",
     "4k3/8/8/8/8/8/r7/1RN1K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::None, Fn::None},
     {14, 14}},
    {"rook against bishop is in the value registry",
     "4k3/8/8/8/8/8/b7/R3K3 w - - 0 1",
     Fn::Registry,
     White,
     {Fn::None, Fn::None},
     {64, 64}},
    {"bishop and knight: the registry comes before the lone-king rule",
     "4k3/8/8/8/8/8/8/1BN1K3 w - - 0 1",
     Fn::Registry,
     White,
     {Fn::None, Fn::None},
     {64, 64}},
    {"exactly a rook's worth mates a lone king",
     "4k3/8/8/8/8/8/8/R3K3 w - - 0 1",
     Fn::LoneKing,
     White,
     {Fn::None, Fn::None},
     {64, 64}},
    {"Black mates the lone white king",
     "4k3/q7/8/8/8/8/8/4K3 w - - 0 1",
     Fn::LoneKing,
     Black,
     {Fn::None, Fn::None},
     {64, 64}},
    {"king and pawn against king is in the value registry",
     "4k3/8/8/8/8/8/P7/4K3 w - - 0 1",
     Fn::Registry,
     White,
     {Fn::None, Fn::None},
     {64, 64}},
    {"bishop and pawn against king",
     "4k3/8/8/8/8/P7/8/2B1K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::BishopPawns, Fn::None},
     {64, 0}},
    {"bishop and pawn against pawn",
     "4k3/p7/8/8/8/P7/8/2B1K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::BishopPawns, Fn::None},
     {64, 64}},
    {"registered scaling function: factors stay normal",
     "4k3/8/8/8/8/n7/P7/2B1K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::Registry, Fn::None},
     {64, 64}},
    {"queen against rook and pawn",
     "r3k3/p7/8/8/8/8/8/3QK3 w - - 0 1",
     Fn::None,
     White,
     {Fn::QueenRookPawns, Fn::None},
     {64, 64}},
    {"queen against rook, knight and pawn: a low default factor too",
     "rn2k3/p7/8/8/8/8/8/3QK3 w - - 0 1",
     Fn::None,
     White,
     {Fn::QueenRookPawns, Fn::None},
     {14, 64}},
    {"pawns against a lone king",
     "4k3/8/8/8/8/8/PP6/4K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::PawnsOnly, Fn::None},
     {64, 0}},
    {"one pawn each: both sides get a function",
     "4k3/p7/8/8/8/8/P7/4K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::PawnPawn, Fn::PawnPawn},
     {64, 64}},
    {"two pawns against one: no function",
     "4k3/p7/8/8/8/8/PP6/4K3 w - - 0 1",
     Fn::None,
     White,
     {Fn::None, Fn::None},
     {64, 64}},
};

// Resolves the expected evaluator for the side `strong` of the set-up position.
template<typename T>
const EndgameBase<T>* expected_function(Fn fn, Color strong, const Position& pos) {
    // The expected result is the address of one particular object, so the callers compare identity
    // and not merely the kind of function.
    const GenericEndgames& g = generic_endgames();
    // The lookup uses the key of the position as it stands now and ignores strong. The position
    // must therefore already be flipped when the flipped entry is checked.
    if (fn == Fn::Registry)
        return EndgameRegistry::find<T>(pos.material_key());
    // The two instantiations return different pointer types. With if constexpr the branch for the
    // other type is discarded, so its return statements need not convert.
    if constexpr (std::is_same_v<T, Value>) {
        if (fn == Fn::LoneKing)
            return &g.lone_king_mate[strong];
    } else {
        switch (fn) {
        case Fn::BishopPawns: return &g.bishop_pawns_vs_king[strong];
        case Fn::QueenRookPawns: return &g.queen_vs_rook_pawns[strong];
        case Fn::PawnsOnly: return &g.pawns_vs_king[strong];
        case Fn::PawnPawn: return &g.pawn_vs_pawn[strong];
        default: break;
        }
    }
    // Reached for None and for a kind that does not belong to T. Null means that the entry should
    // carry no function.
    return nullptr;
}

void expect_selection(const MaterialInfo& e, const Position& pos, const SelectionCase& c, bool flipped) {
    // Maps a colour of the case to the colour on the board: after a flip, White's expectation is
    // looked up under Black.
    const auto side = [&](Color s) { return flipped ? ~s : s; };
    const EndgameBase<Value>* value = expected_function<Value>(c.value, side(c.value_strong), pos);
    EXPECT_EQ(e.evaluation, value);
    EXPECT_EQ(e.has_value_evaluator(), value != nullptr);
    if (value) {
        // Needed above all for registry evaluators, where the expected pointer was found by key
        // and says nothing yet about the side it plays for.
        EXPECT_EQ(value->strong_side, side(c.value_strong));
    }
    for (Color s : {White, Black}) {
        const EndgameBase<ScaleFactor>* sf = expected_function<ScaleFactor>(c.scaling[s], side(s), pos);
        EXPECT_EQ(e.scaling[side(s)], sf) << "scaling function for side " << int(s);
        if (sf) {
            EXPECT_EQ(sf->strong_side, side(s));
        }
        // Factors are compared even when a scaling function is expected, since both are stored in
        // the entry.
        EXPECT_EQ(int(e.factor[side(s)]), c.factor[s]) << "factor for side " << int(s);
    }
    // A value evaluator, or a registered scaling function, goes with a zero imbalance. Testing
    // White's slot is enough because no case expects a registered scaling function for Black, and
    // c is indexed by the case's colours even after a flip.
    if (c.value != Fn::None || c.scaling[White] == Fn::Registry) {
        EXPECT_EQ(e.imbalance(), ZeroScore);
    }
}

TEST(MaterialEndgames, FunctionsAndDefaultFactorsFollowTheMaterial) {
    MaterialTable table;
    for (const SelectionCase& c : SelectionCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.fen));
        Board b(c.fen);
        // The entry is read within the same statement that probes it, before the next probe can
        // reuse its slot.
        expect_selection(*probe_material(b.pos, table), b.pos, c, false);
        b.pos.flip_colours();
        expect_selection(*probe_material(b.pos, table), b.pos, c, true);
    }
}

// A scaling function is asked first, and the stored factor counts when there is no function or it
// has no opinion. With a rook pawn and the wrong bishop, the king on a8 gives 0, while the king on
// h8 leaves the normal 64.
TEST(MaterialEndgames, ScaleFactorPrefersTheFunctionsVerdict) {
    struct ScaleCase {
        std::string_view what;
        std::string_view fen;
        // The side whose factor is requested, which need not be the stronger one: the last case
        // asks for Black.
        Color strong;
        int scale;
    };
    const ScaleCase cases[] = {
        {"rook pawn with the wrong bishop, defender in the corner", "k7/8/8/8/8/P7/8/2B1K3 w - - 0 1", White, 0},
        {"same with the defender far away: no opinion, normal factor", "7k/8/8/8/8/P7/8/2B1K3 w - - 0 1", White, 64},
        {"no opinion falls back to a low default factor", "rn2k3/p7/8/8/8/8/8/3QK3 w - - 0 1", White, 14},
        {"no function: the default factor", "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", White, 0},
        {"the weak side of a bishop ending: its own factor", "4k3/8/8/8/8/P7/8/2B1K3 w - - 0 1", Black, 0},
    };
    MaterialTable table;
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.fen));
        Board b(c.fen);
        EXPECT_EQ(int(probe_material(b.pos, table)->scale_factor(b.pos, c.strong)), c.scale);
        b.pos.flip_colours();
        EXPECT_EQ(int(probe_material(b.pos, table)->scale_factor(b.pos, ~c.strong)), c.scale);
    }
}

// ---------------------------------------------------------------- whole-board checks

std::vector<std::string> test_fens() {
    std::vector<std::string> fens;
    for (const ImbalanceCase& c : ImbalanceCases)
        fens.emplace_back(c.fen);
    for (const SelectionCase& c : SelectionCases)
        fens.emplace_back(c.fen);
    // Each non-empty line is used whole as a position.
    std::ifstream in(test_data_path("openings.epd"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            fens.push_back(line);
    // Random games reach material configurations no suite has: promoted
    // pieces, bare kings, lopsided endings.
    for (std::string& fen : Test::random_game_fens(40, 300, 3, 20261220))
        fens.push_back(std::move(fen));
    return fens;
}

TEST(MaterialTableSuite, ColourFlipGivesTheMirroredEntry) {
    MaterialTable table;
    for (const std::string& fen : test_fens()) {
        SCOPED_TRACE(fen);
        Board b(fen);
        // Copied by value because the second probe works on the same table and could overwrite the
        // slot. The pointer f needs no copy, as no probe follows it.
        const MaterialInfo e = *probe_material(b.pos, table);
        b.pos.flip_colours();
        const MaterialInfo* f = probe_material(b.pos, table);
        EXPECT_EQ(e.imbalance(), -f->imbalance());
        EXPECT_EQ(e.phase(), f->phase());
        EXPECT_EQ(e.has_value_evaluator(), f->has_value_evaluator());
        // Guards the dereference. If just one of the two is null, the comparison above has already
        // reported it.
        if (e.evaluation && f->evaluation) {
            EXPECT_EQ(e.evaluation->strong_side, ~f->evaluation->strong_side);
        }
        for (Color c : {White, Black}) {
            EXPECT_EQ(e.factor[c], f->factor[~c]);
            // Only presence can be compared, because the mirrored function is a different object
            // for the other colour.
            EXPECT_EQ(e.scaling[c] == nullptr, f->scaling[~c] == nullptr);
        }
        // Ends the test at the first bad position, so that one error does not repeat through the
        // whole pool.
        if (HasFailure())
            return;
    }
}

TEST(MaterialTableSuite, WarmEntriesEqualColdOnes) {
    // Every configuration is probed twice with all the others in between, so
    // entries are hit and slots are overwritten by colliding keys.
    const std::vector<std::string> fens = test_fens();
    // The warm table keeps its entries through both passes, while the cold one has the slot in
    // question cleared before each probe.
    MaterialTable warm, cold;
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& fen : fens) {
            SCOPED_TRACE(fen);
            Board b(fen);
            const MaterialInfo* w = probe_material(b.pos, warm);
            MaterialInfo* slot = cold[b.pos.material_key()];
            // Wiping the slot removes the stored key and results, so nothing from an earlier probe
            // is left to be reused. The cast marks the raw write over a class object as intended.
            std::memset(static_cast<void*>(slot), 0, sizeof(MaterialInfo));
            const MaterialInfo* c = probe_material(b.pos, cold);
            EXPECT_EQ(w->key, c->key);
            // Both tables refer to the same shared evaluator objects, so the pointers themselves
            // must match.
            EXPECT_EQ(w->evaluation, c->evaluation);
            EXPECT_EQ(w->imbalance(), c->imbalance());
            EXPECT_EQ(w->phase(), c->phase());
            for (Color s : {White, Black}) {
                EXPECT_EQ(w->scaling[s], c->scaling[s]);
                EXPECT_EQ(w->factor[s], c->factor[s]);
            }
            if (HasFailure())
                return;
        }
}

}  // namespace
}  // namespace Varnok
