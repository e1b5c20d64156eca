#pragma once

// Small platform helpers shared by every module.

#include <cstdint>

namespace Varnok {

using TimePoint = std::int64_t;  // milliseconds

// Monotonic clock in milliseconds.
TimePoint now();

inline void prefetch(const void* address) { __builtin_prefetch(address); }

}  // namespace Varnok
