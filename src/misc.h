#pragma once

// Small platform helpers shared by every module.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Varnok {

using TimePoint = std::int64_t;  // milliseconds

// Monotonic clock in milliseconds.
TimePoint now();

inline void prefetch(const void* address) { __builtin_prefetch(address); }

// A per-thread cache of Size entries (a power of two) indexed by the low bits
// of a key. Zeroed when created and never cleared: each entry stores its own
// key, and a probe that finds another key recomputes the entry in place.
template<typename Entry, std::size_t Size>
class KeyedCache {
    static_assert((Size & (Size - 1)) == 0, "cache size must be a power of two");

public:
    KeyedCache() : entries(new Entry[Size]()) {}
    KeyedCache(const KeyedCache&) = delete;
    KeyedCache& operator=(const KeyedCache&) = delete;

    Entry* operator[](std::uint64_t key) { return &entries[key & (Size - 1)]; }

private:
    std::unique_ptr<Entry[]> entries;
};

}  // namespace Varnok
