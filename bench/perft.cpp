// Deep perft over an EPD suite: counts every position to its listed depths
// (or up to a maximum depth), checks the published counts and prints nodes
// and speed per position and for the whole file.
//
// Usage: perft <file.epd> [max_depth] [chess960: 0|1]
//        perft fen "<fen>" <depth> [chess960: 0|1]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"

using namespace Varnok;

namespace {

// Perft without the per-move lines of the root.
std::uint64_t quiet_perft(Position& pos, int depth) {
    std::uint64_t total = 0;
    PlyState rec;
    // The last ply is counted from the size of the move list, without making the moves. Depth must
    // be at least 1, since this is where the recursion stops.
    if (depth == 1)
        return LegalMoves(pos).size();
    // One record serves all siblings because each move is unmade before the next is made. At depth
    // 2 the replies are counted here, which saves a call per move: from the starting position, 20
    // moves with 20 replies each give 400.
    for (const ScoredMove& sm : LegalMoves(pos)) {
        pos.make_move(sm.move, rec);
        total += depth == 2 ? LegalMoves(pos).size() : quiet_perft(pos, depth - 1);
        pos.unmake_move(sm.move);
    }
    return total;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    init_piece_square_tables();
    init_bitboards();
    init_zobrist();

    // Single-position mode has no published count to compare with, so it only reports and returns
    // 0.
    if (argc >= 4 && std::string(argv[1]) == "fen") {
        Position pos;
        PlyState rec;
        pos.set_from_fen(argv[2], argc > 4 && std::atoi(argv[4]) != 0, &rec, nullptr);
        const int depth = std::atoi(argv[3]);
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t nodes = quiet_perft(pos, depth);
        const double s = seconds_since(start);
        std::printf("perft %d: %llu nodes, %.3f s, %.1f Mnps\n", depth, static_cast<unsigned long long>(nodes), s,
                    nodes / s / 1e6);
        return 0;
    }
    if (argc < 2) {
        std::cerr << "usage: perft <file.epd> [max_depth] [chess960] | perft fen \"<fen>\" <depth> [chess960]\n";
        return 2;
    }

    std::ifstream file(argv[1]);
    if (!file) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    // 99 stands for no limit: the deepest count listed on each line is then used.
    const int max_depth = argc > 2 ? std::atoi(argv[2]) : 99;
    const std::string name(argv[1]);
    // An explicit argument decides the castling rules; without one, a file name containing "960"
    // turns Chess960 on.
    const bool chess960 = argc > 3 ? std::atoi(argv[3]) != 0 : name.find("960") != std::string::npos;

    std::uint64_t total_nodes = 0;
    double total_seconds = 0;
    int failures = 0;
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string::npos)
            continue;
        const std::string fen = line.substr(0, semicolon);
        // The text starts at the semicolon itself, so the first field is empty and simply fails to
        // parse below.
        std::istringstream fields(line.substr(semicolon));
        std::string field;
        int depth = 0;
        std::uint64_t expected = 0;
        while (std::getline(fields, field, ';')) {
            int d;
            unsigned long long n;
            // Keeps the deepest listed depth within the limit, whatever the order of the fields.
            // For ";D1 20 ;D2 400 ;D3 8902" and a limit of 2, depth 2 with 400 nodes remains, and
            // only that depth is run.
            if (std::sscanf(field.c_str(), " D%d %llu", &d, &n) == 2 && d <= max_depth && d > depth) {
                depth = d;
                expected = n;
            }
        }
        // No usable count within the limit: the line is skipped and is not a failure.
        if (!depth)
            continue;
        Position pos;
        PlyState rec;
        pos.set_from_fen(fen, chess960, &rec, nullptr);
        // Setting up the position stays outside the timing.
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t nodes = quiet_perft(pos, depth);
        const double s = seconds_since(start);
        total_nodes += nodes;
        total_seconds += s;
        const bool ok = nodes == expected;
        failures += !ok;
        // The temporary string with the expected count lives until the end of this whole
        // statement, so its c_str() pointer is valid during the call.
        std::printf("%s  D%d %llu %s  %.1f Mnps  %s\n", ok ? "ok  " : "FAIL", depth,
                    static_cast<unsigned long long>(nodes),
                    ok ? "" : ("(expected " + std::to_string(expected) + ")").c_str(), nodes / s / 1e6, fen.c_str());
    }
    std::printf("%s: %llu nodes in %.2f s, %.1f Mnps, %d failures\n", name.c_str(),
                static_cast<unsigned long long>(total_nodes), total_seconds, total_nodes / total_seconds / 1e6,
                failures);
    // A wrong count exits with 1, distinct from the 2 used for bad usage or an unreadable file.
    return failures ? 1 : 0;
}
