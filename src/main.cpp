#include <iostream>

#include "identity.h"
#include "startup.h"
#include "uci.h"

using namespace Varnok;

int main(int argc, char* argv[]) {
    // No search thread exists yet, so the output lock is not needed.
    std::cout << identity_line(false) << std::endl;
    initialise_engine(argc > 0 ? argv[0] : "");
    run_command_loop(argc, argv);
    release_engine();
    return 0;
}
