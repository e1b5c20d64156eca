#pragma once

// Syzygy tablebase probes for the search and the root. Both probes resolve
// the captures of the position (and, for the distance probe, its pawn moves)
// with a small search before they read a table, because the tables do not
// store positions where a capture or pawn move is best.

#include <string>
#include <vector>

#include "types.h"

namespace Varnok {

class Position;
struct RootLine;

namespace Tablebases {

// Always from the point of view of the side to move.
enum WdlResult : int {
    TbLoss = -2,
    TbBlessedLoss = -1,  // a loss that the fifty-move rule saves
    TbDraw = 0,
    TbCursedWin = 1,  // a win that the fifty-move rule spoils
    TbWin = 2
};

enum ProbeOutcome : int {
    ProbeFailed = 0,
    ProbeOk = 1,
    ProbeOtherSide = -1,  // the distance table stores the other side to move
    ProbeZeroingBest = 2  // the best move zeroes the fifty-move counter
};

// Probe limits for the search, written by rank_tablebase_root before the
// search threads start and read-only while they run.
extern int probe_piece_limit;
extern int probe_min_depth;
extern bool use_fifty_move_rule;
extern bool root_in_tables;

// Re-initialises the registry from a ':'-separated path list ("<empty>": no tables).
void init(const std::string& paths);

WdlResult probe_win_draw_loss(Position& pos, ProbeOutcome& outcome);
// Plies to the next zeroing move along the best line: positive when the side
// to move wins, negative when it loses, 0 for a draw or a failed probe.
int probe_distance_to_zero(Position& pos, ProbeOutcome& outcome);
int zeroing_distance(WdlResult wdl);

// Ranks the root lines (non-empty) and sets the probe limits of this search.
void rank_tablebase_root(Position& pos, std::vector<RootLine>& lines);
bool rank_root_by_distance(Position& pos, std::vector<RootLine>& lines);
bool rank_root_by_wdl(Position& pos, std::vector<RootLine>& lines);

// The "Tablebases WDL" and "Tablebases DTZ" lines of the "d" command, each
// starting with a line break; empty where the tables do not apply.
std::string describe_position(const Position& pos);

}  // namespace Tablebases
}  // namespace Varnok
