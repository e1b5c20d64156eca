#pragma once

// Move lists by kind, written straight into the caller's buffer. The order of
// the moves is part of the behaviour: the search orders moves with a stable
// process over these lists, and perft lists them in this order.

#include <atomic>
#include <cstdint>
#include <vector>

#include "position.h"
#include "types.h"

namespace Varnok {

enum GenKind : int { GenCaptures, GenQuiets, GenQuietChecks, GenEvasions, GenNonEvasions, GenLegal };

// GenCaptures, GenQuiets, GenQuietChecks and GenNonEvasions need the side to
// move out of check, GenEvasions in check; GenLegal works anywhere.
// Returns the end of the list; only the move fields are written.
template<GenKind Kind>
ScoredMove* list_moves(const Position& pos, ScoredMove* list);

ScoredMove* list_moves(GenKind kind, const Position& pos, ScoredMove* list);

// The legal moves of a position.
class LegalMoves {
public:
    explicit LegalMoves(const Position& pos) : last(list_moves<GenLegal>(pos, buffer.moves)) {}

    const ScoredMove* begin() const { return buffer.moves; }
    const ScoredMove* end() const { return last; }
    std::size_t size() const { return std::size_t(last - buffer.moves); }
    bool contains_move(Move m) const {
        for (const ScoredMove* it = begin(); it != end(); ++it)
            if (it->move == m)
                return true;
        return false;
    }

private:
    MoveBuffer buffer;
    ScoredMove* last;
};

// Counts the leaf nodes of the legal move tree to the given depth (perft).
// Once stop (if given) is raised the count ends early and is incomplete.
std::uint64_t count_paths(Position& pos, int depth, const std::atomic<bool>* stop = nullptr);

// One root move and the leaf count below it.
struct PathCount {
    Move move;
    std::uint64_t count;
};

// The leaf counts to the given depth (at least 1) per root move, in move list
// order: the lines of "go perft". Once stop (if given) is raised, the list ends
// with the last move counted in full: fewer entries than legal moves.
std::vector<PathCount> count_root_paths(Position& pos, int depth, const std::atomic<bool>* stop = nullptr);

}  // namespace Varnok
