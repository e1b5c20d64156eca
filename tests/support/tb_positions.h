#pragma once

// Random legal positions of a tablebase's material, and the check that a
// position's probed values agree with those of its children. Shared by the
// consistency test (a small seeded sample) and bench/tb_consistency.sh (a
// large one, through the same test with a larger sample size).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Varnok::Test {

// The table directory: $VARNOK_SYZYGY_PATH, else the "syzygy" folder of the
// shared data; empty if it holds no table.
std::string syzygy_dir();
// Where syzygy_dir looks.
std::string syzygy_candidate_dir();

// The codes ("KRvK") of the ".rtbw" files in a directory, sorted.
std::vector<std::string> table_codes(const std::string& dir);

// A FEN with the material of code (first side White if !swap, else Black),
// pieces on random squares, the given side to move, no castling or en passant,
// and the side not to move not in check. Empty if the tries ran out.
std::string random_table_fen(const std::string& code, bool swap, bool black_to_move, std::mt19937_64& rng);

// Checks the probes of one position against the probes of its children;
// empty if they agree, else a description of the disagreement.
std::string check_against_children(const std::string& fen);

}  // namespace Varnok::Test
