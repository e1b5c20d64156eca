#pragma once

// The transposition table: one process-wide array of 32-byte clusters, each
// holding three 10-byte entries and 2 spare bytes. An entry keeps the low 16
// bits of the position key, depth + 7 (so 0 marks an empty slot), age, a PV
// flag and the bound in one byte, the best move, the search value and the
// static evaluation. A probe looks at one cluster only; when no entry matches,
// the one with the least depth minus age distance is offered for replacement.
//
// All search threads read and write it without locks. Entries may be read
// half-updated; users validate what they read (the move by legality). Every
// field is accessed through relaxed atomic loads and stores, which compile to
// plain moves on x86-64 but tell the race detector the sharing is intended.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "types.h"

namespace Varnok {

class HashEntry {
public:
    Move move() const { return Move(load(move16)); }
    Value value() const { return Value(std::int16_t(load(value16))); }
    Value eval() const { return Value(std::int16_t(load(eval16))); }
    Depth depth() const { return Depth(load(depth_byte)) + DepthStoreOffset; }
    BoundType bound() const { return BoundType(load(age_bound_byte) & 3); }
    bool is_pv() const { return load(age_bound_byte) & 4; }

    // Keeps an existing move when the same position comes back without one, and
    // keeps deeper non-exact results of the same position.
    void store(Key key, Value v, bool pv, BoundType b, Depth d, Move m, Value ev);

private:
    friend class TranspositionTable;

#if defined(__EMSCRIPTEN__)
    // emscripten's C++ library has no std::atomic_ref: the same relaxed
    // accesses through the compiler's builtins.
    template<typename T>
    static T load(const T& field) {
        return __atomic_load_n(&field, __ATOMIC_RELAXED);
    }
    template<typename T>
    static void put(T& field, T value) {
        __atomic_store_n(&field, value, __ATOMIC_RELAXED);
    }
#else
    template<typename T>
    static T load(const T& field) {
        return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
    }
    template<typename T>
    static void put(T& field, T value) {
        std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    }
#endif

    std::uint16_t check16;
    std::uint8_t depth_byte;
    std::uint8_t age_bound_byte;  // bits 3-7 age, bit 2 PV, bits 0-1 bound
    std::uint16_t move16;
    std::uint16_t value16;
    std::uint16_t eval16;
};

static_assert(sizeof(HashEntry) == 10);

struct HashCluster {
    static constexpr int EntryCount = 3;
    HashEntry entry[EntryCount];
    char padding[2];
};

static_assert(sizeof(HashCluster) == 32);

class TranspositionTable {
public:
    TranspositionTable() = default;
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;
    ~TranspositionTable();

    // Reallocates and clears. The caller makes sure no search is running. A
    // size that cannot be allocated keeps the old table and gives false; with
    // no table yet (at start-up) it ends the process.
    bool set_size_mb(std::size_t mb);

    // Zeroes every cluster, spread over as many threads as the option "Threads".
    void clear();
    void clear(std::size_t thread_count);

    // Once per search, before the helper threads start.
    void advance_age() { age_counter = std::uint8_t(age_counter + AgeStep); }

    HashCluster* cluster_of(Key key) const {
        return &table[(static_cast<unsigned __int128>(key) * cluster_count) >> 64];
    }

    // Returns the entry holding key (found) or the entry to overwrite (not found).
    HashEntry* lookup(Key key, bool& found) const;

    // Entries of the current age among the first 1000 clusters, per mille.
    int fill_permille() const;

    std::uint64_t size_in_clusters() const { return cluster_count; }
    std::uint8_t age() const { return age_counter; }

    // The clusters that clearing thread index of count zeroes: [start, start + length).
    struct ClearRange {
        std::uint64_t start, length;
    };
    static ClearRange clear_range(std::uint64_t clusters, std::size_t index, std::size_t count);

    static constexpr int AgeStep = 8;

private:
    void release();

    std::uint64_t cluster_count = 0;
    HashCluster* table = nullptr;
    std::uint8_t age_counter = 0;
};

extern TranspositionTable transposition_table;

}  // namespace Varnok
