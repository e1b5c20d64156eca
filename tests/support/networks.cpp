/*
 * Passes network parameters through the engine's own file format in memory, and handles the files
 * and temporary directories of tests. load_test_network writes the parameters to a string and
 * loads them from it, so a test network goes through both the writer and the reader without
 * touching the disk.
 */
#include "support/networks.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bitboard.h"
#include "nnue/network.h"

namespace Varnok::Test {

std::string network_file_bytes(const Eval::NNUE::NetworkParameters& params) {
    std::ostringstream out(std::ios::binary);
    if (!Eval::NNUE::write_network_file(out, params))
        throw std::runtime_error("cannot write a network to memory");
    return out.str();
}

bool load_test_network(const Eval::NNUE::NetworkParameters& params, const std::string& name) {
    std::istringstream in(network_file_bytes(params), std::ios::binary);
    return Eval::NNUE::load_network(name, in);
}

Eval::NNUE::NetworkParameters random_with_heavy_weights(std::uint64_t seed) {
    Eval::NNUE::NetworkParameters p = Eval::NNUE::random_network(seed);
    XorShiftRng rng(seed);
    // A remainder of 0 to 255 shifts to -128 to 127. The three loops share one generator, so their
    // order decides which weights a seed gives.
    for (auto& w : p.hidden1_weights)
        w = std::int8_t(int(rng.next() % 256) - 128);
    for (auto& w : p.hidden2_weights)
        w = std::int8_t(int(rng.next() % 256) - 128);
    for (auto& w : p.input_weights)
        w = std::int16_t(int(rng.next() % 2001) - 1000);
    return p;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnok_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory");
    path_ = pattern + "/";
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace Varnok::Test
