/*
 * Plays seeded random legal games and hands each position to a visitor; the FEN sampler is one
 * such visitor.
 */
#include "support/random_games.h"

#include <deque>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"

namespace Varnok::Test {

void walk_random_games(const std::vector<GameStart>& starts, int games, int max_plies, std::uint64_t seed,
                       const std::function<bool(Position& pos, int ply)>& visit) {
    XorShiftRng rng(seed);
    for (int g = 0; g < games; ++g) {
        const GameStart& start = starts[std::size_t(g) % starts.size()];
        // The position points into earlier records, and a deque does not move its elements when it
        // grows at the end.
        std::deque<PlyState> states(1);
        PlyState prior{};
        Position pos;
        pos.set_from_fen(start.fen, start.chess960, &states.back(), nullptr, &prior);
        for (int ply = 0;; ++ply) {
            if (!visit(pos, ply))
                return;
            // Checked after the visit, so a max_plies of 2 visits plies 0, 1 and 2.
            if (ply == max_plies)
                break;
            const LegalMoves moves(pos);
            if (moves.size() == 0)
                break;
            const Move m = moves.begin()[rng.next() % moves.size()].move;
            states.emplace_back();
            pos.make_move(m, states.back());
        }
    }
}

std::vector<std::string> random_game_fens(int games, int max_plies, int every, std::uint64_t seed) {
    std::vector<std::string> fens;
    // With every at 10 and max_plies at 25, plies 10 and 20 are taken.
    walk_random_games({{std::string(StartFen)}}, games, max_plies, seed, [&](Position& pos, int ply) {
        if (ply > 0 && ply % every == 0)
            fens.push_back(pos.to_fen());
        return true;
    });
    return fens;
}

}  // namespace Varnok::Test
