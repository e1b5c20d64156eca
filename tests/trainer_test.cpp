/*
 * Runs the network training pipeline on small data sets and checks each stage against a result
 * worked out another way. Packed records become input features, a float model evaluates them,
 * gradients and a rate schedule move its weights, and quantisation turns it into the integers that
 * the engine evaluates. Beside the input rows the model holds factor weights shared by all king
 * squares, which have to be folded into the rows before these are rounded. A trainer changes the
 * model it is given in place, so tests copy the starting weights or take a baseline loss first.
 */
#include "trainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <numbers>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "model.h"
#include "nnue/features.h"
#include "evaluate.h"
#include "nnue/network.h"
#include "position.h"
#include "quantise.h"
#include "score.h"
#include "support/board.h"
#include "support/networks.h"
#include "support/random_games.h"
#include "trainer_fixtures.h"
#include "training_data.h"

using namespace Varnok;
using namespace Varnok::Training;
using namespace Varnok::Training::Fixtures;

namespace {

using Test::Board;

// The same position with the files reversed; only for FENs without castling rights.
std::string file_mirrored_fen(const std::string& fen) {
    // Only the board field is changed; the rest is carried over as it stands, with its leading
    // space. Reversing the text of a rank is enough, because one digit covers one run of empty
    // squares: 4k3 becomes 3k4.
    std::istringstream in(fen);
    std::string board, rest;
    in >> board;
    std::getline(in, rest);
    std::string out, rank;
    // The added slash closes the last rank, which has none of its own in a FEN. Without it that
    // rank would be dropped.
    for (char c : board + "/") {
        if (c != '/') {
            rank += c;
            continue;
        }
        std::reverse(rank.begin(), rank.end());
        out += (out.empty() ? "" : "/") + rank;
        rank.clear();
    }
    return out + rest;
}

// Sorting lets tests compare which features are present and not the order in which extraction
// found them. Duplicates stay in the list, so a feature emitted twice fails the comparison.
std::vector<int> sorted_features(const PositionFeatures& f, int half) {
    std::vector<int> v;
    for (int i = 0; i < f.count; ++i)
        v.push_back(f.feature(half, i));
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// ---------------------------------------------------------------- features

TEST(TrainerFeatures, RecordFeaturesAreTheEnginesFeaturesOfBothViews) {
    for (const std::string& fen : Varnok::Test::random_game_fens(6, 120, 7, 11)) {
        SCOPED_TRACE(fen);
        Board b(fen);
        const PositionFeatures f = extract_features(pack(b.pos, 0, 0), false);
        const Color us = b.pos.side_to_move();
        for (int half = 0; half < 2; ++half) {
            // Half 0 is the view of the side to move and half 1 the opponent's, so with Black to
            // move the first half is Black's.
            const Color persp = half == 0 ? us : ~us;
            std::vector<int> expected;
            for (Square s = A1; s <= H8; ++s) {
                // Neither king is an input of its own. The king of the viewing side only selects
                // the block of rows in which the other pieces are counted.
                Piece pc = b.pos.piece_on(s);
                if (pc != NoPiece && type_of(pc) != King)
                    expected.push_back(Eval::NNUE::half_kp_index(persp, b.pos.king_square(persp), pc, s));
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sorted_features(f, half), expected);
            // The base is the first row of a king's block. With 641 rows per king square, a king
            // on e1 (square 4) has base 2564, and a piece offset of 13 then gives row 2577.
            EXPECT_EQ(f.king_base[half] % PieceSquareFeatures, 0);
        }
    }
}

// For these features the colour-flipped twin and the file-mirrored twin give
// the same inputs: Black's view turns the board, so flipping the colours
// only reverses the files of both views. One augmented copy covers both.
TEST(TrainerFeatures, MirroredFeaturesAreThoseOfTheColourFlippedAndFileMirroredTwins) {
    std::vector<std::string> fens = Varnok::Test::random_game_fens(6, 120, 9, 5);
    fens.insert(fens.end(), SampleFens.begin(), SampleFens.end());
    for (const std::string& fen : fens) {
        SCOPED_TRACE(fen);
        Board b(fen);
        const PositionFeatures mirrored = extract_features(pack(b.pos, 0, 0), true);
        // The flip swaps the side to move together with the colours, so half 0 is still the
        // mover's view and the halves can be compared index by index.
        const PositionFeatures flipped = extract_features(record_of(b.pos.flipped_fen()), false);
        for (int half = 0; half < 2; ++half)
            EXPECT_EQ(sorted_features(mirrored, half), sorted_features(flipped, half));
        // After a file mirror the castling letters would no longer match the king and rook
        // squares, so positions with rights are checked against the colour flip only.
        if (b.pos.castling_rights() != NoCastling)
            continue;
        const PositionFeatures files = extract_features(record_of(file_mirrored_fen(b.pos.to_fen())), false);
        for (int half = 0; half < 2; ++half)
            EXPECT_EQ(sorted_features(mirrored, half), sorted_features(files, half));
    }
}

TEST(TrainerFeatures, MaterialScaleIsTheEnginesNetworkFactor) {
    struct Case {
        std::string fen;
        int scale;
    };
    // Material of both sides is added up, divided by 32 with truncation and raised by 580; kings
    // count nothing. The start position gives 8064 + 16604 = 24668, so 770 + 580 = 1350. The last
    // case gives 3546 / 32 = 110, so 690. A fifty-move counter of 40 takes 160 off.
    const Case cases[] = {
        {std::string(StartFen), (504 * 16 + 2 * (2 * 781 + 2 * 825 + 2 * 1276 + 2538)) / 32 + 580},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 580},
        {"4k3/8/8/8/8/8/8/4K3 w - - 40 70", 580 - 160},
        {"4k3/3p4/8/8/8/8/4P3/3QK3 b - - 0 1", (504 * 2 + 2538) / 32 + 580},
    };
    for (const Case& c : cases)
        EXPECT_EQ(material_scale(record_of(c.fen)), c.scale) << c.fen;
}

// ---------------------------------------------------------------- model

TEST(TrainerModel, FoldedFactorsEvaluateLikeTheUnfoldedModel) {
    Model model = Model::initial(3);
    SeededRandom rng(9);
    // The factors must be non-zero here, or folding would change nothing and the comparison below
    // would hold trivially.
    for (float& w : model.factor_weights)
        w = float(rng.uniform() * 0.04 - 0.02);
    std::vector<float> before;
    std::vector<PositionFeatures> positions;
    for (const std::string& fen : SampleFens) {
        positions.push_back(extract_features(record_of(fen), false));
        before.push_back(evaluate(model, positions.back()));
    }
    // Folding adds each factor row to the matching input row of every king square and then clears
    // the factors, so the outputs to compare with have to be taken before it.
    model.fold_factors();
    EXPECT_TRUE(std::all_of(model.factor_weights.begin(), model.factor_weights.end(), [](float w) { return w == 0; }));
    // Equality is exact on purpose: folding may not move the output by even one float step.
    for (std::size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(evaluate(model, positions[i]), before[i]) << SampleFens[i];
}

// Compares the gradients from backpropagation with slopes measured by nudging single parameters
// and evaluating again.
TEST(TrainerModel, BackwardMatchesFiniteDifferences) {
    Model model = Model::initial(5);
    SeededRandom rng(17);
    for (float& w : model.factor_weights)
        w = float(rng.uniform() * 0.02 - 0.01);
    for (const std::string& fen : SampleFens) {
        SCOPED_TRACE(fen);
        const PositionFeatures f = extract_features(record_of(fen), false);
        Activations act;
        forward(model, f, act);
        std::vector<float> grad(DenseSize, 0.0f);
        std::array<std::array<float, HalfSize>, 2> sums{};
        // A seed of 1 makes the gradients those of the raw output, with no loss function involved.
        // This call has to come before the numeric probes, because they overwrite the activations
        // it reads.
        backward(model, act, 1.0f, grad.data(), sums);

        // Central difference: the output is taken at h above and h below the parameter and the gap
        // divided by 2h. The parameter is restored from the saved copy, so the next probe starts
        // from the unchanged model.
        auto numeric = [&](float& param) {
            const float keep = param, h = 1e-3f;
            param = keep + h;
            forward(model, f, act);
            const double up = act.output;
            param = keep - h;
            forward(model, f, act);
            const double down = act.output;
            param = keep;
            return (up - down) / (2 * h);
        };
        // Each dense block is probed at least once. In the first hidden layer, offset 7 reads the
        // mover's half and offset 300 the opponent's, since a half is 256 wide.
        for (std::size_t offset :
             {InputBiasOffset + 3, Hidden1WeightOffset + 7, Hidden1WeightOffset + 300, Hidden1BiasOffset + 5,
              Hidden2WeightOffset + 40, Hidden2BiasOffset + 9, OutputWeightOffset + 2, OutputBiasOffset})
            EXPECT_NEAR(grad[offset], numeric(model.dense[offset]), 2e-3) << "dense " << offset;
        // An input row gets the sum gradient of every view it is active in; its factoriser row too.
        for (int i : {0, 1, 100, 255}) {
            const int row = f.feature(0, 0);
            double expected = 0;
            for (int half = 0; half < 2; ++half)
                for (int k = 0; k < f.count; ++k)
                    if (f.feature(half, k) == row)
                        expected += sums[half][i];
            EXPECT_NEAR(expected, numeric(model.input_weights[std::size_t(row) * HalfSize + i]), 2e-3) << "row " << i;
            // The factor is matched on the piece-square part alone. Both views can hit it even
            // when their king squares differ and the full rows do not coincide, so its gradient
            // may have more terms than the row's.
            double factor = 0;
            for (int half = 0; half < 2; ++half)
                for (int k = 0; k < f.count; ++k)
                    if (f.piece_square[half][k] == f.piece_square[0][0])
                        factor += sums[half][i];
            EXPECT_NEAR(factor, numeric(model.factor_weights[std::size_t(f.piece_square[0][0]) * HalfSize + i]), 2e-3);
        }
    }
}

TEST(TrainerModel, SavedModelLoadsBackAndForeignFilesAreRefused) {
    // The process id keeps test processes that run side by side from writing to the same file.
    const std::string path = testing::TempDir() + "varnok_model_" + std::to_string(::getpid()) + ".model";
    Model model = Model::initial(8);
    // One factor stands out from its neighbours, so a file that left out or shifted the factor
    // table would not compare equal.
    model.factor_weights[5] = 0.25f;
    ASSERT_TRUE(save_model(model, 7, path));
    Model loaded;
    int epochs = 0;
    ASSERT_TRUE(load_model(loaded, epochs, path));
    EXPECT_EQ(epochs, 7);
    EXPECT_EQ(loaded.input_weights, model.input_weights);
    EXPECT_EQ(loaded.factor_weights, model.factor_weights);
    EXPECT_EQ(loaded.dense, model.dense);

    const auto size = std::filesystem::file_size(path);
    // One byte less is the smallest possible cut: the header and nearly all weights are intact,
    // and the load must still fail.
    std::filesystem::resize_file(path, size - 1);
    EXPECT_FALSE(load_model(loaded, epochs, path)) << "short file";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "VARNOKTD and something else entirely";
    EXPECT_FALSE(load_model(loaded, epochs, path)) << "foreign file";
    // A failed load leaves the caller's epoch count alone; the 7 still comes from the successful
    // one.
    EXPECT_EQ(epochs, 7);
    std::filesystem::remove(path);
    EXPECT_FALSE(load_model(loaded, epochs, path)) << "missing file";
}

// ---------------------------------------------------------------- training

TEST(TrainerLoss, TargetBlendsScoreSigmoidAndResult) {
    struct Case {
        Value score;
        int result;
        double blend;
        double target;
    };
    const double scale = 200;
    // blend weighs the score's sigmoid and 1 - blend the result, with loss, draw and win worth 0,
    // 0.5 and 1. In the last case -400 / 200 = -2 gives a sigmoid of 0.119; mixed half and half
    // with a win this makes 0.0596 + 0.5 = 0.5596.
    const Case cases[] = {
        {0, 1, 1.0, 0.5},
        {0, 1, 0.0, 1.0},
        {0, -1, 0.0, 0.0},
        {0, 0, 0.3, 0.5},
        {200, -1, 1.0, 1 / (1 + std::exp(-1.0))},
        {-400, 1, 0.5, 0.5 / (1 + std::exp(2.0)) + 0.5},
    };
    for (const Case& c : cases) {
        PackedPosition r = record_of(std::string(StartFen), c.score, c.result);
        EXPECT_NEAR(target_of(r, c.blend, scale), c.target, 1e-12) << c.score << " " << c.result << " " << c.blend;
    }
}

TEST(TrainerLoss, DefaultScaleFitsTheWinRateModel) {
    // A pawn up (208) is worth 0.6 to 0.8 of a point in the engine's model; the fit must agree.
    const double scale = default_sigmoid_scale();
    // The two bounds together admit scales from about 150 to 513: 208 / 150 gives 0.8 and 208 /
    // 513 gives 0.6.
    EXPECT_GT(1 / (1 + std::exp(-208 / scale)), 0.6);
    EXPECT_LT(1 / (1 + std::exp(-208 / scale)), 0.8);
}

TEST(TrainerRun, LearnsAndGivesTheSameNetworkForAnyThreadCount) {
    const std::vector<PackedPosition> all = material_records(40, 21);
    std::vector<PackedPosition> train, held;
    // Records 0, 5, 10 and so on are held back. They are not passed to train_epoch, so the loss on
    // them shows more than memorised training records.
    for (std::size_t i = 0; i < all.size(); ++i)
        (i % 5 ? train : held).push_back(all[i]);

    TrainSettings settings;
    settings.batch_size = 200;  // several chunks per batch
    settings.learning_rate = 1e-3;
    // At a blend of 1 the targets come from the scores alone and the game results play no part.
    settings.blend = 1.0;
    std::vector<Model> results;
    std::vector<double> losses;
    // Both runs share seed, data and settings apart from the thread count. Float sums depend on
    // the order of addition, so equal results require gradients to be combined in an order that
    // does not depend on which thread finishes first.
    for (int threads : {1, 3}) {
        settings.threads = threads;
        Model model = Model::initial(1);
        Trainer trainer(model, settings);
        const double first = trainer.loss(held);
        for (int epoch = 1; epoch <= 6; ++epoch)
            trainer.train_epoch(train, epoch);
        // The trainer works on this model by reference, so the loss is read before the model is
        // moved into the results.
        losses.push_back(trainer.loss(held));
        EXPECT_LT(losses.back(), 0.6 * first) << "threads " << threads;
        results.push_back(std::move(model));
    }
    EXPECT_EQ(losses[0], losses[1]);
    EXPECT_EQ(results[0].dense, results[1].dense);
    EXPECT_EQ(results[0].factor_weights, results[1].factor_weights);
    EXPECT_EQ(results[0].input_weights, results[1].input_weights);
}

TEST(TrainerRun, RoundedWeightTrainingLearnsTheRoundedModelWhileKeepingFloatWeights) {
    const std::vector<PackedPosition> all = material_records(40, 23);
    std::vector<PackedPosition> train, held;
    for (std::size_t i = 0; i < all.size(); ++i)
        (i % 5 ? train : held).push_back(all[i]);
    TrainSettings settings;
    settings.batch_size = 200;
    settings.learning_rate = 1e-3;
    settings.blend = 1.0;
    settings.threads = 2;
    settings.rounded_weights = true;
    // Gives the loss a model would have with its dense parameters on the integer grid. It rounds a
    // copy, so the caller keeps the float weights, and turns rounded_weights off because the copy
    // is rounded already.
    auto rounded_loss = [&](const Model& m) {
        Model r = m;
        round_to_engine_steps(r.dense);
        TrainSettings plain = settings;
        plain.rounded_weights = false;
        return Trainer(r, plain).loss(held);
    };

    Model model = Model::initial(3);
    const double first = rounded_loss(model);
    Trainer trainer(model, settings);
    for (int epoch = 1; epoch <= 6; ++epoch)
        trainer.train_epoch(train, epoch);
    EXPECT_LT(rounded_loss(model), 0.6 * first);
    EXPECT_EQ(trainer.loss(held), rounded_loss(model)) << "the loss reported is the rounded model's";

    // The model keeps its float weights: steps smaller than the integers' add up.
    int off_grid = 0;
    // Counts first-layer weights that are not whole multiples of 1/64: 0.5 x 64 = 32 is on the
    // grid, 0.51 x 64 = 32.64 is not. If training wrote the rounded values back into the model,
    // the count would be zero.
    for (std::size_t i = Hidden1WeightOffset; i < Hidden1WeightOffset + Hidden1Size * HiddenInputs; ++i)
        off_grid += model.dense[i] * HiddenWeightScale != std::round(model.dense[i] * HiddenWeightScale);
    EXPECT_GT(off_grid, Hidden1Size * HiddenInputs / 2);

    // Rounding is the export's: the plain quantisation of the model evaluates in
    // the engine like the rounded model (the input layer's rounding aside).
    Model reference = model;
    // The reference is folded and rounded by explicit calls, while quantise gets the raw model and
    // does both itself. The two sides thus reach the same dense weights by separate routes.
    reference.fold_factors();
    round_to_engine_steps(reference.dense);
    const QuantisationCheck check = check_quantisation(reference, quantise(model), held);
    EXPECT_GT(check.correlation, 0.999);
    EXPECT_LT(check.mean_abs_difference, 2.0);
}

TEST(TrainerRun, TouchesOnlyActiveRowsAndKeepsWeightsInsideTheirIntegerRanges) {
    const std::vector<PackedPosition> data = material_records(4, 33);
    std::set<int> active;
    std::set<int> active_factors;
    // Rows are gathered from each record and from its mirrored copy, since augmentation can feed
    // either to the trainer.
    for (const PackedPosition& r : data)
        for (bool mirrored : {false, true}) {
            const PositionFeatures f = extract_features(r, mirrored);
            for (int half = 0; half < 2; ++half)
                for (int k = 0; k < f.count; ++k) {
                    active.insert(f.feature(half, k));
                    active_factors.insert(f.piece_square[half][k]);
                }
        }
    TrainSettings settings;
    settings.batch_size = 32;
    settings.learning_rate = 0.5;  // large steps drive weights into the clips
    settings.threads = 2;
    Model model = Model::initial(2);
    const Model start = model;
    Trainer trainer(model, settings);
    for (int epoch = 1; epoch <= 5; ++epoch)
        trainer.train_epoch(data, epoch);

    int changed_active = 0;
    for (int row = 0; row < InputFeatures; ++row) {
        const auto at = model.input_weights.begin() + std::ptrdiff_t(row) * HalfSize;
        const bool same = std::equal(at, at + HalfSize, start.input_weights.begin() + std::ptrdiff_t(row) * HalfSize);
        // A row without a gradient must stay bit for bit the same, so the first one that moved
        // ends the test. Active rows are only counted, because some of them may get a zero
        // gradient.
        if (!active.count(row))
            ASSERT_TRUE(same) << "inactive row " << row;
        else
            changed_active += !same;
    }
    EXPECT_GT(changed_active, 0);
    // Comparing with zero relies on a fresh model having zero factors; those no record uses must
    // still be there after five epochs.
    for (int ps = 0; ps < PieceSquareFeatures; ++ps)
        if (!active_factors.count(ps)) {
            for (int i = 0; i < HalfSize; ++i)
                ASSERT_EQ(model.factor_weights[std::size_t(ps) * HalfSize + i], 0.0f);
        }

    // The limit itself is allowed, because clipping places weights exactly on it. All dense layers
    // share one flat array, so a layer is named by its offset and length.
    auto within = [](const std::vector<float>& v, std::size_t from, std::size_t n, float limit) {
        return std::all_of(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(from + n),
                           [&](float w) { return std::abs(w) <= limit; });
    };
    EXPECT_TRUE(within(model.input_weights, 0, model.input_weights.size(), InputWeightLimit));
    EXPECT_TRUE(within(model.factor_weights, 0, model.factor_weights.size(), InputWeightLimit));
    EXPECT_TRUE(within(model.dense, InputBiasOffset, HalfSize, InputBiasLimit));
    EXPECT_TRUE(within(model.dense, Hidden1WeightOffset, Hidden1Size * HiddenInputs, HiddenWeightLimit));
    EXPECT_TRUE(within(model.dense, Hidden2WeightOffset, Hidden2Size * Hidden1Size, HiddenWeightLimit));
    EXPECT_TRUE(within(model.dense, OutputWeightOffset, Hidden2Size, OutputWeightLimit));
}

TEST(TrainerSchedule, CosineFallsFromStartToEndAndExponentialStepsPerEpoch) {
    struct Case {
        LearningRateSchedule::Kind kind;
        double progress;
        double rate;
    };
    // The cosine rate is end + (start - end) x (1 + cos(pi x progress / epochs)) / 2; at 2.5 of 10
    // epochs that is about 0.00855. The exponential rate counts finished epochs only: progress 0.9
    // has none and keeps 0.01, while 2.5 has two and gives 0.0025.
    const Case cases[] = {
        {LearningRateSchedule::Cosine, 0, 1e-2},
        {LearningRateSchedule::Cosine, 5, (1e-2 + 1e-4) / 2},  // half way: the middle of start and end
        {LearningRateSchedule::Cosine, 2.5, 1e-4 + (1e-2 - 1e-4) * (1 + std::cos(std::numbers::pi / 4)) / 2},
        {LearningRateSchedule::Cosine, 10, 1e-4},
        {LearningRateSchedule::Cosine, 12, 1e-4},  // a resumed run past the end stays at the end
        {LearningRateSchedule::Exponential, 0.9, 1e-2},
        {LearningRateSchedule::Exponential, 2.5, 1e-2 * 0.5 * 0.5},
    };
    for (const Case& c : cases) {
        LearningRateSchedule s;
        s.kind = c.kind;
        s.start = 1e-2;
        s.end = 1e-4;
        s.decay = 0.5;
        s.epochs = 10;
        EXPECT_NEAR(s.at(c.progress), c.rate, 1e-15) << c.kind << " " << c.progress;
    }
}

TEST(TrainerSchedule, TheTrainerTakesEveryBatchsRateFromTheSchedule) {
    const std::vector<PackedPosition> data = material_records(4, 35);
    TrainSettings settings;
    settings.batch_size = 32;
    Model model = Model::initial(4);
    const Model start = model;
    Trainer trainer(model, settings);
    LearningRateSchedule zero;
    // With start and end both zero the rate is zero throughout, so any weight that moves shows
    // that the settings' own rate was used.
    zero.start = zero.end = 0;
    trainer.set_schedule(zero);
    trainer.train_epoch(data, 1);
    EXPECT_EQ(model.dense, start.dense) << "a schedule at 0 overrides the settings' rate";
    EXPECT_EQ(model.input_weights, start.input_weights);

    LearningRateSchedule falling;
    falling.start = 1e-2;
    falling.end = 1e-4;
    falling.epochs = 2;
    trainer.set_schedule(falling);
    // Epoch numbers start at 1, so this call covers the second half of a two-epoch schedule even
    // though the falling schedule was not used for the first.
    trainer.train_epoch(data, 2);
    EXPECT_LT(trainer.current_settings().learning_rate, 1e-3) << "the last batch of the last epoch is near the end";
    EXPECT_GT(trainer.current_settings().learning_rate, 1e-4);
    EXPECT_NE(model.dense, start.dense);
}

TEST(TrainerRun, WeightDecayShrinksTheWeightsOfEachStepAndLeavesBiasesAlone) {
    const std::vector<PackedPosition> data = material_records(2, 37);
    TrainSettings settings;
    settings.batch_size = int(data.size());  // one step
    // Without augmentation the active rows are exactly those of the records as stored, which the
    // row check at the end relies on.
    settings.augment = false;
    settings.learning_rate = 1e-9;  // Adam's own step is negligible beside the decay
    // The product of rate and decay is 0.25, so one step multiplies a weight by 1 - 0.25 = 0.75. A
    // second step would make it 0.5625, which is why the whole data set forms a single batch.
    settings.weight_decay = 0.25 / settings.learning_rate;
    Model model = Model::initial(5);
    const Model start = model;
    Trainer trainer(model, settings);
    trainer.train_epoch(data, 1);

    for (std::size_t i : {Hidden1WeightOffset, Hidden1WeightOffset + 100, Hidden2WeightOffset + 7, OutputWeightOffset})
        EXPECT_NEAR(model.dense[i], 0.75f * start.dense[i], 1e-6) << i;
    for (std::size_t i : {InputBiasOffset, InputBiasOffset + 9, Hidden1BiasOffset, Hidden2BiasOffset + 3})
        EXPECT_NEAR(model.dense[i], start.dense[i], 1e-6) << i;
    const PositionFeatures f = extract_features(data[0], false);
    // Piece offsets inside a king's block start at 1, so no piece maps to row 0 and it serves as
    // the idle row.
    const std::size_t active = std::size_t(f.feature(0, 0)) * HalfSize, idle = 0;
    EXPECT_NEAR(model.input_weights[active + 3], 0.75f * start.input_weights[active + 3], 1e-6) << "an active row";
    EXPECT_EQ(model.input_weights[idle + 3], start.input_weights[idle + 3]) << "rows not in the batch wait";
}

// ---------------------------------------------------------------- quantisation

namespace {

// A model after three epochs of small batches over the data.
Model briefly_trained(std::span<const PackedPosition> data, std::uint64_t seed, double blend = TrainSettings{}.blend) {
    TrainSettings settings;
    settings.batch_size = 64;
    // When the caller gives no blend, the value comes from default-constructed settings, so these
    // models follow the trainer's own default.
    settings.blend = blend;
    Model model = Model::initial(seed);
    Trainer trainer(model, settings);
    for (int epoch = 1; epoch <= 3; ++epoch)
        trainer.train_epoch(data, epoch);
    return model;
}

}  // namespace

TEST(TrainerQuantise, HandMadeModelGivesTheExpectedIntegersInTheEngine) {
    // White king e1, pawn e2, Black king e8. The pawn is feature 2577 in White's
    // view (641 x 4 + 1 + 12) and 2039 in Black's (641 x 3 + 65 + 51).
    Model model;
    // Input weights lie row after row, one row per feature. Whatever is not set below has to be
    // zero for the traced sums to come out.
    auto row = [&](int feature, int i) -> float& { return model.input_weights[std::size_t(feature) * HalfSize + i]; };
    row(2577, 0) = 0.5f;  // folded with the factor below: 0.75 -> 95
    // Index 13 is row 2577 without its king part: 1 for the start of the own pawns plus 12 for e2.
    model.factor_weights[std::size_t(1 + 12) * HalfSize] = 0.25f;
    // Black's view turns the board, so square s becomes 63 - s: the king on e8 (60) counts as 3
    // and the pawn on e2 (12) as 51.
    row(2039, 1) = 1.0f;                                         // 127
    model.dense[InputBiasOffset + 2] = 0.2f;                     // 25.4 -> 25
    model.dense[Hidden1WeightOffset + 0] = 1.0f;                 // 64
    // Input 257 is element 1 of the second half, the view of the side not to move. It therefore
    // meets the 127 of Black's row only when White is to move.
    model.dense[Hidden1WeightOffset + 257] = -0.5f;              // -32
    model.dense[Hidden1BiasOffset + 0] = 0.1f;                   // 812.8 -> 813, + 32 to round the >>6
    // Each hidden neuron has 512 inputs, so this is input 2 of neuron 1. Unclipped, 3.0 x 64 = 192
    // would not fit a signed byte.
    model.dense[Hidden1WeightOffset + HiddenInputs + 2] = 3.0f;  // clipped to 127
    model.dense[Hidden2WeightOffset + 0] = 1.0f;                 // 64
    model.dense[Hidden2WeightOffset + 1] = 0.5f;                 // 32
    model.dense[OutputWeightOffset + 0] = 0.5f;                  // 63.5 -> 64
    model.dense[OutputBiasOffset] = -0.01f;                      // -161.29 -> -161

    const Eval::NNUE::NetworkParameters p = quantise(model);
    EXPECT_EQ(p.input_weights[2577 * 256 + 0], 95);
    EXPECT_EQ(p.input_weights[2039 * 256 + 1], 127);
    // No row was set for king square 9, so the weight is the factor alone: 0.25 x 127 = 31.75,
    // rounded to 32.
    EXPECT_EQ(p.input_weights[std::size_t(641 * 9 + 13) * 256], 32) << "the factor reaches every king square";
    EXPECT_EQ(p.input_biases[2], 25);
    EXPECT_EQ(p.hidden1_weights[0], 64);
    EXPECT_EQ(p.hidden1_weights[257], -32);
    EXPECT_EQ(p.hidden1_weights[512 + 2], 127);
    EXPECT_EQ(p.hidden1_biases[0], 845);
    // A neuron with a zero bias still carries the 32, half of 64, that makes the shift by 6 round
    // to nearest.
    EXPECT_EQ(p.hidden1_biases[1], 32);
    EXPECT_EQ(p.hidden2_biases[0], 32);
    EXPECT_EQ(p.hidden2_weights[1], 32);
    EXPECT_EQ(p.output_weights[0], 64);
    EXPECT_EQ(p.output_bias, -161);

    // network_value reads the network currently loaded in the engine, so the cases below test
    // these integers only after this call.
    ASSERT_TRUE(Varnok::Test::load_test_network(p));
    struct Case {
        std::string fen;
        Value value;
    };
    const Case cases[] = {
        // h1 = 845 + 64 x 95 - 32 x 127 = 2861 -> 44; 32 + 127 x 25 = 3207 -> 50;
        // h2 = 32 + 64 x 44 + 32 x 50 = 4448 -> 69; (-161 + 64 x 69) / 16 = 265.
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 265},
        // Black to move puts Black's view first: h1 = 845 -> 13, 50; h2 = 2464 -> 38; 2271 / 16 = 141.
        {"4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", 141},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        EXPECT_EQ(Eval::NNUE::network_value(b.pos), c.value) << c.fen;
    }
}

// With every parameter already on the integer grid, the engine differs from
// the float model only by the rounding of its activations: far less than a
// centipawn on average. A wrong scale or order anywhere shows at once.
TEST(TrainerQuantise, ModelOnTheIntegerGridEvaluatesInTheEngineLikeTheFloatModel) {
    const std::vector<PackedPosition> data = material_records(20, 4);
    Model model = briefly_trained(data, 6, 1.0);
    // Folding has to come before rounding. A row and a factor of 0.4 steps each add up to 0.8 and
    // round to 1, but rounded separately they would both become 0.
    model.fold_factors();
    // Moves a range of dense parameters to the nearest multiple of 1/scale, the value that the
    // integer weight stands for.
    auto snap = [&](std::size_t from, std::size_t n, float scale) {
        for (std::size_t i = from; i < from + n; ++i)
            model.dense[i] = std::round(model.dense[i] * scale) / scale;
    };
    for (float& w : model.input_weights)
        w = std::round(w * ActivationScale) / ActivationScale;
    snap(InputBiasOffset, HalfSize, ActivationScale);
    snap(Hidden1WeightOffset, Hidden1Size * HiddenInputs, HiddenWeightScale);
    snap(Hidden2WeightOffset, Hidden2Size * Hidden1Size, HiddenWeightScale);
    snap(OutputWeightOffset, Hidden2Size, OutputWeightScale);
    // The hidden biases meet products of both scales; the output bias sits in front of the /16.
    snap(Hidden1BiasOffset, Hidden1Size, ActivationScale * HiddenWeightScale);
    snap(Hidden2BiasOffset, Hidden2Size, ActivationScale * HiddenWeightScale);
    snap(OutputBiasOffset, 1, OutputWeightScale * ActivationScale);

    // This overload quantises the model itself. The weights are on the grid already, so the
    // differences left come from rounding inside the engine's evaluation.
    const QuantisationCheck check = check_quantisation(model, data);
    EXPECT_EQ(check.positions, data.size());
    EXPECT_GT(check.correlation, 0.9999);
    EXPECT_LT(check.mean_abs_difference, 1.0);
    EXPECT_LT(check.max_abs_difference, 3.0);
}

TEST(TrainerQuantise, OutputBiasCorrectionTakesTheCommonOffsetAway) {
    const std::vector<PackedPosition> data = material_records(20, 5);
    const Model model = briefly_trained(data, 7);

    Eval::NNUE::NetworkParameters params = quantise(model);
    // correct_output_bias edits params in place, so the old bias and the differences under it are
    // recorded first.
    const std::int32_t bias = params.output_bias;
    const QuantisationCheck before = check_quantisation(model, params, data);
    const double correction = correct_output_bias(model, params, data);
    const QuantisationCheck after = check_quantisation(model, params, data);
    // The engine divides the output by 16, so one bias step is worth 1/16 of a value unit and the
    // correction can miss the mean by half a step, 1/32.
    EXPECT_NEAR(correction, before.mean_difference, 1.0 / 32);
    // The bias moves against the difference: a correction of 1.25 lowers it by 20.
    EXPECT_EQ(params.output_bias, bias - std::lround(correction * 16));
    EXPECT_LT(std::abs(after.mean_difference), 1.0);
    EXPECT_LE(after.mean_abs_difference, before.mean_abs_difference);
}

TEST(TrainerQuantise, HiddenBiasCorrectionMovesOnlyBiasesAndIsKeptOnlyWhenItHelps) {
    const std::vector<PackedPosition> data = material_records(30, 8);
    const Model model = briefly_trained(data, 9);

    // With data, quantise also adjusts hidden biases to the positions given; the weights have to
    // come out the same either way.
    const Eval::NNUE::NetworkParameters plain = quantise(model), corrected = quantise(model, data);
    EXPECT_EQ(plain.hidden1_weights, corrected.hidden1_weights);
    EXPECT_EQ(plain.hidden2_weights, corrected.hidden2_weights);
    EXPECT_EQ(plain.input_weights, corrected.input_weights);
    EXPECT_NE(plain.hidden1_biases, corrected.hidden1_biases);

    // The output correction edits its argument, hence the copies. Both candidates receive it, so
    // they are compared with their common offset already removed.
    Eval::NNUE::NetworkParameters plain_output = plain, corrected_output = corrected;
    correct_output_bias(model, plain_output, data);
    correct_output_bias(model, corrected_output, data);
    const double best = std::min(check_quantisation(model, plain_output, data).mean_abs_difference,
                                 check_quantisation(model, corrected_output, data).mean_abs_difference);
    // The calibrated network must match the better candidate exactly, since it repeats the same
    // integer computation on the same data.
    EXPECT_EQ(check_quantisation(model, calibrated_network(model, data), data).mean_abs_difference, best);
    // With no positions there is nothing to calibrate on, and the plain quantisation comes back
    // byte for byte.
    EXPECT_EQ(Varnok::Test::network_file_bytes(calibrated_network(model, {})), Varnok::Test::network_file_bytes(plain));
}

TEST(TrainerQuantise, DequantisedNetworkQuantisesBackToItself) {
    // A random network with the ends of the ranges that quantise writes (biases
    // up to 2^22, beyond which a float no longer holds every integer step).
    Eval::NNUE::NetworkParameters p = Eval::NNUE::random_network(21);
    // The ranges are symmetric: the negative ends are -32767 and -127, not -32768 and -128.
    p.input_biases[0] = 32767, p.input_biases[1] = -32767;
    p.input_weights[5] = 32767, p.input_weights[6] = -32767;
    // Quantising adds 32 to a hidden bias for rounding, so dequantise has to take it off again, or
    // each round trip would raise the bias by 32.
    p.hidden1_biases[0] = 1 << 22, p.hidden1_biases[1] = -(1 << 22);
    p.hidden2_biases[0] = 1 << 22;
    p.hidden1_weights[0] = 127, p.hidden1_weights[1] = -127;
    p.hidden2_weights[0] = 127, p.hidden2_weights[1] = -127;
    p.output_bias = -(1 << 22);
    p.output_weights[0] = 127, p.output_weights[1] = -127;
    const Model m = dequantise(p);
    // The integers hold only folded sums, which cannot be split again, so the input rows carry the
    // full weight and the factors stay zero.
    EXPECT_TRUE(std::all_of(m.factor_weights.begin(), m.factor_weights.end(), [](float w) { return w == 0; }));
    EXPECT_EQ(Varnok::Test::network_file_bytes(quantise(m)), Varnok::Test::network_file_bytes(p));
}

TEST(TrainerQuantise, NetworkFileIsWrittenThroughTheEnginesWriter) {
    Varnok::Test::ScratchDirectory dir;
    const Model model = Model::initial(12);
    ASSERT_TRUE(write_network(quantise(model), dir.path() + "net.nnue"));
    EXPECT_FALSE(Varnok::Test::file_exists(dir.path() + "net.nnue.tmp"));
    EXPECT_EQ(Varnok::Test::read_file(dir.path() + "net.nnue"), Varnok::Test::network_file_bytes(quantise(model)));
    // A missing directory is reported through the return value, so callers have to check it.
    EXPECT_FALSE(write_network(quantise(model), dir.path() + "missing/net.nnue"));
}
