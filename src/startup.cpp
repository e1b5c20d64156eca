#include "startup.h"

#include "identity.h"
#include "options.h"
#include "psqt.h"

namespace Varnok {

void initialise_engine(const std::string& first_argument) {
    ProgramPaths::record(first_argument);
    register_options();
    init_piece_square_tables();
    // Bitboard tables (masks, distances, slider attacks, steps, pawn attacks, lines).
    // Hashing keys and the cuckoo tables of reversible moves.
    // King-pawn-king bitbase (needs the bitboard tables).
    // Endgame registry (needs the hashing keys).
    // ThreadGroup::set_count(size_t(Options["Threads"].as_number())): threads, hash table, reductions.
    // clear_for_new_game(): hash table, thread statistics, tablebases from "SyzygyPath".
    // Eval::NNUE::init(): the network named by "EvalFile".
}

void release_engine() {
    // ThreadGroup::set_count(0): waits for a running search, then ends every thread.
}

}  // namespace Varnok
