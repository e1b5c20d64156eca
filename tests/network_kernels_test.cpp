// The build's network kernels (AVX2 in the native build, SSE2 in the portable
// one) held to the plain ones, inside one program: the hidden layers' sums,
// the input-layer column updates, the clipping and the final value.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bitboard.h"
#include "nnue/accumulator.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "position.h"
#include "support/networks.h"
#include "support/random_games.h"

namespace Varnok {
namespace {

using namespace Eval::NNUE;

using Sums = std::array<std::int32_t, Hidden1Outputs>;
static_assert(Hidden1Outputs == Hidden2Outputs);

// The hidden layers computed by the plain kernels from the file-order
// parameters, not from the engine's arranged copy.
struct PlainLayers {
    explicit PlainLayers(const NetworkParameters& p)
        : params(p), first(p.hidden1_weights.begin(), p.hidden1_weights.end()),
          second(p.hidden2_weights.begin(), p.hidden2_weights.end()) {}

    // Fills h1 and h2; returns the output before its division.
    std::int32_t run(const std::uint8_t* inputs, Sums& h1, Sums& h2) const {
        std::uint8_t a1[Hidden1Outputs], a2[Hidden2Outputs];
        Plain::affine<HiddenInputs, Hidden1Outputs>(params.hidden1_biases.data(), first.data(), inputs, h1.data());
        clipped_relu(h1.data(), a1, Hidden1Outputs);
        Plain::affine<Hidden1Outputs, Hidden2Outputs>(params.hidden2_biases.data(), second.data(), a1, h2.data());
        clipped_relu(h2.data(), a2, Hidden2Outputs);
        std::uint32_t o = std::uint32_t(params.output_bias);
        for (int i = 0; i < Hidden2Outputs; ++i)
            o += std::uint32_t(params.output_weights[i] * a2[i]);
        return std::int32_t(o);
    }

    const NetworkParameters& params;
    std::vector<std::int16_t> first, second;
};

// Every hidden and output weight w, every bias b: sums at the 16-bit group
// limit of the vector path and past the 32-bit range.
NetworkParameters uniform_network(std::int8_t w, std::int32_t b) {
    NetworkParameters p;
    std::fill(p.hidden1_weights.begin(), p.hidden1_weights.end(), w);
    std::fill(p.hidden2_weights.begin(), p.hidden2_weights.end(), w);
    std::fill(p.output_weights.begin(), p.output_weights.end(), w);
    std::fill(p.hidden1_biases.begin(), p.hidden1_biases.end(), b);
    std::fill(p.hidden2_biases.begin(), p.hidden2_biases.end(), b);
    p.output_bias = b;
    return p;
}

TEST(NetworkKernels, HiddenLayersMatchThePlainOnes) {
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        NetworkParameters params;
    };
    const Case cases[] = {
        {"random", random_network(31)},
        {"heavy weights", Varnok::Test::random_with_heavy_weights(32)},
        {"all 127, biases near the largest", uniform_network(127, Max - 100000)},
        {"all -128, biases near the smallest", uniform_network(-128, Min + 100000)},
        {"all -128, biases 0", uniform_network(-128, 0)},
    };
    // Inputs: nothing, everything at the cap, only the last one (an odd
    // count of nonzero inputs), every other one (no two nonzero inputs side
    // by side), then uniform and sparse draws.
    std::vector<std::array<std::uint8_t, HiddenInputs>> inputs(4);
    inputs[0].fill(0);
    inputs[1].fill(127);
    inputs[2].fill(0);
    inputs[2].back() = 127;
    for (int i = 0; i < HiddenInputs; ++i)
        inputs[3][i] = i % 2 == 0 ? 0 : std::uint8_t(1 + i % 127);
    XorShiftRng rng(33);
    for (int n = 0; n < 8; ++n) {
        std::array<std::uint8_t, HiddenInputs>& x = inputs.emplace_back();
        for (std::uint8_t& v : x)
            v = std::uint8_t(n % 2 == 0 ? rng.next() % 128 : rng.sparse() % 128);
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(Varnok::Test::load_test_network(c.params)) << c.name;
        const PlainLayers plain(c.params);
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            alignas(64) std::uint8_t x[HiddenInputs];
            std::copy(inputs[n].begin(), inputs[n].end(), x);
            alignas(64) Sums h1, h2, plain_h1, plain_h2;
            alignas(64) std::uint8_t a1[Hidden1Outputs];
            const std::int32_t plain_o = plain.run(x, plain_h1, plain_h2);
            hidden_parameters->first.propagate(x, h1.data());
            clipped_relu(h1.data(), a1, Hidden1Outputs);
            hidden_parameters->second.propagate(a1, h2.data());
            EXPECT_EQ(h1, plain_h1) << c.name << ", inputs " << n;
            EXPECT_EQ(h2, plain_h2) << c.name << ", inputs " << n;
            EXPECT_EQ(propagate_layers(*hidden_parameters, x), plain_o) << c.name << ", inputs " << n;
        }
    }
}

// Random lists of columns taken out of and put into random sums; the input
// weights are large, so that the 16-bit sums wrap.
TEST(NetworkKernels, ColumnUpdatesMatchThePlainOnes) {
    ASSERT_TRUE(Varnok::Test::load_test_network(Varnok::Test::random_with_heavy_weights(34)));
    struct Case {
        int removed, added;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {3, 2}, {0, 30}, {30, 30}, {SquareCount, SquareCount}};
    XorShiftRng rng(35);
    for (const Case& c : cases)
        for (int draw = 0; draw < 4; ++draw) {
            FeatureList removed, added;
            for (int n = 0; n < c.removed; ++n)
                removed.push(int(rng.next() % FeatureCount));
            for (int n = 0; n < c.added; ++n)
                added.push(int(rng.next() % FeatureCount));
            alignas(64) std::int16_t src[HalfDimensions];
            for (std::int16_t& v : src)
                v = std::int16_t(rng.next());
            alignas(64) std::array<std::int16_t, HalfDimensions> dst, plain_dst;
            apply_columns(src, dst.data(), removed, added);
            Plain::apply_columns(src, plain_dst.data(), removed, added);
            EXPECT_EQ(dst, plain_dst) << c.removed << " removed, " << c.added << " added, draw " << draw;
        }
}

// Along random games the engine's incremental sums, its clipped inputs and its
// value equal those of a plain refresh followed by the plain layers.
TEST(NetworkKernels, PositionsMatchThePlainKernels) {
    struct Case {
        const char* name;
        NetworkParameters params;
    };
    const Case cases[] = {{"random", random_network(36)},
                          {"heavy weights", Varnok::Test::random_with_heavy_weights(37)}};
    const std::vector<Varnok::Test::GameStart> starts = {
        {std::string(StartFen)},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
        {"4k3/1P6/8/2pP4/8/8/6p1/4K3 w - c6 0 1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Varnok::Test::load_test_network(c.params)) << c.name;
        const PlainLayers plain(c.params);
        int positions = 0;
        Varnok::Test::walk_random_games(starts, 8, 80, 38, [&](Position& pos, int) {
            ++positions;
            alignas(64) std::array<std::uint8_t, HiddenInputs> inputs, plain_inputs;
            clip_accumulators(pos, inputs.data());
            const FeatureAccumulator& acc = pos.state()->accumulator;
            for (Color p : {White, Black}) {
                FeatureList active, none;
                for (Bitboard b = pos.pieces() & ~pos.pieces(King); b;) {
                    const Square s = pop_lsb(b);
                    active.push(half_kp_index(p, pos.king_square(p), pos.piece_on(s), s));
                }
                alignas(64) std::array<std::int16_t, HalfDimensions> sums;
                Plain::apply_columns(input_parameters, sums.data(), none, active);
                EXPECT_TRUE(std::equal(sums.begin(), sums.end(), acc.sums[p])) << c.name << ", " << pos.to_fen();
                const int half = p == pos.side_to_move() ? 0 : 1;
                Plain::clip_sums(sums.data(), plain_inputs.data() + half * HalfDimensions);
            }
            EXPECT_EQ(inputs, plain_inputs) << c.name << ", " << pos.to_fen();
            Sums h1, h2;
            EXPECT_EQ(network_value(pos), Value(plain.run(plain_inputs.data(), h1, h2) / 16))
                << c.name << ", " << pos.to_fen();
            return !::testing::Test::HasFailure();
        });
        EXPECT_GT(positions, 100) << c.name;  // the games were played
    }
}

}  // namespace
}  // namespace Varnok
