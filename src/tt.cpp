/*
 * Allocates and zeroes the shared hash table, finds the entry for a position key and writes search
 * results into it. lookup returns either a matching entry or the one to give up, and store then
 * decides field by field what to overwrite there. Both stamp entries with the table's current age,
 * which the replacement choice and the fill figure compare against. set_size_mb must have
 * succeeded before the other calls, since they use the table pointer unchecked.
 */
#include "tt.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "output.h"

namespace Varnok {

TranspositionTable transposition_table;

namespace {

constexpr std::size_t HugePageSize = 2 * 1024 * 1024;
constexpr int FillSampleClusters = 1000;

// Searches since the entry was last written or refreshed, times 8; the extra 7
// keeps the PV and bound bits of age_bound_byte from borrowing into the age.
int age_distance(std::uint8_t age_bound_byte, std::uint8_t age) { return (263 + age - age_bound_byte) & 0xF8; }

}  // namespace

void HashEntry::store(Key key, Value v, bool pv, BoundType b, Depth d, Move m, Value ev) {
    const std::uint16_t key16 = std::uint16_t(key);
    const std::uint16_t stored_key = load(check16);

    if (m != NoMove || key16 != stored_key)
        put(move16, std::uint16_t(m));

    // The stored byte is depth + 7. With depth 10 stored (17), a non-exact result for the same key
    // at depth 7 gives 14 > 13 and overwrites; depth 6 gives 13 and is dropped.
    if (b == ExactBound || key16 != stored_key || d - DepthStoreOffset > int(load(depth_byte)) - 4) {
        put(check16, key16);
        put(depth_byte, std::uint8_t(d - DepthStoreOffset));
        put(age_bound_byte, std::uint8_t(transposition_table.age() | (int(pv) << 2) | b));
        put(value16, std::uint16_t(v));
        put(eval16, std::uint16_t(ev));
    }
}

TranspositionTable::~TranspositionTable() { release(); }

void TranspositionTable::release() {
    std::free(table);
    table = nullptr;
    cluster_count = 0;
}

bool TranspositionTable::set_size_mb(std::size_t mb) {
    const std::size_t bytes = mb * 1024 * 1024;
    // aligned_alloc wants a multiple of the alignment, so 3 MB is rounded up to 4 MB;
    // cluster_count still comes from the 3 MB asked for.
    const std::size_t rounded = (bytes + HugePageSize - 1) / HugePageSize * HugePageSize;
    // The new block comes first: when it cannot be had, the old table stays.
    void* block = rounded ? std::aligned_alloc(HugePageSize, rounded) : nullptr;
    // A size of 0 also arrives here as a null block and counts as a failure.
    if (!block) {
        if (table)
            return false;
        fatal_exit("Failed to allocate " + std::to_string(mb) + "MB for transposition table.");
    }
    release();
    madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failing is harmless

    table = static_cast<HashCluster*>(block);
    cluster_count = bytes / sizeof(HashCluster);
    clear();
    return true;
}

TranspositionTable::ClearRange TranspositionTable::clear_range(std::uint64_t clusters, std::size_t index,
                                                               std::size_t count) {
    // The last range takes the remainder: 10 clusters over 3 threads give lengths 3, 3 and 4.
    const std::uint64_t stride = clusters / count;
    const std::uint64_t start = stride * index;
    return {start, index == count - 1 ? clusters - start : stride};
}

void TranspositionTable::clear() { clear(std::size_t(Options["Threads"].as_number())); }

void TranspositionTable::clear(std::size_t thread_count) {
#if defined(__EMSCRIPTEN__)
    // A thread here would need a Web Worker beyond the search threads' own
    // (or, without threads, cannot start): the caller clears the whole table.
    thread_count = 1;
    std::memset(static_cast<void*>(table), 0, cluster_count * sizeof(HashCluster));
    return;
#endif
    if (thread_count == 0)
        thread_count = 1;
    std::vector<std::thread> workers;
    workers.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i)
        workers.emplace_back([this, i, thread_count] {
            const ClearRange r = clear_range(cluster_count, i, thread_count);
            std::memset(static_cast<void*>(table + r.start), 0, r.length * sizeof(HashCluster));
        });
    for (std::thread& t : workers)
        t.join();
}

HashEntry* TranspositionTable::lookup(Key key, bool& found) const {
    HashEntry* const entries = cluster_of(key)->entry;
    const std::uint16_t key16 = std::uint16_t(key);

    for (int i = 0; i < HashCluster::EntryCount; ++i) {
        HashEntry& e = entries[i];
        const std::uint8_t depth = HashEntry::load(e.depth_byte);
        if (HashEntry::load(e.check16) == key16 || depth == 0) {
            // A hit counts as fresh again; the mask keeps its PV and bound bits.
            HashEntry::put(e.age_bound_byte, std::uint8_t(age_counter | (HashEntry::load(e.age_bound_byte) & 7)));
            found = depth != 0;
            return &e;
        }
    }

    // Each search of age costs 8 plies: a depth byte of 20 from two searches ago is worth 4 and
    // goes before a fresh 5.
    auto worth = [this](const HashEntry& e) {
        return int(HashEntry::load(e.depth_byte)) - age_distance(HashEntry::load(e.age_bound_byte), age_counter);
    };
    HashEntry* replace = &entries[0];
    for (int i = 1; i < HashCluster::EntryCount; ++i)
        if (worth(*replace) > worth(entries[i]))
            replace = &entries[i];
    found = false;
    return replace;
}

// lookup also stamps empty slots with the current age, so the depth byte is tested too. The sample
// holds 3000 entries, so 1500 current ones give 500.
int TranspositionTable::fill_permille() const {
    int count = 0;
    for (int i = 0; i < FillSampleClusters; ++i)
        for (const HashEntry& e : table[i].entry)
            count += HashEntry::load(e.depth_byte) != 0 && (HashEntry::load(e.age_bound_byte) & 0xF8) == age_counter;
    return count / HashCluster::EntryCount;
}

}  // namespace Varnok
