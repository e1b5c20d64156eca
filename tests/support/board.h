#pragma once

// A position set up from a FEN together with the records it points into, so
// that a test can hold one by value and play moves on it.

#include <deque>
#include <string>

#include "position.h"

namespace Varnok::Test {

struct Board {
    explicit Board(const std::string& fen, bool chess960 = false, NodeCounter* owner = nullptr) {
        records.emplace_back();
        pos.set_from_fen(fen, chess960, &records.back(), owner, &prior);
    }
    // The position points into the records: a copy would point into the original's.
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    std::deque<PlyState> records;
    PlyState prior{};
    Position pos;
};

}  // namespace Varnok::Test
