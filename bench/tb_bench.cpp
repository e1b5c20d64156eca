// Tablebase figures and sample positions.
//   tb_bench [rates]          registration time of the tables, then win/draw/loss and
//                             distance probes per second on warm tables, one thread
//   tb_bench won N [seed]     N won 5-piece positions (not cursed, no zeroing move best),
//                             one FEN a line, for bench/tb_keep_win.sh
//   tb_bench openings N [seed]  N positions of 6 or 7 pieces whose exchanges lead into the
//                             5-piece tables, one FEN a line, for the tables on/off match
// The tables are read from $VARNOK_SYZYGY_PATH, else ../shared/syzygy beside the sources.

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "startup.h"
#include "support/tb_positions.h"
#include "syzygy/tbprobe.h"
#include "syzygy/tbtables.h"

using namespace Varnok;
using namespace Varnok::Tablebases;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Board {
    explicit Board(const std::string& fen) { pos.set_from_fen(fen, false, &state, nullptr, &prior); }
    PlyState state{}, prior{};
    Position pos;
};

int rates(const std::string& dir) {
    auto start = Clock::now();
    init_tablebases(dir);
    std::printf("SyzygyPath registration: %d tables in %.2f ms\n", registered_table_count(),
                seconds_since(start) * 1000);

    // Positions of every table, both colourings and sides to move.
    std::mt19937_64 rng(1);
    std::vector<std::string> fens;
    for (const std::string& code : Test::table_codes(dir))
        for (int i = 0; i < 2000; ++i) {
            const std::string fen = Test::random_table_fen(code, i & 1, i & 2, rng);
            if (!fen.empty())
                fens.push_back(fen);
        }
    // Boards are set up in chunks outside the timing, so that the figures are
    // those of the probes and not of cache misses on a large set of boards.
    constexpr std::size_t Chunk = 1024;
    for (const char* kind : {"WDL", "DTZ"}) {
        const bool dtz = kind[0] == 'D';
        long sink = 0;
        double took = 0;
        for (std::size_t first = 0; first < fens.size(); first += Chunk) {
            std::vector<std::unique_ptr<Board>> boards;
            for (std::size_t i = first; i < std::min(fens.size(), first + Chunk); ++i)
                boards.push_back(std::make_unique<Board>(fens[i]));
            for (int pass = 0; pass < 2; ++pass) {  // the first pass warms the tables
                start = Clock::now();
                for (auto& b : boards) {
                    ProbeOutcome o;
                    sink += dtz ? probe_distance_to_zero(b->pos, o) : probe_win_draw_loss(b->pos, o);
                }
            }
            took += seconds_since(start);
        }
        std::printf("%s probes: %zu in %.3f s, %.0f per second (checksum %ld)\n", kind, fens.size(), took,
                    double(fens.size()) / took, sink);
    }
    return 0;
}

// Won positions where the win must be converted, not just taken.
int won(const std::string& dir, int n, std::uint64_t seed) {
    init_tablebases(dir);
    std::mt19937_64 rng(seed);
    std::vector<std::string> codes;
    for (const std::string& code : Test::table_codes(dir))
        if (code.size() == 6)
            codes.push_back(code);
    for (int found = 0, i = 0; found < n && i < 10000000; ++i) {
        const std::string& code = codes[i % codes.size()];
        const std::string fen = Test::random_table_fen(code, rng() & 1, rng() & 1, rng);
        if (fen.empty())
            continue;
        Board b(fen);
        ProbeOutcome wo, dtzo;
        if (probe_win_draw_loss(b.pos, wo) != TbWin || wo != ProbeOk || b.pos.checkers())
            continue;
        const int dtz = probe_distance_to_zero(b.pos, dtzo);
        if (dtzo == ProbeFailed || dtz < 10)
            continue;
        std::printf("%s\n", fen.c_str());
        ++found;
    }
    return 0;
}

// Five-piece tables with a pair of like pieces added (one to each side) or one
// minor piece for the side without pawns: exchanging it leads into the tables.
int openings(const std::string& dir, int n, std::uint64_t seed) {
    init_tablebases(dir);
    std::mt19937_64 rng(seed);
    std::vector<std::string> codes;
    for (const std::string& code : Test::table_codes(dir)) {
        if (code.size() != 6)
            continue;
        const std::size_t v = code.find('v');
        for (const char* extra : {"N", "B", "R"}) {
            std::string paired = code.substr(0, 1);
            paired.append(extra).append(code, 1, v - 1).append("vK").append(extra).append(code, v + 2);
            codes.push_back(paired);
        }
        codes.push_back(code.substr(0, v) + "vK" + (code.find('B', v) == std::string::npos ? "B" : "N")
                        + code.substr(v + 2));
    }
    for (int found = 0, i = 0; found < n && i < 1000000; ++i) {
        const std::string& code = codes[rng() % codes.size()];
        const std::string fen = Test::random_table_fen(code, rng() & 1, rng() & 1, rng);
        if (fen.empty())
            continue;
        Board b(fen);
        if (b.pos.checkers())
            continue;
        // No piece hangs: every capture loses material or trades evenly.
        bool quiet = true;
        for (const ScoredMove& m : LegalMoves(b.pos))
            if (b.pos.is_capture(m) && b.pos.exchange_at_least(m, 1))
                quiet = false;
        if (!quiet)
            continue;
        std::printf("%s\n", fen.c_str());
        ++found;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    initialise_tables(argv[0]);
    std::string dir = Test::syzygy_dir();
    if (dir.empty()) {
        std::fprintf(stderr, "no Syzygy tables found: set VARNOK_SYZYGY_PATH\n");
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "rates";
    const int n = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    if (mode == "rates")
        return rates(dir);
    if (mode == "won")
        return won(dir, n, seed);
    if (mode == "openings")
        return openings(dir, n, seed);
    std::fprintf(stderr, "usage: %s [rates | won N [seed] | openings N [seed]]\n", argv[0]);
    return 1;
}
