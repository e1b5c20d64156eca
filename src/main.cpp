#include <iostream>
#include <string_view>

#include "identity.h"
#include "startup.h"
#include "uci.h"

using namespace Varnok;

namespace {

// The answer to the command-line argument --help (or -h); "help" typed in the
// command loop stays an unknown command.
constexpr const char* Usage =
    "usage: varnok                    speak UCI on standard input and output (\"uci\" to begin, \"quit\" to leave)\n"
    "       varnok COMMAND [WORD...]  run the words as one command, then exit: for example\n"
    "                                 \"varnok bench\", \"varnok go perft 5\", \"varnok go depth 10\"\n"
    "       varnok --help | -h        this text\n";

}  // namespace

int main(int argc, char* argv[]) {
    // No search thread exists yet, so the output lock is not needed.
    std::cout << identity_line(false) << std::endl;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << Usage;
        return 0;
    }
    initialise_engine(argc > 0 ? argv[0] : "");
    run_command_loop(argc, argv);
    release_engine();
    return 0;
}
