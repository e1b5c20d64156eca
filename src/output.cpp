/*
 * Turns search results into UCI text and serialises writing to standard output. format_info_block
 * assembles each line from format_score, format_wdl and format_move, which build strings and take
 * no lock. sync_println and fatal_exit write under one process-wide mutex that is not recursive,
 * so a thread holding an OutputLock must call neither.
 */
#include "output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Varnok {

namespace {

constexpr int CentipawnUnit = 208;  // the endgame value of a pawn
constexpr int WinRatePlyCap = 240;
constexpr int WinRateEvalCap = 1000;

std::mutex output_mutex;

}  // namespace

std::string format_score(Value v) {
    if (std::abs(v) < MateInMaxPly)
        return "cp " + std::to_string(v * 100 / CentipawnUnit);
    // The distance to mate is counted in plies and printed in moves: mating in 3 plies gives (3 +
    // 1) / 2 = 2, being mated in 4 plies gives -4 / 2 = -2.
    return "mate " + std::to_string((v > 0 ? MateValue - v + 1 : -MateValue - v) / 2);
}

std::string format_square(Square s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

std::string format_move(Move m, bool chess960) {
    if (m == NoMove)
        return "(none)";
    if (m == NullMove)
        return "0000";

    const Square from = move_origin(m);
    Square to = move_destination(m);
    // The rook's side decides the target: a king on e1 with its rook on h1 prints as e1g1, with
    // the rook on a1 as e1c1.
    if (move_kind(m) == CastlingMove && !chess960)
        to = make_square(to > from ? FileG : FileC, rank_of(from));

    std::string text = format_square(from) + format_square(to);
    if (move_kind(m) == PromotionMove)
        text += PieceChars[make_piece(Black, promotion_type(m))];
    return text;
}

int win_rate_per_mille(Value v, int ply) {
    // Fitted polynomials for the centre (a) and spread (b) of the logistic curve.
    const double m = std::min(ply, WinRatePlyCap) / 64.0;
    const double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
    const double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
    // The win rate is 500 where x equals a. At ply 240, a is about 263 and b about 82, so a score
    // of 0 gives 38 and format_wdl prints 38 924 38.
    const double x = std::clamp((v * 100) / double(CentipawnUnit), double(-WinRateEvalCap), double(WinRateEvalCap));
    return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

std::string format_wdl(Value v, int ply) {
    const int w = win_rate_per_mille(v, ply);
    const int l = win_rate_per_mille(-v, ply);
    return " wdl " + std::to_string(w) + " " + std::to_string(1000 - w - l) + " " + std::to_string(l);
}

std::string format_info_block(const InfoContext& ctx, std::span<const InfoLine> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const InfoLine& r = lines[i];
        const bool updated = r.score != -InfiniteValue;
        // A line not yet searched in this iteration is shown with its prior score and the depth
        // before. Depth 1 has no depth before it, so only the first line is printed then.
        if (ctx.depth == 1 && !updated && i > 0)
            continue;

        const Depth d = updated ? ctx.depth : std::max(1, ctx.depth - 1);
        Value v = updated ? r.score : r.prior_score;
        if (v == -InfiniteValue)
            v = 0;
        const bool tb = ctx.root_in_tb && std::abs(v) < MateInMaxPly;
        if (tb)
            v = r.table_score;

        if (!out.empty())
            out += '\n';
        out += "info depth " + std::to_string(d) + " seldepth " + std::to_string(r.reached_ply) + " multipv "
               + std::to_string(i + 1) + " score " + format_score(v);
        if (ctx.show_wdl)
            out += format_wdl(v, ctx.game_ply);
        if (!tb && i == ctx.current_line)
            out += v >= ctx.beta ? " lowerbound" : v <= ctx.alpha ? " upperbound" : "";
        // elapsed must not be 0 here, as it is the divisor: 500000 nodes in 250 ms give 2000000
        // nps.
        out += " nodes " + std::to_string(ctx.nodes) + " nps "
               + std::to_string(ctx.nodes * 1000 / std::uint64_t(ctx.elapsed));
        if (ctx.elapsed > HashfullAfterMs)
            out += " hashfull " + std::to_string(ctx.hashfull);
        out += " tbhits " + std::to_string(ctx.tb_hits) + " time " + std::to_string(ctx.elapsed) + " pv";
        for (Move m : r.pv) {
            out += ' ';
            out += format_move(m, ctx.chess960);
        }
    }
    return out;
}

OutputLock::OutputLock() : guard_(output_mutex) {}

void sync_println(std::string_view text) {
    OutputLock lock;
    std::cout << text << std::endl;
}

void fatal_exit(std::string_view message) {
    OutputLock lock;
    // Through the debug log's tie, when one is open, this also flushes the log.
    std::cout.flush();
    if (!message.empty())
        std::cerr << message << '\n';
    std::cerr.flush();
    // Only the two output streams: flushing every stream would wait for the
    // lock of stdin, which the command loop holds while it waits for a line.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit need not flush anything, so the flushes come first. It does not return either, so the
    // lock stays held and no other OutputLock user can write after the message.
    std::_Exit(1);
}

}  // namespace Varnok
