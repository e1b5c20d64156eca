#pragma once

// Positions from games of uniformly random legal moves: a cheap source of odd
// material, promoted pieces, ragged pawn structures and wandering kings for
// whole-board checks such as colour symmetry.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Varnok {
class Position;
}

namespace Varnok::Test {

struct GameStart {
    std::string fen;
    bool chess960 = false;
};

// Plays `games` games of at most `max_plies` random legal moves, game g from
// starts[g % starts.size()], every move drawn from one generator seeded with
// `seed`. Calls visit(pos, ply) on every position of every game, the start
// (ply 0) and the last one included; the visitor may make and unmake moves
// as long as it leaves the position as it found it. A false return ends the walk.
void walk_random_games(const std::vector<GameStart>& starts, int games, int max_plies, std::uint64_t seed,
                       const std::function<bool(Position& pos, int ply)>& visit);

// The FEN after every `every`-th ply of `games` games from the start position,
// each at most `max_plies` long; the same seed gives the same positions.
std::vector<std::string> random_game_fens(int games, int max_plies, int every, std::uint64_t seed);

}  // namespace Varnok::Test
