#pragma once

// The network file: a header (version, architecture hash, description), then
// the input layer (hash word, 256 int16 biases, 41024 x 256 int16 weights with
// each feature's 256 weights together), then the hidden layers (hash word,
// 32 int32 biases + 32 x 512 int8 weights, 32 int32 biases + 32 x 32 int8
// weights, 1 int32 bias + 32 int8 weights; output-major). All little-endian,
// no padding, nothing after the last weight.
//
// This file depends on nothing else in the engine, so tools (the trainer, the
// tests' synthetic networks) read and write networks through this same code.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace Varnok::Eval::NNUE {

inline constexpr std::uint32_t NetworkFileVersion = 0x7AF32F16u;
inline constexpr std::uint32_t InputLayerHash = 0x5D69D7B8u;
inline constexpr std::uint32_t HiddenLayersHash = 0x63337156u;
inline constexpr std::uint32_t NetworkHash = InputLayerHash ^ HiddenLayersHash;
static_assert(NetworkHash == 0x3E5AA6EEu);

// The build names it after the network file in nets/.
#if !defined(VARNOK_DEFAULT_NETWORK_NAME)
#error "VARNOK_DEFAULT_NETWORK_NAME must name the built-in network (nn-<hex digits>.nnue)"
#endif
inline constexpr const char* DefaultNetworkName = VARNOK_DEFAULT_NETWORK_NAME;
inline constexpr std::string_view DefaultDescription =
    "Features=HalfKP(Friend)[41024->256x2],Network=AffineTransform[1<-32](ClippedReLU[32](AffineTransform[32<-32]("
    "ClippedReLU[32](AffineTransform[32<-512](InputSlice[512(0:512)])))))";

// Sizes of the architecture.
inline constexpr int FeatureCount = 41024;  // 64 king squares x 641
inline constexpr int HalfDimensions = 256;  // first-layer sums per perspective
inline constexpr int HiddenInputs = 2 * HalfDimensions;
inline constexpr int Hidden1Outputs = 32;
inline constexpr int Hidden2Outputs = 32;

inline constexpr std::size_t InputBiasCount = HalfDimensions;
inline constexpr std::size_t InputWeightCount = std::size_t(FeatureCount) * HalfDimensions;
inline constexpr std::size_t Hidden1WeightCount = std::size_t(Hidden1Outputs) * HiddenInputs;
inline constexpr std::size_t Hidden2WeightCount = std::size_t(Hidden2Outputs) * Hidden1Outputs;
inline constexpr std::size_t OutputWeightCount = Hidden2Outputs;

// Byte size of a network file with a description of n bytes.
constexpr std::size_t network_file_size(std::size_t n) {
    return 12 + n + 4 + 2 * (InputBiasCount + InputWeightCount) + 4 + 4 * Hidden1Outputs + Hidden1WeightCount
           + 4 * Hidden2Outputs + Hidden2WeightCount + 4 + OutputWeightCount;
}
static_assert(network_file_size(177) == 21022697);

// Where a network's parameters sit in memory, every block in file order.
// Weights of output j and input i are at j x inputs + i.
struct NetworkBlocks {
    std::int16_t* input_biases;    // InputBiasCount
    std::int16_t* input_weights;   // InputWeightCount, feature f at f x 256
    std::int32_t* hidden1_biases;  // Hidden1Outputs
    std::int8_t* hidden1_weights;  // Hidden1WeightCount
    std::int32_t* hidden2_biases;  // Hidden2Outputs
    std::int8_t* hidden2_weights;  // Hidden2WeightCount
    std::int32_t* output_bias;     // 1
    std::int8_t* output_weights;   // OutputWeightCount
};

struct ConstNetworkBlocks {
    const std::int16_t* input_biases;
    const std::int16_t* input_weights;
    const std::int32_t* hidden1_biases;
    const std::int8_t* hidden1_weights;
    const std::int32_t* hidden2_biases;
    const std::int8_t* hidden2_weights;
    const std::int32_t* output_bias;
    const std::int8_t* output_weights;
};

// Reads a whole network file into the blocks. The description is stored as
// soon as the version word has matched, even if a later check fails. True
// only if every hash word matches, nothing is missing and nothing follows;
// otherwise `error`, if given, says what is wrong ("truncated", ...).
bool read_network_file(std::istream& in, std::string& description, const NetworkBlocks& blocks,
                       std::string* error = nullptr);

// Writes a network file. The stream is checked after the header, after the
// input layer and after each hidden layer; a bad stream stops the writing.
// True if every write succeeded.
bool write_network_file(std::ostream& out, std::string_view description, const ConstNetworkBlocks& blocks);

// One network held in ordinary vectors, in file order: what tools train and
// write, and what tests build by hand.
struct NetworkParameters {
    std::string description{DefaultDescription};
    std::vector<std::int16_t> input_biases = std::vector<std::int16_t>(InputBiasCount);
    std::vector<std::int16_t> input_weights = std::vector<std::int16_t>(InputWeightCount);
    std::vector<std::int32_t> hidden1_biases = std::vector<std::int32_t>(Hidden1Outputs);
    std::vector<std::int8_t> hidden1_weights = std::vector<std::int8_t>(Hidden1WeightCount);
    std::vector<std::int32_t> hidden2_biases = std::vector<std::int32_t>(Hidden2Outputs);
    std::vector<std::int8_t> hidden2_weights = std::vector<std::int8_t>(Hidden2WeightCount);
    std::int32_t output_bias = 0;
    std::vector<std::int8_t> output_weights = std::vector<std::int8_t>(OutputWeightCount);

    NetworkBlocks blocks();
    ConstNetworkBlocks blocks() const;
};

bool read_network_file(std::istream& in, NetworkParameters& params);
bool write_network_file(std::ostream& out, const NetworkParameters& params);

// A deterministic network of seeded random weights of trained-like size (the
// networks of the tests and benchmarks).
NetworkParameters random_network(std::uint64_t seed);

}  // namespace Varnok::Eval::NNUE
