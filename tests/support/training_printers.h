#pragma once

// Failure messages show training records as positions rather than bytes.
// Every test file that compares records includes this, so all of them print alike.

#include <ostream>

#include "training_data.h"

namespace Varnok::Training {

inline void PrintTo(const PackedPosition& r, std::ostream* os) {
    *os << to_fen(r) << " score " << r.score << " result " << int(r.result);
}

}  // namespace Varnok::Training
