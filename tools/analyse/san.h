#pragma once

// Standard algebraic notation (SAN) for the analysis tool: the moves of PGN
// games and EPD "bm"/"am" operations are read against the legal moves of the
// position, and the engine's lines are written back in the same notation.

#include <string>
#include <string_view>

#include "position.h"
#include "types.h"

namespace Varnok::Analyse {

// The move in SAN, with "+" or "#" when it checks or mates.
std::string format_san(const Position& pos, Move m);

struct SanResult {
    Move move = NoMove;
    std::string error;  // empty when a move was found
};

// The legal move the text names. Suffixes "+", "#", "!" and "?" are ignored;
// castling is "O-O" or "O-O-O" (zeros are accepted too); a promotion may omit
// its "=". The text must name exactly one legal move: a missing or ambiguous
// move is an error, and so is a capture mark on a move that captures nothing.
SanResult parse_san(const Position& pos, std::string_view text);

// A sequence of coordinate moves (the engine's line) as SAN, played from the
// position; stops at the first move that is not legal there.
std::string line_to_san(const Position& pos, const std::string& coordinate_moves);

}  // namespace Varnok::Analyse
