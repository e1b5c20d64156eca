// Writes the placeholder network that the build embeds until a trained one
// is committed: seeded random weights of trained-like size in the engine's
// own file format. Usage: make_placeholder_net <output file>

#include <fstream>
#include <iostream>

#include "nnue/network_file.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output file>" << std::endl;
        return 2;
    }
    constexpr std::uint64_t PlaceholderSeed = 20210515;
    const Varnok::Eval::NNUE::NetworkParameters params = Varnok::Eval::NNUE::random_network(PlaceholderSeed);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!Varnok::Eval::NNUE::write_network_file(out, params)) {
        std::cerr << "cannot write " << argv[1] << std::endl;
        return 1;
    }
    return 0;
}
