#pragma once

// EPD lines for the analysis tool: a position (four FEN fields, or six) and
// its operations, of which the tool reads "id", "bm", "am", "hmvc" and "fmvn".

#include <string>
#include <vector>

#include "types.h"

namespace Varnok::Analyse {

struct EpdPosition {
    std::string fen;  // six fields
    std::string id;
    std::vector<std::string> bm, am;  // SAN as written
    std::vector<Move> bm_moves, am_moves;
};

struct EpdParse {
    EpdPosition position;
    std::string error;  // empty when the line was read
};

// A line of an EPD file. Blank lines and lines starting with "#" are no
// positions; the caller skips them (see is_epd_position).
EpdParse parse_epd_line(const std::string& line);
bool is_epd_position(const std::string& line);

// Solved: the move is one of the best moves (when there are any) and none of
// the avoid moves. Only positions with "bm" or "am" can be solved.
bool has_solution(const EpdPosition& p);
bool solves(const EpdPosition& p, Move m);

}  // namespace Varnok::Analyse
