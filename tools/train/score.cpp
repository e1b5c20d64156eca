/*
 * Measures how well the network and the hand-written evaluation predict the training targets, and
 * prints the result as tables. score_command reads and filters the records, loads a network into
 * the engine and hands both to score_records, which splits the work into chunks for a pool of
 * threads and merges their sums. The three evaluators are known only by index throughout: 0 is the
 * search score, 1 the network, 2 the hand-written evaluation. The command ends by fitting the
 * sigmoid scale to the game results, over all records and for each band of piece counts.
 */
#include "score.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "arguments.h"
#include "evaluate.h"
#include "nnue/network.h"
#include "position.h"
#include "startup.h"
#include "trainer.h"

namespace Varnok::Training {

namespace {

double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// Running sums of one evaluator, added chunk by chunk in a fixed order.
struct Sums {
    std::size_t n = 0;
    double loss = 0, abs_error = 0, value_score = 0, score_score = 0;

    // The loss compares winning chances, the other sums raw values. A value of 220 at scale 220
    // gives sigmoid(1) = 0.731; against a target of 0.5 that adds about 0.053.
    void add(double value, double score, double target, double scale) {
        const double d = sigmoid(value / scale) - target;
        ++n;
        loss += d * d;
        abs_error += std::abs(value - score);
        value_score += value * score;
        score_score += score * score;
    }
    void add(const Sums& o) {
        n += o.n;
        loss += o.loss;
        abs_error += o.abs_error;
        value_score += o.value_score;
        score_score += o.score_score;
    }
    EvaluatorFigures figures() const {
        EvaluatorFigures f;
        f.positions = n;
        // An empty sum keeps the default figures, which avoids a division by zero;
        // format_score_table leaves out rows with no positions.
        if (n == 0)
            return f;
        f.loss = loss / double(n);
        f.mae_cp = abs_error / double(n) * 100.0 / PawnValueEg;
        // The slope of the best line through the origin from score to value: scores 100 and -200
        // with values 80 and -160 give 40000 / 50000 = 0.8, an evaluator that speaks too softly.
        // The search score measured against itself gives 1.
        f.slope = score_score > 0 ? value_score / score_score : 0;
        return f;
    }
};

struct TableSums {
    std::array<Sums, 3> total;
    std::array<std::array<Sums, 3>, ScoreBands> bands;
};

// Bands go by size, not sign. A score exactly on an edge belongs to the higher band, and the last
// band has no upper end.
int band_of(Value score) {
    const double pawns = std::abs(double(score)) / PawnValueEg;
    int b = 0;
    while (b + 1 < ScoreBands && pawns >= ScoreBandPawns[b + 1])
        ++b;
    return b;
}

double result_error(std::span<const PackedPosition> records, double scale) {
    double e = 0;
    for (const PackedPosition& r : records) {
        // Maps a result of -1, 0 or 1 to 0, 0.5 or 1. The sum is not divided by the count, which
        // does not move the minimum that fitted_sigmoid_scale looks for.
        const double d = sigmoid(r.score / scale) - (r.result + 1) / 2.0;
        e += d * d;
    }
    return e;
}

}  // namespace

// The order and the limits in these names must follow the bands that phase_band returns.
const std::array<const char*, PhaseBands> PhaseBandNames = {"0-2 pieces", "3-6 pieces", "7-10 pieces",
                                                            "11-14 pieces"};

// Counts the knights, bishops, rooks and queens of both sides, 14 at the start of a game.
// Promotions can take the count higher, and the last band takes those as well: 7 pieces give band
// 2, 15 give band 3.
int phase_band(const PackedPosition& record) {
    const UnpackedPosition u = unpack(record);
    int pieces = 0;
    for (Piece pc : u.board)
        if (pc != NoPiece && type_of(pc) != Pawn && type_of(pc) != King)
            ++pieces;
    return pieces <= 2 ? 0 : pieces <= 6 ? 1 : pieces <= 10 ? 2 : 3;
}

StaticValues static_values(const PackedPosition& record, bool with_network) {
    // The caches of the calling thread, as a search thread has its own.
    thread_local MaterialTable material;
    thread_local PawnTable pawns;
    TaperedScore contempt = ZeroScore;
    Eval::EvalContext ctx{material, pawns, contempt};
    Position pos;
    PlyState st;
    pos.set_from_fen(to_fen(record), false, &st, nullptr);
    StaticValues v;
    // What evaluate_position gives with "Use NNUE" false, and when its hybrid choice takes the network.
    v.classical = Eval::damp_and_clamp(Eval::classical_value(pos, ctx), pos.halfmove_clock());
    // Without the network the field is a plain 0, which is not an evaluation; score_records skips
    // that evaluator.
    v.network = with_network ? Eval::damp_and_clamp(Eval::scaled_network_value(pos), pos.halfmove_clock()) : 0;
    return v;
}

ScoreTable score_records(std::span<const PackedPosition> records, double blend, double sigmoid_scale,
                         bool with_network, int threads) {
    constexpr std::size_t Chunk = 1024;
    // Rounds up so that a partial chunk counts: 2500 records make 3 chunks, the last with 452.
    const std::size_t chunks = (records.size() + Chunk - 1) / Chunk;
    // One slot for each chunk, not for each thread. Floating-point sums depend on their order, so
    // this makes the table the same for any number of threads.
    std::vector<TableSums> parts(chunks);
    std::atomic<std::size_t> next{0};
    WorkerPool pool(std::max(1, threads));
    pool.run([&](int) {
        // The atomic counter gives each chunk to exactly one worker, so the slot in parts needs no
        // lock. A worker stops at the first number past the end.
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) {
            TableSums& s = parts[c];
            for (std::size_t i = c * Chunk; i < std::min(records.size(), (c + 1) * Chunk); ++i) {
                const PackedPosition& r = records[i];
                const StaticValues v = static_values(r, with_network);
                const double target = target_of(r, blend, sigmoid_scale);
                const double values[3] = {double(r.score), double(v.network), double(v.classical)};
                // The search score picks the band for all evaluators, so the rows of one band
                // describe the same positions.
                const int band = band_of(r.score);
                for (int e = 0; e < 3; ++e) {
                    if (e == 1 && !with_network)
                        continue;
                    s.total[e].add(values[e], r.score, target, sigmoid_scale);
                    s.bands[band][e].add(values[e], r.score, target, sigmoid_scale);
                }
            }
        }
    });
    // Merging in chunk order, after the pool has finished, keeps the additions in a fixed
    // sequence.
    TableSums sum;
    for (const TableSums& p : parts)
        for (int e = 0; e < 3; ++e) {
            sum.total[e].add(p.total[e]);
            for (int b = 0; b < ScoreBands; ++b)
                sum.bands[b][e].add(p.bands[b][e]);
        }
    ScoreTable table;
    table.positions = records.size();
    for (int e = 0; e < 3; ++e) {
        table.total[e] = sum.total[e].figures();
        for (int b = 0; b < ScoreBands; ++b)
            table.bands[b][e] = sum.bands[b][e].figures();
    }
    return table;
}

double fitted_sigmoid_scale(std::span<const PackedPosition> records) {
    if (records.empty())
        return 0;
    // Golden-section search: the error is smooth and has one minimum in this range for real data.
    double lo = 20, hi = 4000;
    // g is the golden ratio's inverse, about 0.618, and the first probes lie near 1540 and 2480.
    // Since g * g = 1 - g, one probe of each interval falls on a probe of the next.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double ea = result_error(records, a), eb = result_error(records, b);
    // Each pass keeps 0.618 of the interval, so 19 passes shrink 3980 to below 0.5, at one new run
    // over the records per pass. If the error only falls towards an end of the range, the result
    // lands next to that end.
    while (hi - lo > 0.5) {
        if (ea < eb) {
            // The minimum lies below b, so the old a becomes the new upper probe together with its
            // error, and only the lower one is computed.
            hi = b;
            b = a;
            eb = ea;
            a = hi - g * (hi - lo);
            ea = result_error(records, a);
        } else {
            lo = a;
            a = b;
            ea = eb;
            b = lo + g * (hi - lo);
            eb = result_error(records, b);
        }
    }
    return (lo + hi) / 2;
}

std::string format_score_table(const ScoreTable& table, double blend, double sigmoid_scale) {
    static const char* const Names[3] = {"search score", "network", "hand-written"};
    std::ostringstream os;
    char line[160];
    std::snprintf(line, sizeof line, "%zu positions, target blend %.2f (search score weight), scale %.0f\n",
                  table.positions, blend, sigmoid_scale);
    os << line;
    os << "evaluator        loss     MAE cp   slope\n";
    for (int e = 0; e < 3; ++e) {
        const EvaluatorFigures& f = table.total[e];
        if (f.positions == 0)
            continue;
        std::snprintf(line, sizeof line, "%-13s  %.5f  %7.1f  %6.3f\n", Names[e], f.loss, f.mae_cp, f.slope);
        os << line;
    }
    os << "by |search score| (pawns)  positions  evaluator       loss     MAE cp   slope\n";
    for (int b = 0; b < ScoreBands; ++b)
        for (int e = 0; e < 3; ++e) {
            const EvaluatorFigures& f = table.bands[b][e];
            if (f.positions == 0)
                continue;
            char band[32];
            if (b + 1 < ScoreBands)
                std::snprintf(band, sizeof band, "%.1f-%.1f", ScoreBandPawns[b], ScoreBandPawns[b + 1]);
            else
                std::snprintf(band, sizeof band, "%.1f+", ScoreBandPawns[b]);
            // The band is named on the first row only. That row is always there for a band with
            // positions, because the search score is never skipped.
            std::snprintf(line, sizeof line, "%-26s  %9zu  %-13s  %.5f  %7.1f  %6.3f\n", e == 0 ? band : "",
                          f.positions, Names[e], f.loss, f.mae_cp, f.slope);
            os << line;
        }
    return os.str();
}

namespace {

const char* const ScoreUsage =
    "usage: train score --data FILE [--data FILE ...] [--net NET.nnue=the built-in network]\n"
    "  [--blend X=0.7] [--scale X=220] [--max-score N=3000] [--limit N=all] [--threads N=1]\n";

// Also handed to ArgumentReader as its error handler. It exits with status 2, while unreadable
// data or a network that fails to load gives status 1.
[[noreturn]] void score_usage(const std::string& problem) {
    std::cerr << "train score: " << problem << "\n" << ScoreUsage;
    std::exit(2);
}

}  // namespace

int score_command(int argc, char** argv) {
    std::vector<std::string> data;
    std::string net;
    double blend = ScoreBlend, scale = ScoreScale;
    int max_score = 3000, threads = 1;
    std::size_t limit = 0;
    for (Tools::ArgumentReader args(argc, argv, score_usage); args.next();) {
        const std::string& a = args.flag();
        if (a == "--help") {
            std::cout << ScoreUsage;
            return 0;
        } else if (a == "--data")
            data.push_back(args.value());
        else if (a == "--net")
            net = args.value();
        else if (a == "--blend")
            blend = args.number();
        else if (a == "--scale")
            scale = args.number();
        else if (a == "--max-score")
            max_score = int(args.count(0));
        else if (a == "--limit")
            limit = std::size_t(args.count(0));
        else if (a == "--threads")
            threads = int(args.count(1));
        else
            score_usage("unknown argument " + a);
    }
    if (data.empty())
        score_usage("no --data file");
    if (blend < 0 || blend > 1)
        score_usage("--blend must be between 0 and 1");
    if (scale <= 0)
        score_usage("--scale must be positive");

    // Comes before the first Position is set up or evaluated, which happens only in the scoring
    // below.
    initialise_tables(argv[0]);
    std::vector<PackedPosition> records;
    try {
        for (const std::string& file : data) {
            const DataReader reader(file);
            for (const PackedPosition& r : reader.read_all())
                if (std::abs(int(r.score)) <= max_score)
                    records.push_back(r);
        }
    } catch (const DataError& e) {
        std::cerr << "train score: " << e.what() << std::endl;
        return 1;
    }
    // Keeps the first records in the order of the --data files, not a sample; 0 means no limit.
    if (limit > 0 && limit < records.size())
        records.resize(limit);

    bool loaded;
    if (net.empty()) {
        // load_network reads from a stream, so the built-in bytes are copied into one. net then
        // becomes the text for the messages.
        std::istringstream in{std::string(Eval::NNUE::embedded_network())};
        loaded = Eval::NNUE::load_network("built-in", in);
        net = "the built-in network";
    } else {
        std::ifstream in(net, std::ios::binary);
        // The stream is tested first, so a file that cannot be opened ends in the same message as
        // one that does not load.
        loaded = in && Eval::NNUE::load_network(net, in);
    }
    if (!loaded) {
        std::cerr << "train score: cannot load the network " << net << std::endl;
        return 1;
    }
    std::cout << "network: " << net << "\n"
              << format_score_table(score_records(records, blend, scale, true, threads), blend, scale);

    std::cout << "fitted scale (sigmoid(score / scale) against the game result): ";
    // cout and printf share one line here, which stays in order because the standard streams are
    // synchronised by default. With no records the fit prints 0.
    std::printf("%.0f over all", fitted_sigmoid_scale(records));
    std::array<std::vector<PackedPosition>, PhaseBands> phases;
    // Each record is copied into its band, so the fit needs memory for a second set of the
    // records.
    for (const PackedPosition& r : records)
        phases[phase_band(r)].push_back(r);
    for (int p = 0; p < PhaseBands; ++p)
        if (!phases[p].empty())
            std::printf(", %s %.0f (%zu)", PhaseBandNames[p], fitted_sigmoid_scale(phases[p]), phases[p].size());
    std::printf("\n");
    return 0;
}

}  // namespace Varnok::Training
