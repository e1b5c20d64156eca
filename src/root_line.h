#pragma once

// The root lines: one searchable root move with its principal variation and
// latest result. The search and the iterative deepening fill them, the
// tablebase prober ranks them, the threads vote on them.

#include <algorithm>
#include <array>
#include <vector>

#include "types.h"

namespace Varnok {

// A principal variation of fixed capacity, so that the search never allocates.
class MoveLine {
public:
    MoveLine() = default;
    explicit MoveLine(Move m) { push_back(m); }
    MoveLine(const MoveLine& o) : count(o.count) { std::copy(o.moves.begin(), o.moves.begin() + count, moves.begin()); }
    MoveLine& operator=(const MoveLine& o) {
        count = o.count;
        std::copy(o.moves.begin(), o.moves.begin() + count, moves.begin());
        return *this;
    }

    void push_back(Move m) {
        if (count < int(moves.size()))
            moves[count++] = m;
    }
    void resize(int n) { count = n; }
    void clear() { count = 0; }
    int size() const { return count; }
    bool empty() const { return count == 0; }
    Move operator[](int i) const { return moves[i]; }
    Move& operator[](int i) { return moves[i]; }
    const Move* begin() const { return moves.data(); }
    const Move* end() const { return moves.data() + count; }

private:
    std::array<Move, MaxPly + 1> moves{};
    int count = 0;
};

// One searchable root move with its latest result.
struct RootLine {
    explicit RootLine(Move m) : line(m) {}

    Value score = -InfiniteValue;        // last result this iteration; -Infinite if not better than the best
    Value prior_score = -InfiniteValue;  // score at the start of the iteration
    int reached_ply = 0;                 // selective depth when score was set
    int table_rank = 0;
    Value table_score = 0;
    MoveLine line;  // line[0] is the root move

    bool operator==(Move m) const { return line[0] == m; }
    // Best first: by score, then by the score of the previous iteration.
    bool operator<(const RootLine& o) const { return o.score != score ? o.score < score : o.prior_score < prior_score; }
};

using RootLines = std::vector<RootLine>;

// Stable sort, best first, without allocation (the standard stable sort may
// ask for a buffer).
void sort_root_lines(RootLine* begin, RootLine* end);

}  // namespace Varnok
