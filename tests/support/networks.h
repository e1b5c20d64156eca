#pragma once

// Network files for tests: the bytes of a parameter set in the engine's file
// format, loading a parameter set into the engine, and a scratch directory.

#include <cstdint>
#include <string>

#include "nnue/network_file.h"

namespace Varnok::Test {

std::string network_file_bytes(const Eval::NNUE::NetworkParameters& params);

// Loads the parameters as the process-wide network under the given name.
bool load_test_network(const Eval::NNUE::NetworkParameters& params, const std::string& name = "test.nnue");

// A seeded random network with hidden weights over the whole 8-bit range (so
// that groups are set aside) and input weights large enough to wrap the
// 16-bit first-layer sums.
Eval::NNUE::NetworkParameters random_with_heavy_weights(std::uint64_t seed);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // empty if missing
bool file_exists(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }  // ends in "/"

private:
    std::string path_;
};

}  // namespace Varnok::Test
