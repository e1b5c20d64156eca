#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bitboard.h"
#include "evaluate.h"
#include "movegen.h"
#include "nnue/accumulator.h"
#include "nnue/features.h"
#include "nnue/network.h"
#include "output.h"
#include "position.h"
#include "support/board.h"
#include "support/networks.h"
#include "support/random_games.h"

namespace Varnok {
namespace {

using namespace Eval::NNUE;

// ---------------------------------------------------------------- reference

// The network's value computed the plain way, in 32-bit integers that wrap,
// from the file-order parameters and the pieces on the board.
int reference_value(const NetworkParameters& p, const Position& pos) {
    // Own pawn, knight, bishop, rook, queen; the enemy's are 64 further on.
    static constexpr int OwnOffset[PieceTypeCount] = {0, 1, 129, 257, 385, 513, 0, 0};
    int inputs[2][256];
    for (Color view : {White, Black}) {
        const int flip = view == White ? 0 : 63;
        const int king = int(pos.king_square(view)) ^ flip;
        int sums[256];
        for (int i = 0; i < 256; ++i)
            sums[i] = p.input_biases[i];
        for (int s = 0; s < 64; ++s) {
            const Piece pc = pos.piece_on(Square(s));
            if (pc == NoPiece || type_of(pc) == King)
                continue;
            const int feature = 641 * king + OwnOffset[type_of(pc)] + 64 * (color_of(pc) != view) + (s ^ flip);
            for (int i = 0; i < 256; ++i)
                sums[i] += p.input_weights[std::size_t(feature) * 256 + i];
        }
        const int half = view == pos.side_to_move() ? 0 : 1;
        for (int i = 0; i < 256; ++i)
            inputs[half][i] = std::clamp(int(std::int16_t(sums[i])), 0, 127);  // the sums are 16-bit
    }
    const auto x = [&](int i) { return inputs[i / 256][i % 256]; };
    const auto activate = [](int h) {
        const int floor_div = h >= 0 ? h / 64 : -((-h + 63) / 64);
        return std::clamp(floor_div, 0, 127);
    };
    int a1[32], a2[32];
    for (int j = 0; j < 32; ++j) {
        std::uint32_t h = std::uint32_t(p.hidden1_biases[j]);
        for (int i = 0; i < 512; ++i)
            h += std::uint32_t(p.hidden1_weights[j * 512 + i] * x(i));
        a1[j] = activate(std::int32_t(h));
    }
    for (int j = 0; j < 32; ++j) {
        std::uint32_t h = std::uint32_t(p.hidden2_biases[j]);
        for (int i = 0; i < 32; ++i)
            h += std::uint32_t(p.hidden2_weights[j * 32 + i] * a1[i]);
        a2[j] = activate(std::int32_t(h));
    }
    std::uint32_t o = std::uint32_t(p.output_bias);
    for (int i = 0; i < 32; ++i)
        o += std::uint32_t(p.output_weights[i] * a2[i]);
    return std::int32_t(o) / 16;
}

using Test::Board;
using Varnok::Test::random_with_heavy_weights;

const std::vector<std::string> FixedFens = {
    std::string(StartFen),
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 2 3",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQk/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQK w - - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1",
};

// A network whose input layer passes every clipped input as 127 (biases 127,
// weights 0), so the hidden layers alone decide the value.
NetworkParameters flat_network() {
    NetworkParameters p;
    std::fill(p.input_biases.begin(), p.input_biases.end(), std::int16_t(127));
    return p;
}

// Hidden output 0 of the first layer passed through unchanged to the value:
// the value is a1[0] = clamp(h1[0] >> 6, 0, 127).
NetworkParameters pass_through(NetworkParameters p) {
    p.hidden2_weights[0] = 64;
    p.output_weights[0] = 16;
    return p;
}

NetworkParameters with_first_bias(std::int32_t b) {
    NetworkParameters p = pass_through(NetworkParameters{});
    p.hidden1_biases[0] = b;
    return p;
}

// Output 0 of the first layer with the eight weights of one 16-bit group
// (inputs 0, 1, 4, 5, 8, 9, 12, 13) set as given, all inputs 127, and the
// bias chosen so that the true sum gives a1[0] = 50.
NetworkParameters heavy_group(std::vector<int> weights) {
    NetworkParameters p = pass_through(flat_network());
    static constexpr int Inputs[8] = {0, 1, 4, 5, 8, 9, 12, 13};
    int sum = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        p.hidden1_weights[Inputs[k]] = std::int8_t(weights[k]);
        sum += 127 * weights[k];
    }
    p.hidden1_biases[0] = 64 * 50 - sum;
    return p;
}

// A hand-set network and the value it must give in every fixed position, in
// the engine and in the reference computation.
struct ValueCase {
    const char* name;
    std::function<NetworkParameters()> make;
    int expected;
};

void expect_values(std::span<const ValueCase> cases) {
    for (const ValueCase& c : cases) {
        const NetworkParameters p = c.make();
        ASSERT_TRUE(Varnok::Test::load_test_network(p)) << c.name;
        for (const std::string& fen : FixedFens) {
            Board b(fen);
            EXPECT_EQ(network_value(b.pos), c.expected) << c.name << " in " << fen;
            EXPECT_EQ(reference_value(p, b.pos), c.expected) << c.name << " (reference) in " << fen;
        }
    }
}

TEST(NetworkValue, HandSetNetworksGiveTheirKnownValues) {
    const ValueCase cases[] = {
        {"all zero, b3 = -17",
         [] {
             NetworkParameters p;
             p.output_bias = -17;
             return p;
         },
         -1},
        {"all zero, b3 = -16",
         [] {
             NetworkParameters p;
             p.output_bias = -16;
             return p;
         },
         -1},
        {"all zero, b3 = -15",
         [] {
             NetworkParameters p;
             p.output_bias = -15;
             return p;
         },
         0},
        {"all zero, b3 = 33",
         [] {
             NetworkParameters p;
             p.output_bias = 33;
             return p;
         },
         2},
        {"h1 = -1", [] { return with_first_bias(-1); }, 0},
        {"h1 = -64", [] { return with_first_bias(-64); }, 0},
        {"h1 = 63", [] { return with_first_bias(63); }, 0},
        {"h1 = 64", [] { return with_first_bias(64); }, 1},
        {"h1 = 8191", [] { return with_first_bias(8191); }, 127},
        {"h1 = 8192", [] { return with_first_bias(8192); }, 127},
        {"h1 = 1 << 20", [] { return with_first_bias(1 << 20); }, 127},
        {"positive group weights sum to 259",
         [] {
             return heavy_group({127, 127, 5});
         },
         50},
        {"negative group weights sum to -259",
         [] {
             return heavy_group({-128, -128, -3});
         },
         50},
        {"group of eight maximal weights",
         [] {
             return heavy_group({127, 127, 127, 127, 127, 127, 127, 127});
         },
         50},
        {"group of eight minimal weights",
         [] {
             return heavy_group({-128, -128, -128, -128, -128, -128, -128, -128});
         },
         50},
        {"mixed signs within the limit",
         [] {
             return heavy_group({127, -128, 127, -128, 4, -2});
         },
         50},
    };
    expect_values(cases);
}

TEST(NetworkValue, SumsBeyondTheInt32RangeWrapInBothBuilds) {
    // A damaged file may still load with any bias. Its sums wrap as the vector
    // instructions' do (a signed overflow would be undefined), set-aside
    // weights included, so that both builds give the same value.
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    const ValueCase cases[] = {
        {"output sum past the largest",
         [] {
             NetworkParameters p;
             std::fill(p.hidden2_biases.begin(), p.hidden2_biases.end(), 127 * 64);  // every a2 = 127
             std::fill(p.output_weights.begin(), p.output_weights.end(), std::int8_t(1));
             p.output_bias = Max;  // + 32 x 127
             return p;
         },
         (Min + 32 * 127 - 1) / 16},
        {"first layer sum past the largest",
         [] {
             NetworkParameters p = pass_through(flat_network());
             std::fill(p.hidden1_weights.begin(), p.hidden1_weights.begin() + 512, std::int8_t(1));
             p.hidden1_biases[0] = Max;  // + 512 x 127: negative, a1[0] = 0
             return p;
         },
         0},
        {"second layer sum past the smallest",
         [] {
             NetworkParameters p;
             std::fill(p.hidden1_biases.begin(), p.hidden1_biases.end(), 127 * 64);  // every a1 = 127
             std::fill(p.hidden2_weights.begin(), p.hidden2_weights.begin() + 32, std::int8_t(-1));
             p.hidden2_biases[0] = Min;  // - 32 x 127: positive, a2[0] = 127
             p.output_weights[0] = 16;
             return p;
         },
         127},
        {"set-aside weights past the largest",
         [] {
             NetworkParameters p = heavy_group({127, 127, 127, 127, 127, 127, 127, 127});
             p.hidden1_biases[0] = Max - 127 * 127;  // the sum passes the limit whatever the order
             return p;
         },
         0},
    };
    expect_values(cases);
}

TEST(NetworkValue, HeavyGroupsAreSetAsideOnlyBeyondTheLimit) {
    struct Case {
        std::vector<int> weights;
        int set_aside;
    };
    const Case cases[] = {
        {{127, 127, 4}, 0},  // 258: the limit itself
        {{127, 127, 5}, 1},  // 259: the largest goes
        {{5, 127, 127}, 1},
        {{-128, -128, -3}, 1},
        {{127, -128, 127, -128, 4, -2}, 0},
        {{127, 127, 127, 127, 127, 127, 127, 127}, 6},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Varnok::Test::load_test_network(heavy_group(c.weights)));
        EXPECT_EQ(hidden_parameters->first.set_aside_count, c.set_aside) << ::testing::PrintToString(c.weights);
    }
}

TEST(NetworkValue, SeededRandomNetworksMatchTheReference) {
    std::vector<std::string> fens = FixedFens;
    for (const std::string& fen : Varnok::Test::random_game_fens(6, 120, 7, 3))
        fens.push_back(fen);
    const NetworkParameters networks[] = {random_network(1), random_network(2), random_with_heavy_weights(3),
                                          random_with_heavy_weights(4)};
    for (const NetworkParameters& p : networks) {
        ASSERT_TRUE(Varnok::Test::load_test_network(p));
        for (const std::string& fen : fens) {
            Board b(fen);
            ASSERT_EQ(network_value(b.pos), reference_value(p, b.pos)) << fen;
        }
    }
}

TEST(NetworkValue, SideToMoveDecidesWhichHalfComesFirst) {
    const NetworkParameters p = random_with_heavy_weights(8);
    ASSERT_TRUE(Varnok::Test::load_test_network(p));
    int differing = 0;
    for (const char* placement : {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R",
                                  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8", "4k3/8/8/8/8/8/3P4/4K3"}) {
        for (const char* side : {" w - - 0 1", " b - - 0 1"}) {
            Board b(std::string(placement) + side);
            EXPECT_EQ(network_value(b.pos), reference_value(p, b.pos)) << placement << side;
        }
        Board white(std::string(placement) + " w - - 0 1"), black(std::string(placement) + " b - - 0 1");
        differing += network_value(white.pos) != network_value(black.pos);
    }
    EXPECT_GT(differing, 0);
}

TEST(NetworkFeatures, HalfKpIndexRotatesTheBoardForBlack) {
    struct Case {
        Color view;
        Square king;
        Piece pc;
        Square sq;
        int index;
    };
    const Case cases[] = {
        {Black, E8, BlackPawn, D7, 641 * 3 + 1 + 12},
        {White, E1, WhitePawn, D2, 641 * 4 + 1 + 11},
        {White, A1, BlackQueen, H8, 577 + 63},
        {Black, A1, WhiteQueen, H8, 641 * 63 + 577},
        {White, H8, WhiteKnight, A1, 641 * 63 + 129},
        {Black, H8, BlackRook, A1, 385 + 63},
        {White, C3, BlackBishop, C4, 641 * 18 + 321 + 26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(half_kp_index(c.view, c.king, c.pc, c.sq), c.index) << c.index;
    EXPECT_EQ(feature_piece_offset(White, WhiteKing), 0);
    EXPECT_EQ(feature_piece_offset(Black, BlackKing), 0);
}

// ---------------------------------------------------------------- incremental

struct GameCounts {
    int castlings = 0, en_passants = 0, promotions = 0, captures = 0, null_moves = 0, king_moves = 0;
};

// The current record's sums must equal a fresh set-up's refresh.
void expect_sums_equal_refresh(const Position& pos, bool chess960, const std::string& context) {
    const FeatureAccumulator& acc = pos.state()->accumulator;
    Board fresh(pos.to_fen(), chess960);
    refresh_accumulator(fresh.pos, White);
    refresh_accumulator(fresh.pos, Black);
    for (Color c : {White, Black}) {
        ASSERT_EQ(acc.state[c], AccumulatorComputed) << context;
        ASSERT_TRUE(std::equal(acc.sums[c], acc.sums[c] + 256, fresh.pos.state()->accumulator.sums[c]))
            << context << " perspective " << c;
    }
}

// Every earlier record of the game that an update left computed (a walk
// computes the records on its way, a refresh the ones behind it) must hold the
// sums of its own board: fens[i] is the board after records[i].
void expect_computed_records_equal_refresh(const Board& b, const std::vector<std::string>& fens, bool chess960) {
    for (std::size_t i = 0; i < fens.size(); ++i) {
        const FeatureAccumulator& acc = b.records[i].accumulator;
        Board fresh(fens[i], chess960);
        for (Color c : {White, Black}) {
            if (acc.state[c] != AccumulatorComputed)
                continue;
            refresh_accumulator(fresh.pos, c);
            ASSERT_TRUE(std::equal(acc.sums[c], acc.sums[c] + 256, fresh.pos.state()->accumulator.sums[c]))
                << fens[i] << " (record " << i << ") perspective " << c;
        }
    }
}

// Random games that prefer the moves with most to update (castling, en
// passant, promotions, captures) and play null moves now and then; only some
// plies are evaluated (in every other game only one in six), so that updates
// walk back over several records, give up for the walk's length or a king
// move and refresh, and every evaluated ply first evaluates a few siblings.
void play_checked_games(const std::vector<std::string>& starts, bool chess960, int games, int plies, std::uint64_t seed,
                        GameCounts& counts) {
    XorShiftRng rng(seed);
    for (int g = 0; g < games; ++g) {
        Board b(starts[g % starts.size()], chess960);
        std::vector<std::string> fens = {b.pos.to_fen()};
        for (int ply = 0; ply < plies; ++ply) {
            const LegalMoves moves(b.pos);
            if (!moves.size())
                break;
            const bool evaluate_now = g % 2 == 0 ? rng.next() % 3 != 0 : rng.next() % 6 == 0;
            if (evaluate_now) {
                for (int s = 0; s < 2; ++s) {
                    const Move m = moves.begin()[rng.next() % moves.size()].move;
                    PlyState rec;
                    b.pos.make_move(m, rec);
                    clip_accumulators(b.pos, std::array<std::uint8_t, 512>{}.data());
                    expect_sums_equal_refresh(b.pos, chess960, b.pos.to_fen() + " (sibling)");
                    b.pos.unmake_move(m);
                }
            }
            if (!b.pos.checkers() && rng.next() % 12 == 0) {
                b.records.emplace_back();
                b.pos.make_null_move(b.records.back());
                ++counts.null_moves;
            } else {
                std::vector<Move> special;
                for (const ScoredMove& sm : moves)
                    if (move_kind(sm.move) != NormalMove || b.pos.is_capture(sm.move))
                        special.push_back(sm.move);
                const Move m = !special.empty() && rng.next() % 4 != 0 ? special[rng.next() % special.size()]
                                                                       : moves.begin()[rng.next() % moves.size()].move;
                counts.castlings += move_kind(m) == CastlingMove;
                counts.en_passants += move_kind(m) == EnPassantMove;
                counts.promotions += move_kind(m) == PromotionMove;
                counts.captures += b.pos.is_capture(m);
                counts.king_moves += type_of(b.pos.moved_piece(m)) == King;
                b.records.emplace_back();
                b.pos.make_move(m, b.records.back());
            }
            fens.push_back(b.pos.to_fen());
            if (evaluate_now) {
                std::uint8_t inputs[512];
                clip_accumulators(b.pos, inputs);
                expect_sums_equal_refresh(b.pos, chess960, b.pos.to_fen());
                expect_computed_records_equal_refresh(b, fens, chess960);
            }
        }
    }
}

TEST(NetworkAccumulator, IncrementalSumsEqualARefreshInStandardGames) {
    // Large input weights make the 16-bit sums wrap around.
    ASSERT_TRUE(Varnok::Test::load_test_network(random_with_heavy_weights(21)));
    GameCounts counts;
    play_checked_games({std::string(StartFen), "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                        "4k3/1P6/8/2pP4/8/8/6p1/4K3 w - c6 0 1"},
                       false, 16, 120, 5, counts);
    // The games must have gone through every kind of change.
    EXPECT_GT(counts.castlings, 0);
    EXPECT_GT(counts.en_passants, 0);
    EXPECT_GT(counts.promotions, 0);
    EXPECT_GT(counts.null_moves, 0);
    EXPECT_GT(counts.king_moves, 0);
}

TEST(NetworkAccumulator, IncrementalSumsEqualARefreshInChess960Games) {
    ASSERT_TRUE(Varnok::Test::load_test_network(random_network(22)));
    GameCounts counts;
    play_checked_games({"rkqrbbnn/pppppppp/8/8/8/8/PPPPPPPP/RKQRBBNN w DAda - 0 1",
                        "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1",
                        "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
                        "r5kr/8/8/8/8/8/8/R5KR w HAha - 0 1"},
                       true, 12, 100, 6, counts);
    EXPECT_GT(counts.castlings, 0);
}

TEST(NetworkAccumulator, NetworkSwitchedOnMidGameSeesCorrectSums) {
    // Moves are recorded whatever "Use NNUE" says, so the first evaluation
    // after switching on may walk back over records made while it was off.
    const NetworkParameters p = random_network(23);
    ASSERT_TRUE(Varnok::Test::load_test_network(p));
    Board b{std::string(StartFen)};
    EXPECT_EQ(network_value(b.pos), reference_value(p, b.pos));
    Eval::network_enabled = false;
    for (const char* uci : {"e2e4", "d7d5", "e4d5", "g8f6"}) {
        Move m = NoMove;
        for (const ScoredMove& sm : LegalMoves(b.pos))
            if (format_square(move_origin(sm.move)) + format_square(move_destination(sm.move)) == uci)
                m = sm.move;
        ASSERT_NE(m, NoMove) << uci;
        b.records.emplace_back();
        b.pos.make_move(m, b.records.back());
    }
    Eval::network_enabled = true;
    EXPECT_EQ(network_value(b.pos), reference_value(p, b.pos));
    expect_sums_equal_refresh(b.pos, false, "after switching on");
    Eval::network_enabled = false;
}

}  // namespace
}  // namespace Varnok
