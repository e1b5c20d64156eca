/*
 * Checks the binary network format and the loader that puts such a file into use. The format tests
 * serialise one random network, compare single words of the result with the fields they should
 * hold, and feed intact or damaged copies back to the reader. The loader tests share one loaded
 * network for the whole program, so a test that exports first loads what it expects to get back.
 * The last test runs in a child process, since it limits memory and expects an exit.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "nnue/network.h"
#include "nnue/network_file.h"
#include "support/exit_checks.h"
#include "support/networks.h"

namespace Varnok {
namespace {

using namespace Eval::NNUE;

constexpr std::size_t DescriptionLength = 177;
constexpr std::size_t InputHashOffset = 12 + DescriptionLength;
// Past the 12-byte header and the description come the input layer's 4-byte hash, 256 two-byte
// biases (512 bytes) and 41024 features of 256 two-byte weights: 12 + 4 + 512 + 21004288 =
// 21004816.
constexpr std::size_t HiddenHashOffset = 21004816 + DescriptionLength;
// The hidden block adds 17704 bytes: hash 4, first layer 128 + 16384, second layer 128 + 1024,
// output bias 4, output weights 32.
constexpr std::size_t FileSize = 21022520 + DescriptionLength;

// Goes through memcpy because offsets need not be aligned: InputHashOffset is 189. The range is
// not checked, so the size has to be confirmed first.
std::uint32_t word_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

void set_word(std::string& bytes, std::size_t offset, std::uint32_t w) { std::memcpy(bytes.data() + offset, &w, 4); }

template<typename T>
T value_at(const std::string& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

const NetworkParameters& sample_network() {
    static const NetworkParameters params = random_network(7);
    return params;
}

// Built on first use and then shared; a test that wants damaged bytes must change a copy.
const std::string& sample_bytes() {
    static const std::string bytes = Test::network_file_bytes(sample_network());
    return bytes;
}

bool read_bytes(const std::string& bytes, NetworkParameters& params) {
    std::istringstream in(bytes, std::ios::binary);
    return read_network_file(in, params);
}

TEST(NetworkFile, WriterLaysOutEveryBlockAtItsOffset) {
    const std::string& bytes = sample_bytes();
    const NetworkParameters& p = sample_network();
    ASSERT_EQ(bytes.size(), FileSize);
    EXPECT_EQ(word_at(bytes, 0), 0x7AF32F16u);
    EXPECT_EQ(word_at(bytes, 4), 0x3E5AA6EEu);
    EXPECT_EQ(word_at(bytes, 8), DescriptionLength);
    EXPECT_EQ(bytes.substr(12, DescriptionLength), DefaultDescription);
    EXPECT_EQ(word_at(bytes, InputHashOffset), 0x5D69D7B8u);
    EXPECT_EQ(value_at<std::int16_t>(bytes, InputHashOffset + 4 + 2 * 255), p.input_biases[255]);
    // Feature 1, weight 3: the 256 weights of feature 0 come first.
    EXPECT_EQ(value_at<std::int16_t>(bytes, InputHashOffset + 4 + 512 + 2 * (256 + 3)), p.input_weights[256 + 3]);
    EXPECT_EQ(word_at(bytes, HiddenHashOffset), 0x63337156u);
    EXPECT_EQ(value_at<std::int32_t>(bytes, HiddenHashOffset + 4 + 4 * 31), p.hidden1_biases[31]);
    // After the hash and 32 four-byte biases, index 514 is weight 2 of the second output, as each
    // output has 512 one-byte weights in a row.
    EXPECT_EQ(value_at<std::int8_t>(bytes, HiddenHashOffset + 4 + 128 + 512 + 2), p.hidden1_weights[512 + 2]);
    // Counted from the end: 4 bytes of bias and 32 one-byte weights make up the last 36 bytes.
    EXPECT_EQ(value_at<std::int32_t>(bytes, FileSize - 36), p.output_bias);
    EXPECT_EQ(value_at<std::int8_t>(bytes, FileSize - 1), p.output_weights[31]);
}

TEST(NetworkFile, ReadingGivesBackWhatWasWritten) {
    NetworkParameters back;
    // Emptied so that a reader that skipped the description would be noticed, not hidden by a
    // default.
    back.description.clear();
    back.output_bias = 1;
    ASSERT_TRUE(read_bytes(sample_bytes(), back));
    const NetworkParameters& p = sample_network();
    EXPECT_EQ(back.description, p.description);
    EXPECT_EQ(back.input_biases, p.input_biases);
    EXPECT_EQ(back.input_weights, p.input_weights);
    EXPECT_EQ(back.hidden1_biases, p.hidden1_biases);
    EXPECT_EQ(back.hidden1_weights, p.hidden1_weights);
    EXPECT_EQ(back.hidden2_biases, p.hidden2_biases);
    EXPECT_EQ(back.hidden2_weights, p.hidden2_weights);
    EXPECT_EQ(back.output_bias, p.output_bias);
    EXPECT_EQ(back.output_weights, p.output_weights);
}

TEST(NetworkFile, ReaderRejectsDamagedFiles) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    };
    // A description length of 178 moves each later field by one byte, so the input hash no longer
    // lines up. 0xFFFFFFF0 claims almost 4 GiB and must still end in a plain false.
    const Case cases[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"cut inside the header", [](std::string& b) { b.resize(10); }},
        {"cut inside the description", [](std::string& b) { b.resize(100); }},
        {"cut inside the input weights", [](std::string& b) { b.resize(HiddenHashOffset - 2); }},
        {"cut before the hidden layers", [](std::string& b) { b.resize(HiddenHashOffset); }},
        {"last byte missing", [](std::string& b) { b.pop_back(); }},
        {"one trailing byte", [](std::string& b) { b.push_back('\0'); }},
        {"wrong version", [](std::string& b) { set_word(b, 0, 0x7AF32F17u); }},
        {"wrong network hash", [](std::string& b) { set_word(b, 4, 0x3E5AA6EFu); }},
        {"wrong input layer hash", [](std::string& b) { set_word(b, InputHashOffset, 0u); }},
        {"wrong hidden layers hash", [](std::string& b) { set_word(b, HiddenHashOffset, 0x63337157u); }},
        {"description length one too long", [](std::string& b) { set_word(b, 8, DescriptionLength + 1); }},
        {"description length far too long", [](std::string& b) { set_word(b, 8, 0xFFFFFFF0u); }},
    };
    NetworkParameters params;
    // The intact file has to pass first; otherwise the rejections below would say nothing about
    // the damage.
    ASSERT_TRUE(read_bytes(sample_bytes(), params));
    for (const Case& c : cases) {
        std::string bytes = sample_bytes();
        c.damage(bytes);
        EXPECT_FALSE(read_bytes(bytes, params)) << c.name;
    }
}

TEST(NetworkFile, DescriptionIsKeptOnceTheVersionMatches) {
    std::string bytes = sample_bytes();
    set_word(bytes, 4, 0);
    bytes.replace(12, 8, "Features");
    NetworkParameters params;
    params.description = "before";
    // The reader returns false on the zeroed hash, yet the description is already stored: after a
    // failed read, params may be partly overwritten.
    EXPECT_FALSE(read_bytes(bytes, params));
    EXPECT_EQ(params.description, DefaultDescription);

    // With the version word wrong too, the reader gives up before it touches the description.
    set_word(bytes, 0, 0);
    params.description = "before";
    EXPECT_FALSE(read_bytes(bytes, params));
    EXPECT_EQ(params.description, "before");
}

TEST(NetworkFile, WriterReportsABadStream) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(write_network_file(out, sample_network()));
}

// ---------------------------------------------------------------- the engine's loader

TEST(NetworkLoader, EmbeddedNetworkIsADefaultFormatFile) {
    const std::string_view embedded = embedded_network();
    ASSERT_EQ(embedded.size(), FileSize);
    EXPECT_EQ(embedded.substr(12, DescriptionLength), DefaultDescription);
    std::istringstream in{std::string(embedded), std::ios::binary};
    ASSERT_TRUE(load_network(DefaultNetworkName, in));
}

TEST(NetworkLoader, ExportGivesBackTheLoadedBytes) {
    // Large hidden weights force weights to be set aside; export restores them.
    NetworkParameters heavy = random_network(11);
    // Steps of three alternate between even and odd indices, so the extremes take turns: index 0
    // gets -128, 3 gets 127, 6 gets -128.
    for (std::size_t i = 0; i < heavy.hidden1_weights.size(); i += 3)
        heavy.hidden1_weights[i] = std::int8_t(i % 2 ? 127 : -128);
    for (std::size_t i = 0; i < heavy.hidden2_weights.size(); i += 2)
        heavy.hidden2_weights[i] = std::int8_t(i % 4 ? 120 : -120);
    // At 21 characters instead of 177 this moves the later blocks, so the export has to keep the
    // file's own description.
    heavy.description = "a shorter description";

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"embedded", std::string(embedded_network())},
        {"heavy weights", Varnok::Test::network_file_bytes(heavy)},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes, std::ios::binary);
        ASSERT_TRUE(load_network(c.name, in)) << c.name;
        std::ostringstream out(std::ios::binary);
        ASSERT_TRUE(write_loaded_network(out)) << c.name;
        EXPECT_TRUE(out.str() == c.bytes) << c.name;
    }
    // These look at the network loaded last, so the heavy case must stay at the end of the list.
    EXPECT_GT(hidden_parameters->first.set_aside_count, 0);
    EXPECT_GT(hidden_parameters->second.set_aside_count, 0);
}

TEST(NetworkLoader, FailedLoadKeepsTheNetworkInUse) {
    {
        std::istringstream in(sample_bytes(), std::ios::binary);
        ASSERT_TRUE(load_network("sample.nnue", in));
    }
    std::string bytes = sample_bytes();
    bytes.push_back('x');
    std::istringstream in(bytes, std::ios::binary);
    std::string error;
    EXPECT_FALSE(load_network("broken.nnue", in, &error));
    EXPECT_EQ(error, "longer than a network file (bytes after the last weight)");
    EXPECT_EQ(loaded_network_name(), "sample.nnue");
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(write_loaded_network(out));
    EXPECT_TRUE(out.str() == sample_bytes());
}

TEST(NetworkLoaderDeathTest, AllocationFailureExitsWithMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs address space beyond any small limit";
#else
    // With search threads alive (a network may be loaded at any "setoption"),
    // the engine must end without running static destructors.
    // Lets the process map only this many bytes more than it has now.
    const auto limit_address_space_to = [](std::size_t more) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the mapped size in pages, counted here as 4096 bytes each.
        const rlimit limit{pages * 4096 + more, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the limit does not reach other tests. The thread starts
    // before the limit because its stack needs address space too. The stream is empty, so the
    // expected exit also shows that allocation comes before any complaint about the contents.
    EXPECT_EXIT(
        {
            Varnok::Test::start_idle_thread();
            Varnok::Test::arm_destructor_sentinel();
            limit_address_space_to(8 << 20);  // room for small blocks, not for the 22 MiB input layer
            std::istringstream in;
            load_network("any.nnue", in);
        },
        testing::ExitedWithCode(1), "Failed to allocate [0-9]+ bytes for the network\\.");
#endif
}

}  // namespace
}  // namespace Varnok
