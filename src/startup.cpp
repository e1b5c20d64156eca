/*
 * Builds the process-wide tables, then starts the threads and the network, which are set up from
 * the registered options. The network initialisation runs directly at start-up and again from the
 * handlers of two options, there only after a running search has ended.
 */
#include "startup.h"

#include "bitbase.h"
#include "bitboard.h"
#include "endgame.h"
#include "identity.h"
#include "nnue/network.h"
#include "options.h"
#include "position.h"
#include "psqt.h"
#include "thread.h"

namespace Varnok {

void initialise_tables(const std::string& first_argument) {
    ProgramPaths::record(first_argument);
    register_options();
    init_piece_square_tables();
    init_bitboards();
    init_zobrist();
    init_bitbase();           // needs the distance, pawn-attack and king-step tables
    EndgameRegistry::init();  // needs the hashing keys
}

void initialise_engine(const std::string& first_argument) {
    initialise_tables(first_argument);
    start_search_services();
}

void start_search_services() {
    install_search_option_handlers();
    // Reads the option table, so register_options must have run before this.
    thread_group.set_count(std::size_t(Options["Threads"].as_number()));
    clear_for_new_game();
    install_network_option_handlers();
    Eval::NNUE::init();
}

void install_network_option_handlers() {
    // A network is loaded only while no search runs.
    const auto load_network = [](const EngineOption&) {
        thread_group.wait_for_search_to_end();
        Eval::NNUE::init();
    };
    // Both options share one handler, which ignores its argument and repeats the whole network
    // initialisation.
    Options.set_handler("Use NNUE", load_network);
    Options.set_handler("EvalFile", load_network);
}

void release_engine() { thread_group.set_count(0); }

}  // namespace Varnok
