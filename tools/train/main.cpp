// train: fits the engine's network to our own training data.
//
//   train --data FILE [--data FILE ...] --output NET [options]
//
// Prints the training and validation loss of every epoch, appends them to
// NET.csv, draws NET.png with gnuplot when it is installed, writes the network
// after every epoch (NET, through the engine's writer) together with the float
// model (NET.model, which --resume continues from), and at the end compares
// the engine's integer evaluation with the float model on the validation set.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "quantise.h"
#include "startup.h"
#include "trainer.h"
#include "training_data.h"

using namespace Varnok;
using namespace Varnok::Training;

namespace {

constexpr std::size_t CalibrationPositions = 10000;
constexpr int ProgressSeconds = 30;

struct Options {
    std::vector<std::string> data;
    std::string output;
    TrainSettings settings;
    int epochs = 12;
    double lr_decay = 0.85;
    double validation_fraction = 0.02;
    std::size_t epoch_size = 0;
    int max_score = 3000;
    std::size_t check_positions = 100000;
    bool resume = false;
    int rounded_from = 0;  // the first epoch trained with rounded weights; 0 is never
};

// Without a problem: the answer to --help, on standard output.
[[noreturn]] void usage(const std::string& problem) {
    std::ostream& out = problem.empty() ? std::cout : std::cerr;
    if (!problem.empty())
        out << "train: " << problem << "\n";
    out << "usage: train --data FILE [--data FILE ...] --output NET.nnue\n"
              << "  [--epochs N=12] [--batch N=16384] [--lr X=0.003] [--lr-decay X=0.85 per epoch]\n"
              << "  [--blend X=0.7 weight of the search score against the game result]\n"
              << "  [--scale X=win-rate fit, sigmoid scale in engine units] [--threads N=1] [--seed N=1]\n"
              << "  [--validation X=0.02 fraction held out] [--epoch-size N=all positions per epoch]\n"
              << "  [--max-score N=3000 positions with larger |score| are skipped] [--no-augment]\n"
              << "  [--check N=100000 validation positions for the integer check] [--resume]\n"
              << "  [--rounded-from N: from epoch N on, train with the hidden and output weights rounded as the engine "
                 "has them]\n";
    std::exit(problem.empty() ? 0 : 2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage("missing value after " + a);
            return argv[++i];
        };
        auto number = [&]() {
            std::string v = value();
            char* end = nullptr;
            double x = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !std::isfinite(x))
                usage("bad number for " + a + ": " + v);
            return x;
        };
        auto count = [&](double min) {
            double x = number();
            if (x < min || x != std::floor(x))
                usage("bad count for " + a);
            return x;
        };
        if (a == "--data")
            o.data.push_back(value());
        else if (a == "--output")
            o.output = value();
        else if (a == "--epochs")
            o.epochs = int(count(1));
        else if (a == "--batch")
            o.settings.batch_size = int(count(1));
        else if (a == "--lr")
            o.settings.learning_rate = number();
        else if (a == "--lr-decay")
            o.lr_decay = number();
        else if (a == "--blend")
            o.settings.blend = number();
        else if (a == "--scale")
            o.settings.sigmoid_scale = number();
        else if (a == "--threads")
            o.settings.threads = int(count(1));
        else if (a == "--seed")
            o.settings.seed = std::uint64_t(count(0));
        else if (a == "--validation")
            o.validation_fraction = number();
        else if (a == "--epoch-size")
            o.epoch_size = std::size_t(count(0));
        else if (a == "--max-score")
            o.max_score = int(count(0));
        else if (a == "--check")
            o.check_positions = std::size_t(count(0));
        else if (a == "--no-augment")
            o.settings.augment = false;
        else if (a == "--rounded-from")
            o.rounded_from = int(count(1));
        else if (a == "--resume")
            o.resume = true;
        else if (a == "--help" || a == "-h")
            usage("");
        else
            usage("unknown argument " + a);
    }
    if (o.data.empty())
        usage("no --data file");
    if (o.output.empty())
        usage("no --output file");
    if (o.settings.learning_rate <= 0 || o.lr_decay <= 0 || o.settings.sigmoid_scale <= 0)
        usage("--lr, --lr-decay and --scale must be positive");
    if (o.settings.blend < 0 || o.settings.blend > 1)
        usage("--blend must be between 0 and 1");
    if (o.validation_fraction < 0 || o.validation_fraction >= 1)
        usage("--validation must be in [0, 1)");
    return o;
}

// The network to write: the plain rounding for a model trained with rounded
// weights (a correction towards the float weights would undo that training),
// else the rounding corrected on calibration positions.
Eval::NNUE::NetworkParameters network_of(const Model& model, bool rounded_training,
                                         std::span<const PackedPosition> calibration) {
    return rounded_training ? quantise(model) : calibrated_network(model, calibration);
}

void draw_curve(const std::string& csv, const std::string& png) {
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
           << "     '' using 1:3 every ::1 with linespoints title 'validation'\n";
    }
    if (std::system(("gnuplot '" + script + "'").c_str()) != 0)
        std::cout << "gnuplot failed" << std::endl;
    std::remove(script.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    initialise_tables(argv[0]);

    std::vector<PackedPosition> all;
    try {
        for (const std::string& file : o.data) {
            DataReader reader(file);
            std::vector<PackedPosition> part = reader.read_all();
            for (const PackedPosition& r : part)
                if (std::abs(int(r.score)) <= o.max_score)
                    all.push_back(r);
            std::cout << file << ": " << part.size() << " positions" << std::endl;
        }
    } catch (const DataError& e) {
        std::cerr << "train: " << e.what() << std::endl;
        return 1;
    }
    // The merged files are shuffled, so the tail is a fair sample.
    const std::size_t validation = std::size_t(double(all.size()) * o.validation_fraction);
    std::span<const PackedPosition> training(all.data(), all.size() - validation);
    std::span<const PackedPosition> held_out(all.data() + training.size(), validation);
    if (training.empty()) {
        std::cerr << "train: no training positions" << std::endl;
        return 1;
    }

    // The output-bias correction is measured on training positions, so the
    // check on the held-out ones stays fair.
    std::span<const PackedPosition> calibration =
        training.last(std::min<std::size_t>(training.size(), CalibrationPositions));

    const std::string model_file = o.output + ".model", csv = o.output + ".csv", png = o.output + ".png";
    Model model = Model::initial(o.settings.seed);
    int done = 0;
    if (o.resume && load_model(model, done, model_file))
        std::cout << "resuming after epoch " << done << " from " << model_file << std::endl;
    else
        std::ofstream(csv, std::ios::trunc)
            << "epoch,training_loss,validation_loss,learning_rate,positions_per_second\n";

    std::cout << "training " << training.size() << " positions, validation " << held_out.size() << ", threads "
              << o.settings.threads << ", batch " << o.settings.batch_size << ", lr " << o.settings.learning_rate
              << " decay " << o.lr_decay << ", blend " << o.settings.blend << ", scale " << o.settings.sigmoid_scale
              << (o.settings.augment ? ", mirrored copies" : "") << std::endl;

    auto rounded = [&](int epoch) { return o.rounded_from > 0 && epoch >= o.rounded_from; };
    Trainer trainer(model, o.settings);
    for (int epoch = done + 1; epoch <= o.epochs; ++epoch) {
        const double lr = o.settings.learning_rate * std::pow(o.lr_decay, epoch - 1);
        trainer.set_learning_rate(lr);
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
        std::printf("epoch %3d  training loss %.6f  validation loss %.6f  lr %.2e  %.0f positions/s\n", epoch,
                    train_loss, validation_loss, lr, rate);
        std::fflush(stdout);
        std::ofstream(csv, std::ios::app)
            << epoch << ',' << train_loss << ',' << validation_loss << ',' << lr << ',' << rate << '\n';
        if (!write_network(network_of(model, rounded(epoch), calibration), o.output)
            || !save_model(model, epoch, model_file)) {
            std::cerr << "train: cannot write " << o.output << std::endl;
            return 1;
        }
    }
    draw_curve(csv, png);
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
    std::cout << "network written to " << o.output << std::endl;
    return 0;
}
