#pragma once

// Combining shards: every record of the inputs, shuffled with a seeded
// generator (the same seed and inputs give the same file), written at once
// through a temporary file. The whole set is held in memory: 32 bytes per
// position, so 100 million positions need 3.2 GB.

#include <cstdint>
#include <string>
#include <vector>

namespace Varnok::DataGen {

struct MergeSummary {
    std::uint64_t records = 0;
    std::uint64_t games = 0;
};

// Throws Training::DataError for an unreadable or damaged input; the output
// is then left untouched.
MergeSummary merge_files(const std::string& output, const std::vector<std::string>& inputs, std::uint64_t seed);

}  // namespace Varnok::DataGen
