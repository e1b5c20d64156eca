// libFuzzer target: feeds random command lines to the command loop's dispatcher
// under AddressSanitizer and UndefinedBehaviorSanitizer. Built by tools/fuzz.sh
// (CMake option VARNOK_FUZZ with clang).
//
// Commands that start a search (of "go" only the limits are parsed), run the
// benchmark, write files or clear the whole hash table are skipped: they would make runs slow, unbounded or
// dependent on the machine. Option handlers are removed for the same reason;
// the option table's parsing and refusals are still exercised. FEN text is not
// validated by the engine, and positions without one king per side, or with a
// castling letter K/Q/k/q lacking its rook on the home rank, are outside the
// supported input: such "position fen" lines are skipped too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>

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

// Whether a "position fen ..." line stays inside the supported input.
bool supported_fen(std::istringstream& words) {
    std::string word, placement, side, castling;
    words >> word;
    if (word != "fen")
        return true;
    words >> placement >> side >> castling;
    auto count = [](const std::string& text, char c) { return std::count(text.begin(), text.end(), c); };
    if (count(placement, 'K') != 1 || count(placement, 'k') != 1)
        return false;
    const std::string rank8 = placement.substr(0, placement.find('/'));
    const auto last_slash = placement.rfind('/');
    const std::string rank1 = last_slash == std::string::npos ? placement : placement.substr(last_slash + 1);
    for (char c : castling) {
        if ((c == 'K' || c == 'Q') && !count(rank1, 'R'))
            return false;
        if ((c == 'k' || c == 'q') && !count(rank8, 'r'))
            return false;
    }
    return true;
}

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
        if (SkippedCommands.count(first) || (first == "position" && !supported_fen(words)))
            continue;
        if (first == "go") {
            // Only the parsing of the limits: a search would make the run unbounded.
            Varnok::SearchLimits limits;
            bool ponder = false;
            Varnok::parse_go(loop.position(), words, limits, ponder);
            continue;
        }
        if (!loop.execute(line))
            break;
    }
    return 0;
}
