#pragma once

// Training records for the trainer's tests: positions from FENs, and random
// games labelled with their material balance, which a network can learn.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "position.h"
#include "support/board.h"
#include "support/random_games.h"
#include "training_data.h"

namespace Varnok::Training::Fixtures {

inline PackedPosition record_of(const std::string& fen, Value score = 0, int result = 0) {
    Varnok::Test::Board b(fen);
    return pack(b.pos, score, result);
}

// Positions of random games with a learnable score: the material balance.
inline std::vector<PackedPosition> material_records(int games, std::uint64_t seed) {
    std::vector<PackedPosition> out;
    for (const std::string& fen : Varnok::Test::random_game_fens(games, 80, 3, seed)) {
        Varnok::Test::Board b(fen);
        int balance = 0;
        for (Square s = A1; s <= H8; ++s) {
            Piece pc = b.pos.piece_on(s);
            if (pc == NoPiece || type_of(pc) == King)
                continue;
            int v = MaterialValue[Endgame][pc];
            balance += color_of(pc) == b.pos.side_to_move() ? v : -v;
        }
        out.push_back(pack(b.pos, std::clamp(balance, -3000, 3000), balance > 0 ? 1 : balance < 0 ? -1 : 0));
    }
    return out;
}

inline const std::vector<std::string> SampleFens = {
    std::string(StartFen),
    "4k3/3p4/8/8/8/8/4P3/4K3 w - - 0 1",
    "r3k2r/pp1n1ppp/2p1pn2/q2p4/1bPP4/2N1PN2/PPQ2PPP/R3KB1R b KQkq - 3 9",
    "8/5pk1/6p1/3R4/7P/6P1/1r3PK1/8 b - - 5 41",
    "2kr3r/ppq2ppp/2n1bn2/4p3/4P3/2N1BN2/PPQ2PPP/2KR3R w - - 0 14",
};

}  // namespace Varnok::Training::Fixtures
