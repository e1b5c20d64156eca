#include "nnue/network.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "identity.h"
#include "misc.h"
#include "nnue/accumulator.h"
#include "options.h"
#include "output.h"
#include "position.h"
#include "sha256.h"

// Bounds of the built-in network file (see embedded_network.cpp).
extern "C" const char varnok_embedded_network[];
extern "C" const char varnok_embedded_network_end[];

namespace Varnok::Eval {
bool network_enabled = false;
}

namespace Varnok::Eval::NNUE {

std::int16_t* input_parameters = nullptr;
HiddenLayersParams* hidden_parameters = nullptr;

namespace {

constexpr std::size_t HugePageSize = 2 * 1024 * 1024;
constexpr std::size_t InputBlockBytes = (InputBiasCount + InputWeightCount) * sizeof(std::int16_t);
constexpr std::size_t InputBlockReserve = 11 * HugePageSize;
static_assert(InputBlockBytes == 21004800 && InputBlockBytes <= InputBlockReserve);

constexpr std::size_t HiddenBlockBytes = (sizeof(HiddenLayersParams) + 63) / 64 * 64;

std::string loaded_name;
std::string description;

// Reads a byte range through the stream interface, like a file.
struct MemoryBuffer : std::streambuf {
    MemoryBuffer(const char* begin, const char* end) {
        char* b = const_cast<char*>(begin);
        setg(b, b, const_cast<char*>(end));
    }
};

// Reads an open file through the stream interface; if asked, it hashes every
// byte it hands out, so a load that reads to the end has the file's SHA-256
// without a second pass (hashing costs about as much as the load itself).
class FileBuffer : public std::streambuf {
public:
    FileBuffer(int fd, bool hashing) : fd_(fd), hashing_(hashing), buffer_(1 << 16) {}
    std::string hex_digest() { return hash_.hex_digest(); }

protected:
    int_type underflow() override {
        ssize_t n;
        do
            n = ::read(fd_, buffer_.data(), buffer_.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return traits_type::eof();
        if (hashing_)
            hash_.update(buffer_.data(), std::size_t(n));
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    int fd_;
    bool hashing_;
    std::vector<char> buffer_;
    Sha256 hash_;
};

void* allocate_or_exit(std::size_t alignment, std::size_t bytes) {
    void* block = std::aligned_alloc(alignment, bytes);
    if (!block)
        fatal_exit("Failed to allocate " + std::to_string(bytes) + " bytes for the network.");
    return block;
}

// A pair of zeroed parameter blocks, released unless handed over.
struct ParameterBlocks {
    ParameterBlocks() {
        input = static_cast<std::int16_t*>(allocate_or_exit(HugePageSize, InputBlockReserve));
        madvise(input, InputBlockReserve, MADV_HUGEPAGE);  // only advice: failing is harmless
        std::memset(input, 0, InputBlockBytes);
        hidden = static_cast<HiddenLayersParams*>(allocate_or_exit(64, HiddenBlockBytes));
        std::memset(static_cast<void*>(hidden), 0, HiddenBlockBytes);
    }
    ~ParameterBlocks() {
        std::free(input);
        std::free(hidden);
    }
    ParameterBlocks(const ParameterBlocks&) = delete;
    ParameterBlocks& operator=(const ParameterBlocks&) = delete;

    std::int16_t* input;
    HiddenLayersParams* hidden;
};

// Our network files are named "nn-" + the first 12 hex digits of their
// SHA-256 + ".nnue"; the digits of such a name, else empty.
std::string digits_in_name(const std::string& path) {
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.size() != 20 || !base.starts_with("nn-") || !base.ends_with(".nnue"))
        return {};
    const std::string digits = base.substr(3, 12);
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    return digits;
}

// Writes the whole of bytes to a new file (created or truncated); on failure
// error says why, in the system's words. A partly written file stays.
bool write_whole_file(const std::string& name, std::string_view bytes, std::string& error) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1) {
        error = "Cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "Writing " + name + " failed: " + (n < 0 ? std::strerror(errno) : "nothing was written");
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0) {
        error = "Writing " + name + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string_view embedded_network() {
    return {varnok_embedded_network, std::size_t(varnok_embedded_network_end - varnok_embedded_network)};
}

const std::string& loaded_network_name() { return loaded_name; }

bool load_network(const std::string& name, std::istream& in, std::string* error) {
    // Read into fresh blocks: a file that fails must not take away the
    // network in use.
    ParameterBlocks fresh;
    std::string fresh_description;
    // The hidden layers are read in file order and then arranged.
    std::vector<std::int32_t> b1(Hidden1Outputs), b2(Hidden2Outputs);
    std::vector<std::int8_t> w1(Hidden1WeightCount), w2(Hidden2WeightCount);
    const NetworkBlocks blocks{fresh.input,
                               fresh.input + InputBiasCount,
                               b1.data(),
                               w1.data(),
                               b2.data(),
                               w2.data(),
                               &fresh.hidden->output.bias,
                               fresh.hidden->output.weights};
    if (!read_network_file(in, fresh_description, blocks, error))
        return false;
    fresh.hidden->first.prepare(b1.data(), w1.data());
    fresh.hidden->second.prepare(b2.data(), w2.data());
    std::swap(input_parameters, fresh.input);
    std::swap(hidden_parameters, fresh.hidden);
    description = std::move(fresh_description);
    loaded_name = name;
    return true;
}

void init() {
    network_enabled = Options["Use NNUE"].as_number() != 0;
    const std::string name = Options["EvalFile"].as_text();
    if (!network_enabled || loaded_name == name)
        return;

    if (name == DefaultNetworkName) {
        const std::string_view bytes = embedded_network();
        MemoryBuffer buffer(bytes.data(), bytes.data() + bytes.size());
        std::istream stream(&buffer);
        if (load_network(name, stream))
            return;
    }
    // The first file found that is not usable is the one to report.
    std::string problem;
    for (const std::string& directory : {std::string(), ProgramPaths::program_directory}) {
        const std::string path = directory + name;
        const RegularFile file(path);
        std::string error;
        if (file.is_open()) {
            const std::string digits = digits_in_name(path);
            FileBuffer buffer(file.descriptor(), !digits.empty());
            std::istream stream(&buffer);
            if (load_network(name, stream, &error)) {
                const std::string digest = digits.empty() ? std::string() : buffer.hex_digest();
                if (!digits.empty() && !digest.starts_with(digits))
                    sync_println("info string Network file " + path + " does not match its name: its SHA-256 begins "
                                 + digest.substr(0, 12) + ", so it may be damaged");
                return;
            }
        } else if (file.missing())
            continue;
        else
            error = file.error();
        if (problem.empty())
            problem = (path == name ? "" : path + ": ") + error;
    }
    if (problem.empty())
        problem = "not found in the current directory or in " + ProgramPaths::program_directory;
    // Said at once: otherwise the engine would only end at the next search,
    // in a GUI usually in the middle of a game.
    sync_println("info string Network file " + name + " not loaded: " + problem + ". "
                 + (loaded_name.empty() ? std::string("No network is loaded")
                                        : "The network in use stays " + loaded_name)
                 + "; a search or eval will end the engine until EvalFile names a network that loads");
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
            std::string("The default net ") + DefaultNetworkName
                + " is built into this program: \"export_net\" writes it to a file, and its source is nets/"
                + DefaultNetworkName + " in the repository.",
            "The engine will be terminated now."};
        for (const std::string& line : lines)
            sync_println("info string ERROR: " + line);
        fatal_exit();
    }
    sync_println(network_enabled ? "info string NNUE evaluation using " + name + " enabled"
                                 : "info string classical evaluation enabled");
}

bool write_loaded_network(std::ostream& out) {
    // Nothing loaded yet: there is no network to write.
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

    std::string error = "No network is loaded";
    std::ostringstream bytes(std::ios::binary);  // str(), not view(): the wasm build's library has no view()
    const bool saved = write_loaded_network(bytes) && write_whole_file(name, bytes.str(), error);
    sync_println(saved ? "Network saved successfully to " + name + "." : "Failed to export a net. " + error + ".");
    return saved;
}

Value network_value(const Position& pos) {
    alignas(64) std::uint8_t inputs[HiddenInputs];
    clip_accumulators(pos, inputs);
    return Value(propagate_layers(*hidden_parameters, inputs) / 16);
}

}  // namespace Varnok::Eval::NNUE
