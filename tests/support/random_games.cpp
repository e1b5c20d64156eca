#include "support/random_games.h"

#include <deque>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"

namespace Varnok::Test {

std::vector<std::string> random_game_fens(int games, int max_plies, int every, std::uint64_t seed) {
    std::vector<std::string> fens;
    XorShiftRng rng(seed);
    for (int g = 0; g < games; ++g) {
        std::deque<PlyState> states(1);
        Position pos;
        pos.set_from_fen(std::string(StartFen), false, &states.back(), nullptr);
        for (int ply = 1; ply <= max_plies; ++ply) {
            const LegalMoves moves(pos);
            if (moves.size() == 0)
                break;
            const Move m = moves.begin()[rng.next() % moves.size()].move;
            states.emplace_back();
            pos.make_move(m, states.back());
            if (ply % every == 0)
                fens.push_back(pos.to_fen());
        }
    }
    return fens;
}

}  // namespace Varnok::Test
