#include "startup.h"

#include "bitbase.h"
#include "bitboard.h"
#include "identity.h"
#include "options.h"
#include "position.h"
#include "psqt.h"

namespace Varnok {

void initialise_tables(const std::string& first_argument) {
    ProgramPaths::record(first_argument);
    register_options();
    init_piece_square_tables();
    init_bitboards();
    init_zobrist();
    init_bitbase();  // needs the distance, pawn-attack and king-step tables
    // Endgame registry (needs the hashing keys).
}

void initialise_engine(const std::string& first_argument) {
    initialise_tables(first_argument);
    // ThreadGroup::set_count(size_t(Options["Threads"].as_number())): threads, hash table, reductions.
    // clear_for_new_game(): hash table, thread statistics, tablebases from "SyzygyPath".
    // Eval::NNUE::init(): the network named by "EvalFile".
}

void release_engine() {
    // ThreadGroup::set_count(0): waits for a running search, then ends every thread.
}

}  // namespace Varnok
