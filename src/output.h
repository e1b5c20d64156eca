#pragma once

// Protocol text for scores, moves, win/draw/loss estimates and "info" lines,
// and the one lock under which every line of standard output is written. The
// text functions only build strings; callers write them under the OutputLock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "misc.h"
#include "types.h"

namespace Varnok {

// Held while writing to standard output, so that lines of different threads
// never interleave: { OutputLock lock; std::cout << ... << std::endl; }
class OutputLock {
public:
    OutputLock();

private:
    std::lock_guard<std::mutex> guard_;
};

// Writes text and a line end (flushed) under the OutputLock. The text may hold
// several lines; they are written as one block.
void sync_println(std::string_view text);

// Ends the process with status 1 from any thread, a search thread included:
// writes the message (if any) to standard error, flushes standard output, the
// debug log and standard error under the OutputLock and exits at once, whatever
// the input side is doing, without running static destructors, which would
// tear down objects that live threads still use. Every fatal path of the
// engine ends here. The caller must not hold the OutputLock.
[[noreturn]] void fatal_exit(std::string_view message = {});

// "cp <centipawns>" (one pawn is 208 internal units) or "mate <moves>",
// negative when the side to move is being mated.
std::string format_score(Value v);

std::string format_square(Square s);

// Coordinate notation. Castling is stored as king takes rook; standard chess
// prints the king's destination square instead.
std::string format_move(Move m, bool chess960);

// Expected score in per mille from a logistic model whose centre and spread
// follow the game ply up to ply 240.
int win_rate_per_mille(Value v, int ply);

// " wdl <win> <draw> <loss>"
std::string format_wdl(Value v, int ply);

// One root line as the "info" output sees it.
struct InfoLine {
    Value score;  // -InfiniteValue: not searched yet in this iteration
    Value prior_score;
    int reached_ply;
    Value table_score;
    std::span<const Move> pv;
};

// The table fill is reported only after this many ms of a search.
inline constexpr std::int64_t HashfullAfterMs = 1000;

// Everything an "info" block reports besides the lines themselves.
struct InfoContext {
    Depth depth = 0;
    Value alpha = -InfiniteValue, beta = InfiniteValue;
    std::int64_t elapsed = 1;  // ms, or nodes in nodes-as-time mode; at least 1
    std::uint64_t nodes = 0;
    std::uint64_t tb_hits = 0;     // already including the root lines when the root is in the tables
    int hashfull = 0;              // written only after the first second
    std::size_t current_line = 0;  // the line being searched: the only one that may carry a bound
    bool root_in_tb = false;
    bool show_wdl = false;
    bool chess960 = false;
    int game_ply = 0;
};

// The "info" lines for the first lines.size() lines, separated by "\n",
// without a final line end.
std::string format_info_block(const InfoContext& ctx, std::span<const InfoLine> lines);

}  // namespace Varnok
