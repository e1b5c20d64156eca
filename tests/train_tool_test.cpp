// The train program as users run it: training, resuming, refusals, the
// held-out loss and the "score" command's figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "evaluate.h"
#include "model.h"
#include "nnue/network.h"
#include "score.h"
#include "support/networks.h"
#include "trainer.h"
#include "trainer_fixtures.h"
#include "training_data.h"

using namespace Varnok;
using namespace Varnok::Training;
using namespace Varnok::Training::Fixtures;
using Varnok::Test::Board;

namespace {

// Runs the train binary; returns its exit status and its standard output.
int run_train(const std::string& arguments, std::string* output = nullptr) {
    // The shell splits the arguments at spaces, so paths passed in must not contain any. Standard
    // error is dropped, so tests can look only at standard output and the status.
    const std::string command = std::string(VARNOK_TRAIN_PATH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    // The pipe is drained to its end before pclose waits for the child. Closing it sooner could
    // kill a child that is still writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    // A child ended by a signal gives -1, so a crash can't pass for a refusal with status 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Counts newline characters, so a last line without one is not counted, and a file that can't be
// opened gives 0.
int line_count(const std::string& path) {
    std::ifstream in(path);
    return int(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

TEST(TrainTool, TrainsWritesALoadableNetworkAndResumesAfterTheLastEpoch) {
    Varnok::Test::ScratchDirectory dir;
    const std::string data = dir.path() + "data.vtd", net = dir.path() + "net.nnue";
    write_file(data, material_records(8, 2), 8);
    const std::string common = "--data " + data + " --output " + net + " --batch 64 --threads 2 --tail-validation 0.2";

    std::string out;
    ASSERT_EQ(run_train(common + " --epochs 2", &out), 0) << out;
    EXPECT_NE(out.find("epoch   2"), std::string::npos) << out;
    EXPECT_NE(out.find("integer check on"), std::string::npos) << out;
    EXPECT_EQ(line_count(net + ".csv"), 3) << "header and two epochs";
    std::ifstream file(net, std::ios::binary);
    EXPECT_TRUE(Eval::NNUE::load_network("trained", file)) << "the engine loads what the trainer wrote";

    // --epochs is the total, not a number to add: after two finished epochs, 3 runs just one more.
    // The log grows from three lines to four, so resuming appends to it.
    ASSERT_EQ(run_train(common + " --epochs 3 --resume", &out), 0) << out;
    EXPECT_NE(out.find("resuming after epoch 2"), std::string::npos) << out;
    // The three spaces matter: they match an epoch's own progress line, while "resuming after
    // epoch 2" has a single space and doesn't trip this check.
    EXPECT_EQ(out.find("epoch   2"), std::string::npos) << out;
    EXPECT_NE(out.find("epoch   3"), std::string::npos) << out;
    EXPECT_EQ(line_count(net + ".csv"), 4);
}

TEST(TrainTool, InitStartsFromTheWeightsOfTheNetworkGiven) {
    Varnok::Test::ScratchDirectory dir;
    const std::string data = dir.path() + "data.vtd", first = dir.path() + "first.nnue", next = dir.path() + "next.nnue";
    write_file(data, material_records(8, 2), 8);
    const std::string common = "--data " + data + " --batch 64 --threads 2 --tail-validation 0.2 --epochs 1";
    std::string out;
    ASSERT_EQ(run_train(common + " --output " + first, &out), 0) << out;
    // Steps far below one integer step leave every weight where it started,
    // and the rounded epochs write the plain rounding.
    ASSERT_EQ(run_train(common + " --output " + next + " --init " + first + " --lr 1e-12 --weight-decay 0 --rounded-from 1",
                        &out),
              0)
        << out;
    EXPECT_NE(out.find("starting from the network " + first), std::string::npos) << out;
    // Comparing whole files covers every weight and the header at once, so a single weight rounded
    // differently on the way in or out fails here.
    EXPECT_EQ(Varnok::Test::read_file(next), Varnok::Test::read_file(first));
}

TEST(TrainTool, RefusesBadArgumentsAndDamagedData) {
    Varnok::Test::ScratchDirectory dir;
    const std::string data = dir.path() + "data.vtd", net = dir.path() + "net.nnue";
    write_file(data, material_records(2, 3), 2);
    struct Case {
        std::string arguments;
        int status;
    };
    // Status 2 marks a command line that is wrong in itself, status 1 a well-formed one whose
    // files can't be used. The cases before the missing data file give 2, and that one and those
    // after it give 1.
    const Case cases[] = {
        {"--output " + net, 2},  // no data
        {"--data " + data, 2},   // no output
        {"--data " + data + " --output " + net + " --epochs 0", 2},
        {"--data " + data + " --output " + net + " --blend 1.5", 2},
        {"--data " + data + " --output " + net + " --lr x", 2},
        {"--data " + data + " --output " + net + " --frobnicate", 2},
        {"--data " + dir.path() + "missing.vtd --output " + net, 1},
        {"--data " + data + " --output " + net + " --init " + dir.path() + "missing.nnue", 1},
        {"--data " + data + " --output " + net + " --init " + data, 1},  // not a network
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_train(c.arguments), c.status) << c.arguments;
    // The cut leaves the header and exactly one whole record, so no half record is there to give
    // the damage away.
    std::filesystem::resize_file(data, HeaderSize + RecordSize);
    EXPECT_EQ(run_train("--data " + data + " --output " + net), 1) << "truncated data file";
    // Every run above used the same output path, so this shows that none of the refusals left a
    // network behind.
    EXPECT_FALSE(Varnok::Test::file_exists(net));
}

// ---------------------------------------------------------------- scoring

namespace {

// A network that puts out `value` for every position: only the output bias is set.
Eval::NNUE::NetworkParameters constant_network(Value value) {
    // The empty braces zero all other parameters, so the position adds nothing to the output. The
    // bias is held in sixteenths of a value: 300 is stored as 4800 and comes out as 300 before
    // material scaling and damping.
    Eval::NNUE::NetworkParameters p{};
    p.output_bias = 16 * value;
    return p;
}

double sigmoid_of(double x) { return 1 / (1 + std::exp(-x)); }

}  // namespace

TEST(TrainScore, FiguresOfAHandSetNetworkAndTheHandWrittenEvaluationAreTheEnginesStaticValues) {
    // Scores in every band: 0.5 pawn (104) opens the second band.
    const Value scores[] = {0, 104, -500, 1000, -60};
    const int results[] = {0, 1, -1, 1, 0};
    std::vector<PackedPosition> records;
    for (std::size_t i = 0; i < SampleFens.size(); ++i)
        records.push_back(record_of(SampleFens[i], scores[i], results[i]));
    ASSERT_TRUE(Varnok::Test::load_test_network(constant_network(300)));
    // A search run earlier in this process leaves its tempo behind; the tool
    // scores without one.
    const Value was_tempo = std::exchange(Eval::tempo_bonus, 0);
    const double blend = 0.6, scale = 250;
    const ScoreTable table = score_records(records, blend, scale, true, 2);

    // The values an engine search starts from: the network's scaled by material
    // and damped by the fifty-move counter, and evaluate_position without the network.
    struct Expected {
        double loss = 0, abs_error = 0, value_score = 0, score_score = 0;
    };
    // The index is the table's row: 0 for the record's own score, 1 for the network, 2 for the
    // hand-written evaluation.
    Expected e[3];
    const bool was_enabled = Eval::network_enabled;
    // With the network on, evaluate_position would not give the hand-written value. static_values
    // must still return the network's value while this is off, as the loop checks.
    Eval::network_enabled = false;
    for (const PackedPosition& r : records) {
        Board b(to_fen(r));
        const int r50 = b.pos.halfmove_clock();
        // The order of the integer divisions matters, since each drops its remainder. With a
        // material scale of 1024 and a fifty-move counter of 5, 300 stays 300 and then becomes 300
        // * 95 / 100 = 285. The 64-bit product keeps the first step from overflowing.
        const Value network = Value(std::int64_t(300) * material_scale(r) / 1024) * (100 - r50) / 100;
        const Value values[3] = {r.score, network, Eval::evaluate_position(b.pos)};
        const StaticValues v = static_values(r, true);
        EXPECT_EQ(v.network, values[1]) << to_fen(r);
        EXPECT_EQ(v.classical, values[2]) << to_fen(r);
        for (int k = 0; k < 3; ++k) {
            // The loss is the squared gap between the value turned into a winning chance and the
            // target blended from score and result, so even row 0 can have a loss above zero.
            const double d = sigmoid_of(values[k] / scale) - target_of(r, blend, scale);
            e[k].loss += d * d;
            e[k].abs_error += std::abs(values[k] - r.score);
            // These two sums give the slope of the best line through the origin, value against
            // score. Values exactly twice the scores would give 2.
            e[k].value_score += double(values[k]) * r.score;
            e[k].score_score += double(r.score) * r.score;
        }
    }
    // Both settings are shared by the whole process, so they are put back for the tests that run
    // later.
    Eval::network_enabled = was_enabled;
    Eval::tempo_bonus = was_tempo;
    const double n = double(records.size());
    EXPECT_EQ(table.positions, records.size());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(table.total[k].positions, records.size());
        EXPECT_NEAR(table.total[k].loss, e[k].loss / n, 1e-12) << k;
        // The errors were summed in engine units. Multiplying by 100 / PawnValueEg turns them into
        // centipawns, so an error of one PawnValueEg reads as 100.
        EXPECT_NEAR(table.total[k].mae_cp, e[k].abs_error / n * 100 / PawnValueEg, 1e-9) << k;
        EXPECT_NEAR(table.total[k].slope, e[k].value_score / e[k].score_score, 1e-12) << k;
    }
    // Row 0 measures the score against itself, so its error is exactly zero and its slope divides
    // two equal sums. No tolerance is needed.
    EXPECT_EQ(table.total[0].mae_cp, 0.0);
    EXPECT_EQ(table.total[0].slope, 1.0);
    const std::size_t band_counts[ScoreBands] = {2, 1, 1, 1};
    for (int b = 0; b < ScoreBands; ++b)
        EXPECT_EQ(table.bands[b][1].positions, band_counts[b]) << "band " << b;
    // Band 3 holds only the fourth record, with score 1000, so its mean loss is that record's
    // single squared error.
    EXPECT_NEAR(table.bands[3][0].loss,
                std::pow(sigmoid_of(1000 / scale) - target_of(records[3], blend, scale), 2), 1e-12);
}

TEST(TrainScore, FiguresDoNotDependOnTheThreadCountAndNeedNoNetwork) {
    const std::vector<PackedPosition> records = material_records(30, 41);
    ASSERT_TRUE(Varnok::Test::load_test_network(constant_network(-40)));
    const ScoreTable one = score_records(records, 0.7, 220, true, 1), three = score_records(records, 0.7, 220, true, 3);
    for (int k = 0; k < 3; ++k) {
        // The comparison is exact on purpose. Adding doubles in another order can change the last
        // bits, so the sums must not depend on how the records are shared among threads.
        EXPECT_EQ(one.total[k].loss, three.total[k].loss) << k;
        EXPECT_EQ(one.total[k].mae_cp, three.total[k].mae_cp) << k;
    }
    // Without the network its row stays empty and the hand-written row is unchanged. The printed
    // table must then not contain the word "network" anywhere, headings included.
    const ScoreTable without = score_records(records, 0.7, 220, false, 2);
    EXPECT_EQ(without.total[1].positions, 0u);
    EXPECT_EQ(without.total[2].loss, one.total[2].loss);
    EXPECT_EQ(format_score_table(without, 0.7, 220).find("network"), std::string::npos);
}

TEST(TrainScore, FittedScaleRecoversTheScaleTheResultsWereDrawnWith) {
    // At each score, wins and losses in the proportion sigmoid(score / 300).
    std::vector<PackedPosition> records;
    // Every record is the same position, so only score and result can steer the fit.
    const PackedPosition base = record_of(std::string(StartFen));
    for (int score = -900; score <= 900; score += 100) {
        // At score 300 the chance is sigmoid(1), about 0.731, so 731 of 1000 records are wins and
        // the rest losses. At score 0 it is 500 each.
        const int wins = int(std::lround(1000 * sigmoid_of(score / 300.0)));
        for (int i = 0; i < 1000; ++i) {
            PackedPosition r = base;
            r.score = std::int16_t(score);
            r.result = std::int8_t(i < wins ? 1 : -1);
            records.push_back(r);
        }
    }
    // Rounding to whole wins shifts the proportions slightly, hence the tolerance of 3. With no
    // records there is nothing to fit, and the result is 0.
    EXPECT_NEAR(fitted_sigmoid_scale(records), 300, 3);
    EXPECT_EQ(fitted_sigmoid_scale({}), 0);
}

TEST(TrainScore, PhaseBandsCountThePiecesBesidePawnsAndKings) {
    struct Case {
        std::string fen;
        int band;
    };
    // Counting both sides together, the cases have 0, 2, 5, 12 and 14 such pieces. Two rooks still
    // belong to band 0, and 12 already reaches the top band.
    const Case cases[] = {
        {"4k3/3p4/8/8/8/8/4P3/4K3 w - - 0 1", 0},
        {"8/5pk1/6p1/3R4/7P/6P1/1r3PK1/8 b - - 5 41", 0},
        {"r3k3/8/8/8/8/8/8/R2QK1NR w - - 0 1", 1},
        {"r3k2r/pp1n1ppp/2p1pn2/q2p4/1bPP4/2N1PN2/PPQ2PPP/R3KB1R b KQkq - 3 9", 3},
        {std::string(StartFen), 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phase_band(record_of(c.fen)), c.band) << c.fen;
}

TEST(TrainTool, HeldOutFileIsScoredEveryEpochAndTrainingKeepsEveryPosition) {
    Varnok::Test::ScratchDirectory dir;
    const std::string data = dir.path() + "data.vtd", held = dir.path() + "held.vtd", net = dir.path() + "net.nnue";
    // Different seeds give the two files different random games, and different sizes let the
    // printed counts show which file each number came from.
    const std::vector<PackedPosition> train_records = material_records(8, 2), held_records = material_records(3, 9);
    write_file(data, train_records, 8);
    write_file(held, held_records, 3);

    std::string out;
    ASSERT_EQ(run_train("--data " + data + " --validation " + held + " --output " + net
                            + " --batch 64 --threads 2 --epochs 2 --scale 220",
                        &out),
              0)
        << out;
    EXPECT_NE(out.find("training " + std::to_string(train_records.size()) + " positions, held out (whole games) "
                       + std::to_string(held_records.size())),
              std::string::npos)
        << "no tail is taken from the training data\n"
        << out;
    EXPECT_NE(out.find("epoch   2  training loss"), std::string::npos) << out;
    EXPECT_NE(out.find("held-out loss"), std::string::npos) << out;
    EXPECT_NE(out.find("lowest held-out loss"), std::string::npos) << out;
    // The final table scores the network as written, as "train score" does.
    auto network_line = [](const std::string& text) {
        const std::size_t at = text.find("\nnetwork ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at + 1) - at);
    };
    std::string scored;
    ASSERT_EQ(run_train("score --data " + held + " --net " + net, &scored), 0) << scored;
    // Two missing rows would compare equal as empty strings, so the row is first shown to exist.
    EXPECT_FALSE(network_line(out).empty()) << out;
    // The score run is given neither blend nor scale, so its defaults must lead to the same row as
    // the training run with --scale 220.
    EXPECT_EQ(network_line(out), network_line(scored)) << out << scored;
    EXPECT_EQ(Varnok::Test::read_file(net + ".csv").rfind("epoch,training_loss,held_out_loss,", 0), 0u);

    // Without a held-out file the tail is the fallback, and it says what it is.
    ASSERT_EQ(run_train("--data " + data + " --output " + net + " --batch 64 --epochs 1 --tail-validation 0.25 --scale fit", &out),
              0);
    EXPECT_NE(out.find("tail loss (shares games with training)"), std::string::npos) << out;
    EXPECT_NE(out.find("(fitted)"), std::string::npos) << "--scale fit\n" << out;
    // This run reuses the output path without --resume, so the log must have been started afresh:
    // had it been appended to, the held_out_loss heading would still stand at position 0. The
    // column name changes with the source of the loss.
    EXPECT_EQ(Varnok::Test::read_file(net + ".csv").rfind("epoch,training_loss,tail_loss,", 0), 0u);
}

TEST(TrainTool, ScoreCommandPrintsTheTableAndRefusesBadArguments) {
    Varnok::Test::ScratchDirectory dir;
    const std::string data = dir.path() + "held.vtd", net = dir.path() + "flat.nnue";
    write_file(data, material_records(3, 11), 3);
    // An all-zero network is enough here, since the test looks at the table's labels and not its
    // figures.
    Varnok::Test::write_file(net, Varnok::Test::network_file_bytes(constant_network(0)));

    std::string out;
    ASSERT_EQ(run_train("score --data " + data + " --net " + net + " --threads 2", &out), 0) << out;
    for (const char* text : {"search score", "network", "hand-written", "fitted scale", "2.0-4.0"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    ASSERT_EQ(run_train("score --data " + data, &out), 0) << "the built-in network by default";
    EXPECT_NE(out.find("the built-in network"), std::string::npos) << out;

    struct Case {
        std::string arguments;
        int status;
    };
    // Both commands keep the same split: 2 for a missing or out-of-range argument, 1 for a file
    // that is absent or is not a network. The last four cases lack the word "score" and so go to
    // training, where --lr-end may not exceed --lr.
    const Case cases[] = {
        {"score", 2},
        {"score --data " + data + " --blend 2", 2},
        {"score --data " + data + " --scale 0", 2},
        {"score --data " + data + " --net " + dir.path() + "missing.nnue", 1},
        {"score --data " + data + " --net " + data, 1},  // not a network
        {"score --data " + dir.path() + "missing.vtd", 1},
        {"--data " + data + " --output " + net + " --schedule steps", 2},
        {"--data " + data + " --output " + net + " --lr 0.001 --lr-end 0.01", 2},
        {"--data " + data + " --output " + net + " --weight-decay -1", 2},
        {"--data " + data + " --output " + net + " --validation " + dir.path() + "missing.vtd", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_train(c.arguments), c.status) << c.arguments;
}
