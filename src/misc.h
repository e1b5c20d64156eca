#pragma once

// Small platform helpers shared by every module.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// A file opened for reading only if it is a regular file. The open never
// waits: a FIFO or a device named by mistake (a network, a table file) would
// otherwise block the command loop for good. The descriptor is closed with
// the object.
class RegularFile {
public:
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool is_open() const { return fd_ != -1; }
    // Nothing of that name (the path or one of its directories is missing).
    bool missing() const { return missing_; }
    int descriptor() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // Why the file is not open: the system's reason, "a directory" or "not a regular file".
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool missing_ = false;
    std::uint64_t size_ = 0;
    std::string error_;
};

}  // namespace Varnok
