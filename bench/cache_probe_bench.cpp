// Probe rates of the material and pawn caches, cold (every probe recomputes
// its entry) and warm (every probe hits), over a file of positions.
// Usage: cache_probe_bench [file.epd]   (default: $VARNOK_SHARED_DIR/data/openings.epd)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "material.h"
#include "pawns.h"
#include "position.h"
#include "startup.h"

using namespace Varnok;

namespace {

// Each measurement repeats its whole pass this many times, so one timing covers many probes even
// with a short position file.
constexpr int Rounds = 50;

template<typename F>
double probes_per_second(std::size_t count, F&& probe_all) {
    // The clock runs across all rounds together, so the cost of reading it is not added to every
    // probe. With 1000 positions, 50 rounds and 0.01 s the result is 5,000,000 per second, printed
    // as 5.00 M.
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < Rounds; ++r)
        probe_all();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(count) * Rounds / took.count();
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string file;
    if (argc > 1)
        file = argv[1];
    else if (const char* dir = std::getenv("VARNOK_SHARED_DIR"))
        file = std::string(dir) + "/data/openings.epd";
    else {
        std::fprintf(stderr, "usage: %s file.epd (or set VARNOK_SHARED_DIR)\n", argv[0]);
        return 1;
    }

    initialise_tables(argv[0]);

    std::ifstream in(file);
    std::vector<std::string> fens;
    // A line without a semicolon is taken whole, because find then returns npos. A file that
    // cannot be opened yields no lines and ends in the "no positions" exit below.
    for (std::string line; std::getline(in, line);)
        if (const std::string fen = line.substr(0, line.find(';')); !fen.empty())
            fens.push_back(fen);
    if (fens.empty()) {
        std::fprintf(stderr, "no positions in %s\n", file.c_str());
        return 1;
    }

    // Both vectors get their full size before any address is taken: growing them later would move
    // the elements and leave the pointers given to set_from_fen dangling.
    std::vector<PlyState> states(fens.size());
    std::vector<Position> positions(fens.size());
    for (std::size_t i = 0; i < fens.size(); ++i)
        positions[i].set_from_fen(fens[i], false, &states[i], nullptr);

    auto materials = std::make_unique<MaterialTable>();
    auto pawns = std::make_unique<PawnTable>();
    // Every probe feeds this sum and it is printed at the end, so the compiler cannot drop the
    // probes as unused work.
    long sink = 0;

    const double material_cold = probes_per_second(positions.size(), [&] {
        for (const Position& pos : positions) {
            // The entry is cleared right before its own probe, so positions that share a key are
            // still recomputed. The clearing is part of the cold time.
            std::memset(static_cast<void*>((*materials)[pos.material_key()]), 0, sizeof(MaterialInfo));
            sink += probe_material(pos, *materials)->phase();
        }
    });
    // Must follow the cold pass, which leaves the table filled.
    const double material_warm = probes_per_second(positions.size(), [&] {
        for (const Position& pos : positions)
            sink += probe_material(pos, *materials)->phase();
    });
    const double pawns_cold = probes_per_second(positions.size(), [&] {
        for (const Position& pos : positions) {
            std::memset(static_cast<void*>((*pawns)[pos.pawn_key()]), 0, sizeof(PawnInfo));
            // The pawn figures time one probe plus the shelter scores of both sides, so they do
            // not compare directly with the material ones.
            PawnInfo* e = probe_pawns(pos, *pawns);
            sink += mg_part(e->shelter_score<White>(pos)) + mg_part(e->shelter_score<Black>(pos));
        }
    });
    const double pawns_warm = probes_per_second(positions.size(), [&] {
        for (const Position& pos : positions) {
            PawnInfo* e = probe_pawns(pos, *pawns);
            sink += mg_part(e->shelter_score<White>(pos)) + mg_part(e->shelter_score<Black>(pos));
        }
    });

    std::printf("positions            %zu (%s)\n", positions.size(), file.c_str());
    std::printf("material cold        %.2f M probes/s\n", material_cold / 1e6);
    std::printf("material warm        %.2f M probes/s\n", material_warm / 1e6);
    std::printf("pawns+shelter cold   %.2f M probes/s\n", pawns_cold / 1e6);
    std::printf("pawns+shelter warm   %.2f M probes/s\n", pawns_warm / 1e6);
    std::printf("(checksum %ld)\n", sink);
    return 0;
}
