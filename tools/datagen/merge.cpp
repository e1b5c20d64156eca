#include "merge.h"

#include "bitboard.h"
#include "training_data.h"

namespace Varnok::DataGen {

MergeSummary merge_files(const std::string& output, const std::vector<std::string>& inputs, std::uint64_t seed) {
    std::vector<Training::PackedPosition> all;
    MergeSummary summary;
    for (const std::string& input : inputs) {
        const Training::DataReader reader(input);
        const std::size_t start = all.size();
        all.resize(start + reader.record_count());
        reader.read(0, std::span(all).subspan(start));
        summary.games += reader.game_count();
    }
    summary.records = all.size();

    // Fisher-Yates with our own generator, so the order does not depend on
    // the standard library's shuffle.
    XorShiftRng rng(seed * 2 + 1);
    for (std::size_t i = all.size(); i > 1; --i)
        std::swap(all[i - 1], all[rng.next() % i]);

    Training::write_file(output, all, summary.games);
    return summary;
}

}  // namespace Varnok::DataGen
