#pragma once

// Positions from games of uniformly random legal moves: a cheap source of odd
// material, promoted pieces, ragged pawn structures and wandering kings for
// whole-board checks such as colour symmetry.

#include <cstdint>
#include <string>
#include <vector>

namespace Varnok::Test {

// The FEN after every `every`-th ply of `games` games from the start position,
// each at most `max_plies` long; the same seed gives the same positions.
std::vector<std::string> random_game_fens(int games, int max_plies, int every, std::uint64_t seed);

}  // namespace Varnok::Test
