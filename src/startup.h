#pragma once

// The process-wide start-up and shut-down around the command loop. The order of
// the steps is fixed: each relies on the tables built before it.

#include <string>

namespace Varnok {

// Program paths, the option table and every read-only table built at start-up
// (piece-square tables, bitboards, hashing keys, bitbase, endgame registry).
// Tests call this alone; it creates no thread.
void initialise_tables(const std::string& first_argument);

// Everything between the identity line and the command loop: the tables above,
// then start_search_services.
void initialise_engine(const std::string& first_argument);

// The part after the tables: the threads, the hash table, the tablebases and
// the network, as the options say. Tools that build the tables first (and
// fork worker processes before any thread exists) call it in each worker.
void start_search_services();

// Connects "Use NNUE" and "EvalFile" to the network loader.
void install_network_option_handlers();

// Waits for a running search to finish, then ends every search thread.
void release_engine();

}  // namespace Varnok
