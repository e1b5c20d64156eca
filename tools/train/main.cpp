// train: fits the engine's network to our own training data.
//
//   train --data FILE [--data FILE ...] --output NET --validation HELD.vtd [options]
//   train score --data HELD.vtd [--net NET] [options]
//
// Prints the training loss and the held-out loss of every epoch, appends them to
// NET.csv, draws NET.png with gnuplot when it is installed, writes the network
// after every epoch (NET, through the engine's writer) together with the float
// model (NET.model, which --resume continues from), and at the end compares
// the engine's integer evaluation with the float model on the validation set.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "nnue/network.h"
#include "quantise.h"
#include "score.h"
#include "startup.h"
#include "trainer.h"
#include "training_data.h"

using namespace Varnok;
using namespace Varnok::Training;

namespace {

constexpr std::size_t CalibrationPositions = 10000;
constexpr int ProgressSeconds = 30;

// The tool's settings where they differ from the library's: weight decay 0.1
// gave the lower held-out loss (README, figures).
TrainSettings tool_settings() {
    TrainSettings s;
    s.weight_decay = 0.1;
    return s;
}

// A training run as the command line asks for it (not the engine's UCI Options).
struct TrainArguments {
    std::vector<std::string> data;
    std::string output;
    TrainSettings settings = tool_settings();
    int epochs = 12;
    LearningRateSchedule schedule;
    bool lr_end_given = false;
    bool fit_scale = false;
    std::vector<std::string> validation;  // held-out files of whole games
    double tail_fraction = -1;             // <0: 0.02 without held-out files, else 0
    std::size_t epoch_size = 0;
    int max_score = 3000;
    std::size_t check_positions = 100000;
    bool resume = false;
    std::string init;      // a network to start from instead of random weights
    int rounded_from = 0;  // the first epoch trained with rounded weights; 0 is never
};

// Without a problem: the answer to --help, on standard output.
[[noreturn]] void usage(const std::string& problem) {
    std::ostream& out = problem.empty() ? std::cout : std::cerr;
    if (!problem.empty())
        out << "train: " << problem << "\n";
    out << "usage: train --data FILE [--data FILE ...] --output NET.nnue [--validation HELD.vtd ...]\n"
              << "       train score --data HELD.vtd [--net NET.nnue] (train score --help)\n"
              << "  [--epochs N=12] [--batch N=16384] [--lr X=0.003]\n"
              << "  [--schedule cosine|exponential=cosine] [--lr-end X=lr/100, cosine] [--lr-decay X=0.85, exponential]\n"
              << "  [--weight-decay X=0.1 decoupled] [--blend X=0.7 weight of the search score against the game result]\n"
              << "  [--scale X|fit=win-rate fit: sigmoid scale in engine units, fit: fitted to the training data's results]\n"
              << "  [--threads N=1] [--seed N=1]\n"
              << "  [--validation FILE: held-out whole games, repeatable; the loss every epoch is measured on them]\n"
              << "  [--tail-validation X=0.02 without --validation, else 0: the tail of the data, which shares\n"
              << "   games with training and reads too low] [--epoch-size N=all positions per epoch]\n"
              << "  [--max-score N=3000 positions with larger |score| are skipped] [--no-augment]\n"
              << "  [--check N=100000 validation positions for the integer check] [--resume]\n"
              << "  [--init NET.nnue: start from that network's weights (a resumed model goes first)]\n"
              << "  [--rounded-from N: from epoch N on, train with the hidden and output weights rounded as the engine "
                 "has them]\n";
    std::exit(problem.empty() ? 0 : 2);
}

TrainArguments parse(int argc, char** argv) {
    TrainArguments o;
    for (Tools::ArgumentReader args(argc, argv, usage); args.next();) {
        const std::string& a = args.flag();
        if (a == "--data")
            o.data.push_back(args.value());
        else if (a == "--output")
            o.output = args.value();
        else if (a == "--epochs")
            o.epochs = int(args.count(1));
        else if (a == "--batch")
            o.settings.batch_size = int(args.count(1));
        else if (a == "--lr")
            o.settings.learning_rate = args.number();
        else if (a == "--lr-decay")
            o.schedule.decay = args.number();
        else if (a == "--lr-end") {
            o.schedule.end = args.number();
            o.lr_end_given = true;
        } else if (a == "--schedule") {
            const std::string v = args.value();
            if (v == "cosine")
                o.schedule.kind = LearningRateSchedule::Cosine;
            else if (v == "exponential")
                o.schedule.kind = LearningRateSchedule::Exponential;
            else
                usage("unknown schedule " + v);
        } else if (a == "--weight-decay")
            o.settings.weight_decay = args.number();
        else if (a == "--blend")
            o.settings.blend = args.number();
        else if (a == "--scale") {
            o.fit_scale = args.take_if("fit");
            if (!o.fit_scale)
                o.settings.sigmoid_scale = args.number();
        }
        else if (a == "--threads")
            o.settings.threads = int(args.count(1));
        else if (a == "--seed")
            o.settings.seed = std::uint64_t(args.count(0));
        else if (a == "--validation")
            o.validation.push_back(args.value());
        else if (a == "--tail-validation")
            o.tail_fraction = args.number();
        else if (a == "--epoch-size")
            o.epoch_size = std::size_t(args.count(0));
        else if (a == "--max-score")
            o.max_score = int(args.count(0));
        else if (a == "--check")
            o.check_positions = std::size_t(args.count(0));
        else if (a == "--no-augment")
            o.settings.augment = false;
        else if (a == "--rounded-from")
            o.rounded_from = int(args.count(1));
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--init")
            o.init = args.value();
        else if (a == "--help" || a == "-h")
            usage("");
        else
            usage("unknown argument " + a);
    }
    if (o.data.empty())
        usage("no --data file");
    if (o.output.empty())
        usage("no --output file");
    if (o.settings.learning_rate <= 0 || o.schedule.decay <= 0 || o.settings.sigmoid_scale <= 0)
        usage("--lr, --lr-decay and --scale must be positive");
    o.schedule.start = o.settings.learning_rate;
    o.schedule.epochs = o.epochs;
    if (!o.lr_end_given)
        o.schedule.end = o.settings.learning_rate / 100;
    if (o.schedule.end < 0 || o.schedule.end > o.settings.learning_rate)
        usage("--lr-end must be in [0, --lr]");
    if (o.settings.weight_decay < 0 || o.settings.weight_decay * o.settings.learning_rate >= 1)
        usage("--weight-decay must be at least 0 and below 1 / lr");
    if (o.settings.blend < 0 || o.settings.blend > 1)
        usage("--blend must be between 0 and 1");
    if (o.tail_fraction < 0)
        o.tail_fraction = o.validation.empty() ? 0.02 : 0;
    if (o.tail_fraction >= 1)
        usage("--tail-validation must be in [0, 1)");
    return o;
}

// The network to write: the plain rounding for a model trained with rounded
// weights (a correction towards the float weights would undo that training),
// else the rounding corrected on calibration positions.
Eval::NNUE::NetworkParameters network_of(const Model& model, bool rounded_training,
                                         std::span<const PackedPosition> calibration) {
    return rounded_training ? quantise(model) : calibrated_network(model, calibration);
}

void draw_curve(const std::string& csv, const std::string& png, const std::string& validation_title) {
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        std::cout << "gnuplot not found: no " << png << " (apt-get install gnuplot-nox)" << std::endl;
        return;
    }
    const std::string script = png + ".gp";
    {
        std::ofstream gp(script);
        gp << "set terminal png size 900,540\n"
           << "set output '" << png << "'\n"
           << "set datafile separator ','\n"
           << "set xlabel 'epoch'\nset ylabel 'loss (mean squared, on the sigmoid)'\nset grid\n"
           << "plot '" << csv << "' using 1:2 every ::1 with linespoints title 'training', \\\n"
           << "     '' using 1:3 every ::1 with linespoints title '" << validation_title << "'\n";
    }
    if (std::system(("gnuplot '" + script + "'").c_str()) != 0)
        std::cout << "gnuplot failed" << std::endl;
    std::remove(script.c_str());
}

// Appends the records of the files with |score| <= max_score; false (after a message) on a damaged file.
bool read_records(const std::vector<std::string>& files, int max_score, std::vector<PackedPosition>& out) {
    try {
        for (const std::string& file : files) {
            DataReader reader(file);
            std::vector<PackedPosition> part = reader.read_all();
            for (const PackedPosition& r : part)
                if (std::abs(int(r.score)) <= max_score)
                    out.push_back(r);
            std::cout << file << ": " << part.size() << " positions" << std::endl;
        }
    } catch (const DataError& e) {
        std::cerr << "train: " << e.what() << std::endl;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "score")
        return score_command(argc - 1, argv + 1);
    TrainArguments o = parse(argc, argv);
    initialise_tables(argv[0]);

    // Read before the data, so that a wrong name fails at once.
    std::optional<Eval::NNUE::NetworkParameters> start_network;
    if (!o.init.empty()) {
        start_network.emplace();
        std::error_code ec;
        std::ifstream in;
        if (std::filesystem::is_regular_file(o.init, ec))
            in.open(o.init, std::ios::binary);
        std::string error = "no such file, or not a regular file";
        if (!in.is_open() || !Eval::NNUE::read_network_file(in, start_network->description, start_network->blocks(), &error)) {
            std::cerr << "train: --init " << o.init << ": " << error << std::endl;
            return 1;
        }
    }

    std::vector<PackedPosition> all, held_file;
    if (!read_records(o.data, o.max_score, all) || !read_records(o.validation, o.max_score, held_file))
        return 1;
    // Held-out files hold whole games that training never sees. The tail of a
    // merged (shuffled) file is only a fallback: nearly every game in it also
    // has positions in training, so its loss reads too low.
    const bool by_file = !o.validation.empty();
    const std::size_t tail = std::size_t(double(all.size()) * o.tail_fraction);
    std::span<const PackedPosition> training(all.data(), all.size() - tail);
    std::span<const PackedPosition> held_out = by_file ? std::span<const PackedPosition>(held_file)
                                                       : std::span<const PackedPosition>(all).last(tail);
    const char* held_name = by_file ? "held-out loss" : "tail loss (shares games with training)";
    if (training.empty()) {
        std::cerr << "train: no training positions" << std::endl;
        return 1;
    }

    // The output-bias correction is measured on training positions, so the
    // check on the held-out ones stays fair.
    std::span<const PackedPosition> calibration =
        training.last(std::min<std::size_t>(training.size(), CalibrationPositions));

    if (o.fit_scale) {
        // A shuffled file's first million positions fit the scale to a unit.
        const double fitted = fitted_sigmoid_scale(training.first(std::min<std::size_t>(training.size(), 1000000)));
        if (fitted > 0)
            o.settings.sigmoid_scale = std::round(fitted);
    }

    const std::string model_file = o.output + ".model", csv = o.output + ".csv", png = o.output + ".png";
    Model model = Model::initial(o.settings.seed);
    int done = 0;
    const bool resumed = o.resume && load_model(model, done, model_file);
    if (resumed)
        std::cout << "resuming after epoch " << done << " from " << model_file << std::endl;
    else if (start_network) {
        // The network's own integers over their scales: training goes on from
        // where that network stands, with its factoriser folded in.
        model = dequantise(*start_network);
        std::cout << "starting from the network " << o.init << std::endl;
    }
    if (!resumed)
        std::ofstream(csv, std::ios::trunc)
            << "epoch,training_loss," << (by_file ? "held_out_loss" : "tail_loss")
            << ",learning_rate,positions_per_second\n";

    std::cout << "training " << training.size() << " positions, "
              << (by_file ? "held out (whole games) " : "tail (shares games with training) ") << held_out.size()
              << ", threads " << o.settings.threads << ", batch " << o.settings.batch_size << ", lr "
              << o.settings.learning_rate;
    if (o.schedule.kind == LearningRateSchedule::Cosine)
        std::cout << " cosine to " << o.schedule.end;
    else
        std::cout << " decay " << o.schedule.decay;
    std::cout << ", weight decay " << o.settings.weight_decay << ", blend " << o.settings.blend << ", scale "
              << o.settings.sigmoid_scale << (o.fit_scale ? " (fitted)" : "")
              << (o.settings.augment ? ", mirrored copies" : "") << std::endl;

    auto rounded = [&](int epoch) { return o.rounded_from > 0 && epoch >= o.rounded_from; };
    Trainer trainer(model, o.settings);
    trainer.set_schedule(o.schedule);
    int best_epoch = 0;
    double best_loss = INFINITY;
    for (int epoch = done + 1; epoch <= o.epochs; ++epoch) {
        const double lr = o.schedule.at(epoch - 1);
        trainer.set_rounded_weights(rounded(epoch));
        const auto start = std::chrono::steady_clock::now();
        auto last_line = start;
        const double train_loss =
            trainer.train_epoch(training, epoch, o.epoch_size, [&](std::size_t n, std::size_t total) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_line < std::chrono::seconds(ProgressSeconds) || n == total)
                    return;
                last_line = now;
                const double elapsed = std::chrono::duration<double>(now - start).count();
                std::fprintf(stderr, "epoch %d: %zu/%zu positions, %.0f positions/s, %.0f s left\n", epoch, n, total,
                             double(n) / elapsed, elapsed * double(total - n) / double(n));
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t seen = o.epoch_size ? std::min(o.epoch_size, training.size()) : training.size();
        const double rate = double(seen) / std::max(seconds, 1e-9);
        const double validation_loss = held_out.empty() ? NAN : trainer.loss(held_out);
        if (validation_loss < best_loss) {
            best_loss = validation_loss;
            best_epoch = epoch;
        }
        std::printf("epoch %3d  training loss %.6f  %s %.6f  lr %.2e  %.0f positions/s\n", epoch, train_loss,
                    held_name, validation_loss, lr, rate);
        std::fflush(stdout);
        std::ofstream(csv, std::ios::app)
            << epoch << ',' << train_loss << ',' << validation_loss << ',' << lr << ',' << rate << '\n';
        if (!write_network(network_of(model, rounded(epoch), calibration), o.output)
            || !save_model(model, epoch, model_file)) {
            std::cerr << "train: cannot write " << o.output << std::endl;
            return 1;
        }
    }
    draw_curve(csv, png, by_file ? "held out" : "tail (shares games with training)");
    if (best_epoch > 0)
        std::printf("lowest %s %.6f after epoch %d of this run\n", held_name, best_loss, best_epoch);
    // A resumed run with every epoch done writes the network afresh from the model.
    if (done >= o.epochs && !write_network(network_of(model, rounded(o.epochs), calibration), o.output)) {
        std::cerr << "train: cannot write " << o.output << std::endl;
        return 1;
    }

    std::span<const PackedPosition> sample = held_out.empty() ? training : held_out;
    sample = sample.first(std::min(sample.size(), o.check_positions));
    // A model trained with rounded weights is the rounded one: the engine is
    // compared with that, and its network is the plain rounding.
    Model reference = model;
    if (rounded(o.epochs))
        round_to_engine_steps(reference.dense);
    const QuantisationCheck check =
        check_quantisation(reference, network_of(model, rounded(o.epochs), calibration), sample);
    std::printf("integer check on %zu positions: correlation %.5f, mean |difference| %.2f cp, max %.1f cp",
                check.positions, check.correlation, check.mean_abs_difference, check.max_abs_difference);
    if (rounded(o.epochs))
        std::printf(" (plain rounding of the rounded-weight model)\n");
    else {
        const QuantisationCheck plain = check_quantisation(reference, quantise(model), sample);
        std::printf(" (bias-corrected; plain rounding: correlation %.5f, mean %.2f cp, max %.1f cp)\n",
                    plain.correlation, plain.mean_abs_difference, plain.max_abs_difference);
    }
    if (by_file) {
        // The checks loaded their own roundings: score the file as written.
        std::ifstream written(o.output, std::ios::binary);
        if (!written || !Eval::NNUE::load_network(o.output, written)) {
            std::cerr << "train: cannot load " << o.output << std::endl;
            return 1;
        }
        std::cout << "held-out games, the written network against the search score and the hand-written evaluation:\n"
                  << format_score_table(score_records(held_out, ScoreBlend, ScoreScale, true, o.settings.threads),
                                        ScoreBlend, ScoreScale);
    }
    std::cout << "network written to " << o.output << std::endl;
    return 0;
}
