// libFuzzer target: feeds random command lines to the command loop's dispatcher
// under AddressSanitizer and UndefinedBehaviorSanitizer. Built by tools/fuzz.sh
// (CMake option VARNOK_FUZZ with clang).
//
// Commands that start a search (of "go" only the limits are parsed, and perft
// runs to small depths), run the benchmark, write files or clear the whole hash
// table are skipped: they would make runs slow, unbounded or dependent on the
// machine. Option handlers are removed for the same reason; the option table's
// parsing and refusals are still exercised. "position" lines go through whole:
// the command refuses FEN text that the engine cannot play from.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>

#include "evaluate.h"
#include "nnue/network.h"
#include "options.h"
#include "startup.h"
#include "uci.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

NullBuffer discard;

const std::set<std::string> SkippedCommands = {"bench", "export_net", "ucinewgame"};

// Perft deeper than this would make single inputs slow.
constexpr int MaxFuzzPerftDepth = 3;

void reset_options() {
    Varnok::Options.clear();
    Varnok::register_options();
    Varnok::Options.clear_handlers();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Varnok::initialise_engine("uci_fuzz");
    std::cout.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_options();
    Varnok::CommandLoop loop;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (SkippedCommands.count(first))
            continue;
        if (first == "go") {
            // Only the parsing of the limits: a search would make the run unbounded.
            Varnok::SearchLimits limits;
            bool ponder = false;
            Varnok::parse_go(loop.position(), words, limits, ponder);
            if (limits.perft > 0 && limits.perft <= MaxFuzzPerftDepth)
                loop.execute("go perft " + std::to_string(limits.perft));
            continue;
        }
        // With the option handlers removed, "EvalFile" can name a network
        // that was never loaded; "eval" would then end the process on purpose.
        if (first == "eval" && Varnok::Eval::network_enabled
            && Varnok::Eval::NNUE::loaded_network_name() != Varnok::Options["EvalFile"].as_text())
            continue;
        if (!loop.execute(line))
            break;
    }
    return 0;
}
