/*
 * Moves a network between a byte stream and parameter arrays owned by the caller, using one fixed
 * sequence of words and blocks that the reader and the writer must follow in step. Everything
 * passes through the small block helpers, which leave success or failure in the stream's state for
 * the main functions to test at intervals. Reading fills the caller's arrays as it goes, so a
 * failed read can leave them partly overwritten. The overloads for vector-backed parameters only
 * build pointer sets and forward to the same code. A seeded generator fills such parameters with
 * repeatable values.
 */
#include "nnue/network_file.h"

#include <algorithm>
#include <bit>
#include <istream>
#include <ostream>

namespace Varnok::Eval::NNUE {

// Blocks are read and written as they lie in memory, which is the file's
// byte order only on a little-endian machine (x86-64, the only target).
static_assert(std::endian::native == std::endian::little);

namespace {

// The count is in elements, not bytes, and dst must have room for all of them. A short read sets
// the stream's fail state, after which further reads store nothing, so callers can issue several
// and test once.
template<typename T>
void read_block(std::istream& in, T* dst, std::size_t count) {
    in.read(reinterpret_cast<char*>(dst), std::streamsize(count * sizeof(T)));
}

template<typename T>
void write_block(std::ostream& out, const T* src, std::size_t count) {
    out.write(reinterpret_cast<const char*>(src), std::streamsize(count * sizeof(T)));
}

// Yields 0 if the stream has already failed, so the value means nothing until the caller has
// tested the stream.
std::uint32_t read_word(std::istream& in) {
    std::uint32_t w = 0;
    read_block(in, &w, 1);
    return w;
}

void write_word(std::ostream& out, std::uint32_t w) { write_block(out, &w, 1); }

// splitmix64: a fixed sequence on every compiler and library.
struct SeededRandom {
    std::uint64_t state;
    std::uint64_t next() {
        // Only the additive step changes the state; the mixing below works on a copy. Unsigned
        // arithmetic wraps, which the sequence relies on.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi] (the tiny modulo bias does not matter here).
    int in_range(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }
};

}  // namespace

bool read_network_file(std::istream& in, std::string& description, const NetworkBlocks& b, std::string* error) {
    const auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    constexpr const char* Truncated = "truncated (shorter than a network file)";
    const std::uint32_t version = read_word(in);
    // Taken before the next read, which would reset gcount: 0 bytes here means an empty file,
    // while 1 to 11 bytes in all count as truncated.
    const bool empty = in.gcount() == 0;
    const std::uint32_t hash = read_word(in);
    const std::uint32_t length = read_word(in);
    if (!in)
        return fail(empty ? "empty" : Truncated);
    if (version != NetworkFileVersion)
        return fail("not a network file of this engine (wrong version word)");
    // Read the description in pieces so that a corrupt length cannot ask
    // for gigabytes before the stream runs dry.
    std::string text;
    char chunk[4096];
    // A length of 10000 is read as 4096, 4096 and 1808 bytes; a failed read ends the loop early,
    // and text keeps the bytes that did arrive.
    for (std::uint32_t left = length; left > 0 && in;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, sizeof chunk);
        in.read(chunk, n);
        text.append(chunk, std::size_t(in.gcount()));
        left -= n;
    }
    description = text;
    if (!in)
        return fail(Truncated);
    // Tested only after the description is stored, so a caller can still show what a network of
    // another architecture says about itself.
    if (hash != NetworkHash)
        return fail("made for another network architecture (wrong hash word)");

    // The read must come first in the condition, so that the stream test covers it and a missing
    // word is reported as truncation, not as a wrong hash.
    if (read_word(in) != InputLayerHash || !in)
        return fail(in ? "damaged (wrong input layer hash word)" : Truncated);
    read_block(in, b.input_biases, InputBiasCount);
    read_block(in, b.input_weights, InputWeightCount);
    if (!in)
        return fail(Truncated);

    if (read_word(in) != HiddenLayersHash || !in)
        return fail(in ? "damaged (wrong hidden layers hash word)" : Truncated);
    read_block(in, b.hidden1_biases, Hidden1Outputs);
    read_block(in, b.hidden1_weights, Hidden1WeightCount);
    if (!in)
        return fail(Truncated);
    read_block(in, b.hidden2_biases, Hidden2Outputs);
    read_block(in, b.hidden2_weights, Hidden2WeightCount);
    if (!in)
        return fail(Truncated);
    read_block(in, b.output_bias, 1);
    read_block(in, b.output_weights, OutputWeightCount);
    if (!in)
        return fail(Truncated);
    // Peeking at the end sets the stream's eof state, so even after success the caller must clear
    // it before using the stream again.
    if (in.peek() != std::istream::traits_type::eof())
        return fail("longer than a network file (bytes after the last weight)");
    return true;
}

bool write_network_file(std::ostream& out, std::string_view description, const ConstNetworkBlocks& b) {
    write_word(out, NetworkFileVersion);
    write_word(out, NetworkHash);
    write_word(out, std::uint32_t(description.size()));
    out.write(description.data(), std::streamsize(description.size()));
    // Stops a bad stream before the roughly 21 MB of input layer are sent to it.
    if (!out)
        return false;

    write_word(out, InputLayerHash);
    write_block(out, b.input_biases, InputBiasCount);
    write_block(out, b.input_weights, InputWeightCount);
    if (!out)
        return false;

    write_word(out, HiddenLayersHash);
    write_block(out, b.hidden1_biases, Hidden1Outputs);
    write_block(out, b.hidden1_weights, Hidden1WeightCount);
    if (!out)
        return false;
    write_block(out, b.hidden2_biases, Hidden2Outputs);
    write_block(out, b.hidden2_weights, Hidden2WeightCount);
    if (!out)
        return false;
    write_block(out, b.output_bias, 1);
    write_block(out, b.output_weights, OutputWeightCount);
    // Flushing first lets an error that surfaces only when buffered bytes are passed on count in
    // the result.
    out.flush();
    return bool(out);
}

// The pointers lead into this object, so they hold only while it lives and its vectors are not
// resized.
NetworkBlocks NetworkParameters::blocks() {
    return {input_biases.data(),   input_weights.data(),   hidden1_biases.data(), hidden1_weights.data(),
            hidden2_biases.data(), hidden2_weights.data(), &output_bias,          output_weights.data()};
}

ConstNetworkBlocks NetworkParameters::blocks() const {
    return {input_biases.data(),   input_weights.data(),   hidden1_biases.data(), hidden1_weights.data(),
            hidden2_biases.data(), hidden2_weights.data(), &output_bias,          output_weights.data()};
}

bool read_network_file(std::istream& in, NetworkParameters& params) {
    return read_network_file(in, params.description, params.blocks());
}

bool write_network_file(std::ostream& out, const NetworkParameters& params) {
    return write_network_file(out, params.description, params.blocks());
}

// All values come from one sequence, so reordering the loops or adding a draw changes every later
// value for the same seed.
NetworkParameters random_network(std::uint64_t seed) {
    // Ranges chosen so that every layer's activations stay mostly inside the
    // clipped range and the output is a few tenths of a pawn.
    SeededRandom rng{seed};
    NetworkParameters p;
    for (auto& v : p.input_biases)
        v = std::int16_t(rng.in_range(0, 64));
    // There are 25 possible values: a remainder of 0 gives -12 and 24 gives 12.
    for (auto& v : p.input_weights)
        v = std::int16_t(rng.in_range(-12, 12));
    for (auto& v : p.hidden1_biases)
        v = rng.in_range(-2048, 2048);
    for (auto& v : p.hidden1_weights)
        v = std::int8_t(rng.in_range(-4, 4));
    for (auto& v : p.hidden2_biases)
        v = rng.in_range(-1024, 1024);
    for (auto& v : p.hidden2_weights)
        v = std::int8_t(rng.in_range(-16, 16));
    p.output_bias = rng.in_range(-256, 256);
    for (auto& v : p.output_weights)
        v = std::int8_t(rng.in_range(-32, 32));
    return p;
}

}  // namespace Varnok::Eval::NNUE
