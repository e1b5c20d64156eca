// libFuzzer target for the network file loader, under AddressSanitizer and
// UndefinedBehaviorSanitizer. Built and run by tools/dev/fuzz.sh (target
// "network"), which makes the seeds at run time from the built-in network: a
// whole file is 21 MB, too large to keep among the committed seeds.
//
// Every input is a whole network file, read by the engine's loader as an
// "EvalFile" is. It must be refused (nothing counts as loaded) or loaded; a
// loaded file must export to the same bytes and evaluate positions without
// undefined behaviour, whatever its weights are.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <istream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "nnue/network.h"
#include "position.h"
#include "startup.h"

namespace {

using namespace Varnok;
using namespace Varnok::Eval::NNUE;

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};
NullBuffer discard;

// The input bytes read as a file, without a copy.
struct InputBuffer : std::streambuf {
    InputBuffer(const std::uint8_t* data, std::size_t size) {
        char* begin = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
        setg(begin, begin, begin + size);
    }
};

// The header with the default description, and the hidden layers from their hash word on.
constexpr std::size_t HeaderBytes = 12 + DefaultDescription.size();
constexpr std::size_t HiddenLayersBytes =
    4 + 4 * Hidden1Outputs + Hidden1WeightCount + 4 * Hidden2Outputs + Hidden2WeightCount + 4 + OutputWeightCount;

// Many pieces, few pieces, both kings in corners, and a side to move of each colour.
const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R b KQ - 3 9",
    "8/8/8/4k3/8/8/3QK3/8 w - - 0 1",
    "7k/6pp/8/8/8/8/PP6/K7 b - - 0 1",
};

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Mutations spread over 21 MB would almost never touch the header or the
// 17 KB of hidden layers, where the loader's checks and the sums that could
// overflow are: half of them go to one of those two windows (the size may
// shrink there, never grow), the rest anywhere.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    const unsigned choice = random() % 4;
    if (choice >= 2 || size == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    const std::size_t length = std::min(size, choice == 0 ? HeaderBytes + 4 : HiddenLayersBytes);
    const std::size_t start = choice == 0 ? 0 : size - length;
    const std::size_t kept = LLVMFuzzerMutate(data + start, length, length);
    std::copy(data + start + length, data + size, data + start + kept);
    return size - (length - kept);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
    initialise_tables("network_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputBuffer buffer(data, size);
    std::istream in(&buffer);
    // Every accepted input is loaded under its own name, so a refused one
    // that took the place of the network in use would show in the name.
    static unsigned input_number = 0;
    const std::string before = loaded_network_name();
    const std::string name = "fuzzed-" + std::to_string(++input_number) + ".nnue";
    if (!load_network(name, in)) {
        if (loaded_network_name() != before)
            __builtin_trap();  // a refused file must leave the network in use
        return 0;
    }

    std::ostringstream out(std::ios::binary);
    if (!write_loaded_network(out) || out.view() != std::string_view(reinterpret_cast<const char*>(data), size))
        __builtin_trap();  // what was loaded is not what the file holds
    for (const char* fen : Fens) {
        PlyState rec{}, prior{};
        Position pos;
        pos.set_from_fen(fen, false, &rec, nullptr, &prior);
        volatile Value v = network_value(pos);
        (void)v;
    }
    return 0;
}
