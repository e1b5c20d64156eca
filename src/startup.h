#pragma once

// The process-wide start-up and shut-down around the command loop. The order of
// the steps is fixed: each relies on the tables built before it.

#include <string>

namespace Varnok {

// Everything between the identity line and the command loop: program paths,
// options, the start-up tables, the threads and the network.
void initialise_engine(const std::string& first_argument);

// Waits for a running search to finish, then ends every search thread.
void release_engine();

}  // namespace Varnok
