#pragma once

// SHA-256 (FIPS 180-4), fed in pieces. Network files are named after the
// first 12 hex digits of their SHA-256 (nn-<12 digits>.nnue), so the loader
// can tell a damaged file from the one its name promises.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Varnok {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // The digest of everything given so far, as 64 lower-case hex digits.
    // Ends the computation: call it once.
    std::string hex_digest();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace Varnok
