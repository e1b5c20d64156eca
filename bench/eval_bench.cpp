// Classical evaluations per second over a fixed position set, with the
// material and pawn caches cold (every probe computes its entry) and warm
// (every probe hits). Both passes must give the same values: the program
// fails if their checksums differ.
//
// Usage: eval_bench [passes [file]]   (default 50 passes)
// Without a file the positions come from seeded random games, so the set is
// the same on every machine and in both builds; with one, they are the FENs
// of its lines (an EPD or perft file, standard chess).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bitboard.h"
#include "evaluate.h"
#include "material.h"
#include "movegen.h"
#include "pawns.h"
#include "position.h"
#include "startup.h"
#include "support/random_games.h"

using namespace Varnok;

namespace {

constexpr int Games = 64;
constexpr int PliesPerGame = 80;

using Sample = Test::GameStart;

std::vector<Sample> position_set() {
    const std::vector<Sample> starts = {
        {std::string(StartFen), false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    };
    std::vector<Sample> set;
    // Every position after the first move.
    Test::walk_random_games(starts, Games, PliesPerGame, 1070372, [&](Position& pos, int ply) {
        if (ply > 0)
            set.push_back({pos.to_fen(), pos.is_chess960()});
        return true;
    });
    return set;
}

std::vector<Sample> read_fens(const std::string& path) {
    std::vector<Sample> set;
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string field, fen;
        for (int i = 0; i < 6 && fields >> field && field[0] != ';'; ++i)
            fen += (i ? " " : "") + field;
        if (!fen.empty())
            set.push_back({fen, false});
    }
    return set;
}

struct Prepared {
    std::deque<PlyState> states;
    std::deque<PlyState> priors;
    std::deque<Position> positions;
};

}  // namespace

int main(int argc, char* argv[]) {
    initialise_tables(argv[0]);
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    const std::vector<Sample> samples = argc > 2 ? read_fens(argv[2]) : position_set();
    Prepared prepared;
    for (const Sample& s : samples) {
        prepared.states.emplace_back();
        prepared.priors.emplace_back();
        prepared.positions.emplace_back().set_from_fen(s.fen, s.chess960, &prepared.states.back(), nullptr,
                                                       &prepared.priors.back());
    }

    using Clock = std::chrono::steady_clock;
    double cold_seconds = 0, warm_seconds = 0;
    std::uint64_t reference = 0;
    bool consistent = true;

    const auto run_pass = [&](Eval::EvalContext& ctx, double& seconds) {
        std::uint64_t sum = 0;
        const auto start = Clock::now();
        for (const Position& pos : prepared.positions)
            sum = sum * 31 + std::uint32_t(Eval::classical_value(pos, ctx));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        return sum;
    };

    for (int p = 0; p < passes; ++p) {
        // Fresh (zeroed) tables: each configuration is computed when it first appears.
        auto material = std::make_unique<MaterialTable>();
        auto pawns = std::make_unique<PawnTable>();
        TaperedScore contempt = ZeroScore;
        Eval::EvalContext ctx{*material, *pawns, contempt};

        const std::uint64_t cold = run_pass(ctx, cold_seconds);
        const std::uint64_t warm = run_pass(ctx, warm_seconds);
        if (p == 0)
            reference = cold;
        consistent = consistent && cold == reference && warm == reference;
    }

    const double evaluations = double(samples.size()) * passes;
    std::cout << "positions:          " << samples.size() << " x " << passes << " passes\n"
              << "cold caches:        " << std::uint64_t(evaluations / cold_seconds) << " evals/s\n"
              << "warm caches:        " << std::uint64_t(evaluations / warm_seconds) << " evals/s\n"
              << "checksum:           " << reference << "\n";
    if (!consistent) {
        std::cerr << "evaluations through cold and warm caches disagree\n";
        return 1;
    }
    return 0;
}
