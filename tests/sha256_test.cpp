/*
 * Checks the SHA-256 code against known digests, then checks that feeding data in pieces changes
 * nothing, and last uses it on a real network file. The one-call sha256_hex serves as the
 * reference for the Sha256 object, which takes bytes through repeated update calls before
 * hex_digest is read.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "nnue/network_file.h"

namespace Varnok {
namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string bytes;
        const char* digest;
    };
    // The lengths exercise the padding: the empty input is padding alone, and 1000000 bytes are
    // exactly 15625 blocks of 64, so the padding takes a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha256_hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string bytes;
    // Steps of 7 run through all 256 byte values, zero included, so a text-style end at a NUL
    // would show.
    for (int i = 0; i < 300; ++i)
        bytes += char(i * 7);
    const std::string whole = sha256_hex(bytes);
    // Sizes just under, at and over the 64-byte block leave different remainders between updates;
    // 200 spans several blocks at once.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Sha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            hash.update(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(hash.hex_digest(), whole) << piece;
    }
}

// The built-in network's name carries the first 12 digits of its file's
// digest, as every network file's name does.
TEST(Sha256, BuiltInNetworkFileMatchesItsName) {
    const std::string name = Eval::NNUE::DefaultNetworkName;
    std::ifstream file(std::string(VARNOK_TEST_DATA_DIR) + "/../../nets/" + name, std::ios::binary);
    // Stops here if the file is missing, since an unopened stream would be hashed as empty input.
    ASSERT_TRUE(file.is_open());
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ("nn-" + sha256_hex(bytes).substr(0, 12) + ".nnue", name);
}

}  // namespace
}  // namespace Varnok
