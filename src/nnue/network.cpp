#include "nnue/network.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <istream>
#include <streambuf>
#include <vector>

#include "evaluate.h"
#include "identity.h"
#include "nnue/accumulator.h"
#include "options.h"
#include "output.h"
#include "position.h"

// Bounds of the built-in network file (see embedded_network.cpp).
extern "C" const char varnok_embedded_network[];
extern "C" const char varnok_embedded_network_end[];

namespace Varnok::Eval::NNUE {

std::int16_t* input_parameters = nullptr;
HiddenLayersParams* hidden_parameters = nullptr;

namespace {

constexpr std::size_t HugePageSize = 2 * 1024 * 1024;
constexpr std::size_t InputBlockBytes = (InputBiasCount + InputWeightCount) * sizeof(std::int16_t);
constexpr std::size_t InputBlockReserve = 11 * HugePageSize;
static_assert(InputBlockBytes == 21004800 && InputBlockBytes <= InputBlockReserve);

constexpr std::size_t HiddenBlockBytes = (sizeof(HiddenLayersParams) + 63) / 64 * 64;

// The project's own address until it has a home.
constexpr const char* DownloadAddress = "https://varnok.invalid/api/nn/";

std::string loaded_name;
std::string description;

// Reads a byte range through the stream interface, like a file.
struct MemoryBuffer : std::streambuf {
    MemoryBuffer(const char* begin, const char* end) {
        char* b = const_cast<char*>(begin);
        setg(b, b, const_cast<char*>(end));
    }
};

void* allocate_or_exit(std::size_t alignment, std::size_t bytes) {
    void* block = std::aligned_alloc(alignment, bytes);
    if (!block)
        fatal_exit("Failed to allocate " + std::to_string(bytes) + " bytes for the network.");
    return block;
}

// Fresh, zeroed parameter blocks; the old ones are released.
void replace_parameter_blocks() {
    std::free(input_parameters);
    input_parameters = static_cast<std::int16_t*>(allocate_or_exit(HugePageSize, InputBlockReserve));
    madvise(input_parameters, InputBlockReserve, MADV_HUGEPAGE);  // only advice: failing is harmless
    std::memset(input_parameters, 0, InputBlockBytes);

    std::free(hidden_parameters);
    hidden_parameters = static_cast<HiddenLayersParams*>(allocate_or_exit(64, HiddenBlockBytes));
    std::memset(static_cast<void*>(hidden_parameters), 0, HiddenBlockBytes);
}

}  // namespace

std::string_view embedded_network() {
    return {varnok_embedded_network, std::size_t(varnok_embedded_network_end - varnok_embedded_network)};
}

const std::string& loaded_network_name() { return loaded_name; }

bool load_network(const std::string& name, std::istream& in) {
    replace_parameter_blocks();
    loaded_name.clear();

    // The hidden layers are read in file order and then arranged.
    std::vector<std::int32_t> b1(Hidden1Outputs), b2(Hidden2Outputs);
    std::vector<std::int8_t> w1(Hidden1WeightCount), w2(Hidden2WeightCount);
    const NetworkBlocks blocks{input_parameters,
                               input_parameters + InputBiasCount,
                               b1.data(),
                               w1.data(),
                               b2.data(),
                               w2.data(),
                               &hidden_parameters->output.bias,
                               hidden_parameters->output.weights};
    if (!read_network_file(in, description, blocks))
        return false;
    hidden_parameters->first.prepare(b1.data(), w1.data());
    hidden_parameters->second.prepare(b2.data(), w2.data());
    loaded_name = name;
    return true;
}

void init() {
    network_enabled = Options["Use NNUE"].as_number() != 0;
    if (!network_enabled)
        return;

    const std::string name = Options["EvalFile"].as_text();
    for (const std::string& directory : {std::string("<internal>"), std::string(), ProgramPaths::program_directory}) {
        if (loaded_name == name)
            break;
        if (directory == "<internal>") {
            if (name != DefaultNetworkName)
                continue;
            const std::string_view bytes = embedded_network();
            MemoryBuffer buffer(bytes.data(), bytes.data() + bytes.size());
            std::istream stream(&buffer);
            load_network(name, stream);
        } else {
            std::ifstream file(directory + name, std::ios::binary);
            load_network(name, file);
        }
    }
}

void check_network_loaded() {
    const std::string name = Options["EvalFile"].as_text();
    if (network_enabled && loaded_name != name) {
        const std::string lines[] = {
            "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the "
            "engine must be available.",
            "The option is set to true, but the network file " + name + " was not loaded successfully.",
            "The UCI option EvalFile might need to specify the full path, including the directory name, to the "
            "network file.",
            std::string("The default net can be downloaded from: ") + DownloadAddress + DefaultNetworkName,
            "The engine will be terminated now."};
        for (const std::string& line : lines)
            sync_println("info string ERROR: " + line);
        fatal_exit();
    }
    sync_println(network_enabled ? "info string NNUE evaluation using " + name + " enabled"
                                 : "info string classical evaluation enabled");
}

bool write_loaded_network(std::ostream& out) {
    // Parameters of a failed attempt are zeroed or half read: never export them.
    if (loaded_name.empty())
        return false;
    std::vector<std::int8_t> w1(Hidden1WeightCount), w2(Hidden2WeightCount);
    hidden_parameters->first.restore(w1.data());
    hidden_parameters->second.restore(w2.data());
    const ConstNetworkBlocks blocks{input_parameters,
                                    input_parameters + InputBiasCount,
                                    hidden_parameters->first.biases,
                                    w1.data(),
                                    hidden_parameters->second.biases,
                                    w2.data(),
                                    &hidden_parameters->output.bias,
                                    hidden_parameters->output.weights};
    return write_network_file(out, description, blocks);
}

bool save_network(const std::optional<std::string>& file) {
    std::string name;
    if (file)
        name = *file;
    else if (loaded_name != DefaultNetworkName) {
        sync_println("Failed to export a net. A non-embedded net can only be saved if the filename is specified.");
        return false;
    } else
        name = DefaultNetworkName;

    bool saved = false;
    if (!loaded_name.empty()) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        saved = write_loaded_network(out);
    }
    sync_println(saved ? "Network saved successfully to " + name + "." : "Failed to export a net.");
    return saved;
}

Value network_value(const Position& pos) {
    alignas(64) std::uint8_t inputs[HiddenInputs];
    clip_accumulators(pos, inputs);
    return Value(propagate_layers(*hidden_parameters, inputs) / 16);
}

}  // namespace Varnok::Eval::NNUE
