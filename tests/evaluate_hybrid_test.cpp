// The choice between the classical evaluation and the network, the scaling of
// network values, the Chess960 cornered-bishop correction, damping and clamp.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "evaluate.h"
#include "material.h"
#include "nnue/network.h"
#include "pawns.h"
#include "position.h"
#include "support/board.h"
#include "support/eval_caches.h"
#include "support/networks.h"
#include "thread.h"

namespace Varnok {
namespace {

using Test::Board;
using Test::eval_caches;

// Loads a network whose value is the constant k in every position, switches
// the network on (without a side-to-move bonus) and restores both afterwards.
class HybridEvaluation : public ::testing::Test {
protected:
    static constexpr Value NetworkConstant = 300;

    void SetUp() override { use_constant_network(NetworkConstant); }
    // Both settings are globals that outlive the test, so they are reset for whatever runs next in
    // the same process.
    void TearDown() override {
        Eval::network_enabled = false;
        Eval::tempo_bonus = 0;
    }

    static void use_constant_network(Value k) {
        Eval::NNUE::NetworkParameters p;
        // Sixteen units of bias make one unit of value: 300 needs 4800. The largest constant used
        // below, 134000000, needs 2144000000, which still fits in 32 bits.
        p.output_bias = 16 * k;
        // A failed load is a fatal failure; when it happens during SetUp, the framework skips the
        // test body.
        ASSERT_TRUE(Varnok::Test::load_test_network(p));
        Eval::network_enabled = true;
        // With no bonus the expected value is the scaled constant alone; the test of the bonus
        // sets it again itself.
        Eval::tempo_bonus = 0;
    }

    // What scaled_network_value must give for the constant network.
    static Value scaled_constant(const Position& pos, Value k) {
        // The cap limits the deduction to 4 * 100 = 400, so the scale does not fall below 580 -
        // 400 = 180 however high the counter runs.
        const int r50 = std::min(pos.halfmove_clock(), 100);
        // For a pawn count of 16 the pawns contribute 504 * 16 / 32 = 252; at a halfmove clock of
        // 2 the last term takes off 8.
        const int scale = (504 * pos.count<Pawn>() + pos.piece_material()) / 32 + 580 - 4 * r50;
        // The product is formed before the division to keep precision, and it has to fit the type.
        // This helper is therefore meant for moderate constants such as 300; the huge ones below
        // have their results written out.
        return k * scale / 1024;
    }

    // The reference for the classical path: it applies the same damping and clamp as the full
    // evaluation but leaves out the choice between the two evaluators.
    static Value classical(const Position& pos) {
        return Eval::damp_and_clamp(Eval::classical_value(pos, eval_caches()), pos.halfmove_clock());
    }
};

// Balanced material, small piece-square imbalance: evaluated by the network
// unless the node counter samples it for the classical evaluation.
const std::string Balanced = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";

TEST_F(HybridEvaluation, WithTheNetworkOffEveryValueIsClassical) {
    // The network stays loaded and only the switch is cleared, so the switch alone must decide.
    Eval::network_enabled = false;
    for (const char* fen : {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
                            "4k3/8/8/8/8/8/PPPPPPPP/4K3 b - - 70 80", "8/8/4k3/8/8/2QK4/8/8 w - - 3 60"}) {
        Board b(fen);
        EXPECT_EQ(Eval::evaluate_position(b.pos, eval_caches()), classical(b.pos)) << fen;
    }
}

TEST_F(HybridEvaluation, ChoiceByMaterialAndPieceSquareBalance) {
    struct Case {
        const char* what;
        const char* fen;
        bool network;
    };
    // Most rows are settled by material and imbalance before any classical value matters. The row
    // with the extra knight is the exception: it starts out classical, but the small result sends
    // it back to the network.
    const Case cases[] = {
        {"balanced middlegame", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", true},
        {"balanced, black to move", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 3", true},
        {"one bishop the only piece, many pawns", "4k3/pppp4/8/8/8/8/PPPPPP2/2B1K3 w - - 0 1", false},
        {"one bishop the only piece, black to move", "4k3/ppppp3/8/8/8/8/PPPPP3/4K1b1 b - - 0 1", false},
        {"little material, one pawn", "4k3/8/8/8/8/8/P7/R3K1r1 w - - 0 1", false},
        {"little material, no pawns", "4k3/8/8/8/8/8/8/R3K1n1 w - - 0 1", false},
        {"a knight up, classical value small: the network after all", "4k3/8/8/8/8/8/8/RN2K1r1 w - - 0 1", true},
        {"queen up: large imbalance", "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        // The choice cannot be observed directly, so it is inferred from the value. Both
        // alternatives go through the same damping and clamp, and differ only in where the raw
        // value comes from.
        const Value expected =
            c.network ? Eval::damp_and_clamp(scaled_constant(b.pos, NetworkConstant), b.pos.halfmove_clock())
                      : classical(b.pos);
        EXPECT_EQ(Eval::evaluate_position(b.pos, eval_caches()), expected) << c.what;
    }
}

TEST_F(HybridEvaluation, DampingAndClampApplyToNetworkValues) {
    struct Case {
        const char* fen;
        Value k;
        Value expected;
    };
    // A clock of 100 damps the value to 0, and 120 must also give 0 instead of changing the sign.
    // The other rows end at the limit of 31507 on either side; at clock 99 little is left after
    // damping, but with such a constant it is still beyond the limit.
    const Case cases[] = {
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 100 3", NetworkConstant, 0},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 120 3", NetworkConstant, 0},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 60000, 31507},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 3", -60000, -31507},
        // Scaling and damping such a value must not overflow 32 bits.
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 134000000, 31507},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 99 3", -134000000, -31507},
    };
    for (const Case& c : cases) {
        // The network is replaced before the board is built, so the board cannot carry anything
        // computed with the previous row's network.
        use_constant_network(c.k);
        Board b(c.fen);
        EXPECT_EQ(Eval::evaluate_position(b.pos, eval_caches()), c.expected) << c.fen;
    }
    // Half way through the fifty moves, half the value (before the clamp).
    use_constant_network(NetworkConstant);
    Board half("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 50 3");
    // The helper already includes the clock's effect on the scale, so the division by 2 stands for
    // the damping alone.
    EXPECT_EQ(Eval::evaluate_position(half.pos, eval_caches()), scaled_constant(half.pos, NetworkConstant) / 2);
}

TEST_F(HybridEvaluation, NetworkScaleFollowsMaterialAndACappedFiftyMoveCounter) {
    // The values surround the cap: 99 lies just below it, while 100, 146 and 200 must all give the
    // same result.
    for (int r50 : {0, 1, 50, 99, 100, 146, 200}) {
        Board b("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - " + std::to_string(r50) + " 3");
        EXPECT_EQ(Eval::scaled_network_value(b.pos), scaled_constant(b.pos, NetworkConstant)) << r50;
        EXPECT_GT(Eval::scaled_network_value(b.pos), 0) << r50;
    }
    Eval::tempo_bonus = 22;
    Board b(Balanced);
    // The bonus is added after scaling, so it arrives as the full 22 whatever the material.
    EXPECT_EQ(Eval::scaled_network_value(b.pos), 22 + scaled_constant(b.pos, NetworkConstant));
}

TEST_F(HybridEvaluation, CorneredBishopCorrectionInChess960) {
    struct Case {
        const char* fen;
        Value correction;  // side to move's view
    };
    // A bishop in its own side's corner behind its own pawn costs that side 150, or 200 when a
    // piece of either colour stands in front of the pawn, as on b3. Black to move turns the sign.
    // In the fifth row both sides suffer equally and the sum is 0. In the seventh the white bishop
    // is free because b2 is empty, so only Black pays and White sees 150.
    const Case cases[] = {
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/B3K1R1 w - - 0 1", -150},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/B3K1R1 b - - 0 1", 150},
        {"1r2k1r1/pppppppp/8/8/8/1N6/PPPPPPPP/B3K1R1 w - - 0 1", -200},
        {"1r2k1r1/pppppppp/8/8/8/1n6/PPPPPPPP/B3K1R1 b - - 0 1", 200},
        {"1r2k1rb/pppppppp/8/8/8/8/PPPPPPPP/1R2K1RB w - - 0 1", 0},
        {"1r2k1rb/pppppppp/6N1/8/8/8/PPPPPPPP/1R2K1R1 w - - 0 1", 200},
        {"b3k1r1/pppppppp/8/8/8/8/P1PPPPPP/B3K1R1 w - - 0 1", 150},  // white pawn gone from b2
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/b3K1R1 w - - 0 1", 0},   // a black bishop on a1
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w - - 0 1", 0},
    };
    for (const Case& c : cases) {
        // The same FEN is set up under both rule sets: the correction must appear in Chess960 and
        // must stay out of standard chess.
        Board chess960(c.fen, true), standard(c.fen, false);
        EXPECT_EQ(Eval::cornered_bishop_correction(chess960.pos), c.correction) << c.fen;
        // The correction is added in full after the scaling, not scaled along with the network
        // value.
        EXPECT_EQ(Eval::scaled_network_value(chess960.pos),
                  scaled_constant(chess960.pos, NetworkConstant) + c.correction)
            << c.fen;
        EXPECT_EQ(Eval::scaled_network_value(standard.pos), scaled_constant(standard.pos, NetworkConstant)) << c.fen;
    }
}

TEST_F(HybridEvaluation, NodeCounterSamplesSmallImbalancesForTheClassicalEvaluation) {
    // Black is a pawn down: the imbalance is at least 32 but not large.
    auto owner = std::make_unique<Thread>(0);
    // The board gets the thread whose node counter the evaluation reads. The thread is created
    // first, so it is still there when the board is destroyed.
    Board b("rnbqkbnr/ppppppp1/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, owner.get());
    const Value network = Eval::damp_and_clamp(scaled_constant(b.pos, NetworkConstant), 0);
    const Value classical_value = classical(b.pos);
    // If both values were equal, the loop below could not tell which evaluation had been used.
    ASSERT_NE(network, classical_value);
    struct Case {
        std::uint64_t nodes;
        bool classical;
    };
    // The rows fit a test of bits 0, 1 and 3 of the counter. 0, 4, 16 and 0xF4 have all three
    // clear and take the classical value, while 1, 2 and 8 set one of them and take the network.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{4, true}, Case{8, false}, Case{16, true}, Case{2, false},
                          Case{0xF4, true}}) {
        owner->node_count = c.nodes;
        EXPECT_EQ(Eval::evaluate_position(b.pos, eval_caches()), c.classical ? classical_value : network) << c.nodes;
    }
}

TEST_F(HybridEvaluation, EvalTraceShowsTheUnscaledNetworkValueFromWhitesView) {
    // The trace prints pawns, so two endgame pawn values show as exactly 2.00; any material
    // scaling would change the figure.
    use_constant_network(2 * PawnValueEg);
    // The network says +2 pawns for the side to move whichever side that is.
    struct Case {
        const char* side;
        const char* white_view;
    };
    for (const Case& c : {Case{"w", "2.00"}, Case{"b", "-2.00"}}) {
        // Only the placement field of the balanced position is kept, and the side to move is put
        // in anew. The network's view follows the mover, so the same output has to be printed as
        // -2.00 when Black moves.
        Board b(Balanced.substr(0, Balanced.find(' ')) + " " + c.side + " KQkq - 0 3");
        const std::string text = Eval::explain_position(b.pos, eval_caches());
        EXPECT_NE(text.find("\nNNUE evaluation:      " + std::string(c.white_view) + " (white side)\n"),
                  std::string::npos)
            << text;
    }
    Eval::network_enabled = false;
    Board b(Balanced);
    // With the network off the line must be left out altogether, not printed with some default
    // value.
    EXPECT_EQ(Eval::explain_position(b.pos, eval_caches()).find("NNUE evaluation"), std::string::npos);
}

}  // namespace
}  // namespace Varnok
