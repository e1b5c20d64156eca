// Speed of the network evaluation with the built-in network: incremental
// evaluations per second (make a move, evaluate, unmake, over every legal move
// of positions from seeded random games, as the search visits siblings), full
// first-layer refreshes per second (both perspectives, one position after
// another), and the hidden layers alone per second on the clipped inputs of
// those evaluations, which the first figure mixes with the moves and the
// first layer's updates. Also says whether the operating system backs the
// input layer with huge pages. The checksums must be the same in every build.
//
// Usage: network_speed [passes]   (default 20)

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "position.h"
#include "startup.h"
#include "support/random_games.h"

using namespace Varnok;

namespace {

constexpr int Games = 64;
constexpr int PliesPerGame = 80;

// The kilobytes of the mapping that holds address p backed by huge pages, or
// -1 if /proc/self/smaps cannot tell.
long huge_page_kb(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= address && address < hi;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0)
            return std::stol(line.substr(14));
    }
    return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    initialise_tables("network_speed");
    {
        const std::string_view bytes = Eval::NNUE::embedded_network();
        std::istringstream in{std::string(bytes), std::ios::binary};
        if (!Eval::NNUE::load_network(Eval::NNUE::DefaultNetworkName, in)) {
            std::cerr << "the built-in network does not load" << std::endl;
            return 1;
        }
    }
    // Every fourth position of each game.
    const std::vector<std::string> fens = Test::random_game_fens(Games, PliesPerGame, 4, 90210);

    std::int64_t incremental = 0, refreshes = 0, checksum = 0;
    double incremental_seconds = 0, refresh_seconds = 0;
    std::vector<std::array<std::uint8_t, 2 * Eval::NNUE::HalfDimensions>> clipped;
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::string& fen : fens) {
            PlyState root;
            Position pos;
            pos.set_from_fen(fen, false, &root, nullptr);
            checksum += Eval::NNUE::network_value(pos);  // the root is refreshed once
            const LegalMoves moves(pos);
            auto t0 = std::chrono::steady_clock::now();
            for (const ScoredMove& sm : moves) {
                PlyState rec;
                pos.make_move(sm.move, rec);
                checksum += Eval::NNUE::network_value(pos);
                if (pass == 0)
                    Eval::NNUE::clip_accumulators(pos, clipped.emplace_back().data());
                pos.unmake_move(sm.move);
            }
            incremental_seconds += seconds_since(t0);
            incremental += std::int64_t(moves.size());
        }
        // One refresh per position, so the weight columns come from memory
        // as in a search rather than from a warm cache.
        std::deque<PlyState> records(fens.size());
        std::vector<Position> positions(fens.size());
        for (std::size_t i = 0; i < fens.size(); ++i)
            positions[i].set_from_fen(fens[i], false, &records[i], nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Position& pos : positions) {
            Eval::NNUE::refresh_accumulator(pos, White);
            Eval::NNUE::refresh_accumulator(pos, Black);
        }
        refresh_seconds += seconds_since(t0);
        refreshes += std::int64_t(positions.size());
        for (const Position& pos : positions)
            checksum += pos.state()->accumulator.sums[Black][17];
    }

    std::int64_t layer_sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& inputs : clipped)
            layer_sum += Eval::NNUE::propagate_layers(*Eval::NNUE::hidden_parameters, inputs.data());
    const double layer_seconds = seconds_since(t0);

    std::cout << "positions        : " << fens.size() << " x " << passes << " passes\n"
              << "incremental evals: " << incremental << ", " << std::int64_t(incremental / incremental_seconds)
              << " per second\n"
              << "full refreshes   : " << refreshes << " (both perspectives), "
              << std::int64_t(refreshes / refresh_seconds) << " per second\n"
              << "hidden layers    : " << clipped.size() * passes << ", "
              << std::int64_t(double(clipped.size()) * passes / layer_seconds) << " per second\n"
              << "checksum         : " << checksum << ", layers " << layer_sum << "\n";
    const long huge = huge_page_kb(Eval::NNUE::input_parameters);
    std::cout << "huge pages       : "
              << (huge < 0 ? std::string("unknown")
                           : std::to_string(huge) + " kB of the input layer's 22528 kB block ("
                                 + (huge > 0 ? "granted" : "not granted") + ")")
              << std::endl;
    return 0;
}
