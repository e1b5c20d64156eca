/*
 * Runs one search from "go" to "bestmove". The main thread plans the time, wakes the helpers and
 * then deepens alongside them, each thread on its own root position and root lines. The threads
 * meet in the shared stop_requested and increase_depth flags, the transposition table and the
 * switch counters that the main thread collects. When the main thread's deepening ends it stops
 * the helpers, waits until they are idle and only then reads their results to choose the move. A
 * perft request is answered first and takes none of these steps.
 */
#include "iterate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "evaluate.h"
#include "movegen.h"
#include "nnue/accumulator.h"
#include "nnue/network.h"
#include "options.h"
#include "output.h"
#include "position.h"
#include "search.h"
#include "skill.h"
#include "syzygy/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"

namespace Varnok {

namespace {

// Half the width of the first window around the previous score. Iterations below
// AspirationMinDepth keep the full window, as their scores are still too unsteady to centre on.
constexpr Value AspirationDelta = 17;
constexpr Depth AspirationMinDepth = 4;
constexpr int ContemptLimit = 113, ContemptSpread = 147;
constexpr std::uint64_t HitRateStart = 2097152;  // the search's table-hit average starts at one half
// How long the main thread naps between looks at "stop" and "ponderhit"
// while it holds a finished result.
constexpr auto HoldPollInterval = std::chrono::microseconds(100);

int option_int(OptionName name) { return int(Options[name].as_number()); }

// The ms since the "go", as the main thread's clock counts it (also for lines of another thread).
std::int64_t elapsed_ms() { return thread_group.main()->elapsed_ms(); }

// Scores are counted from White's side, so the sign flips for Black; the endgame half gets half
// the contempt. A ct of 24 gives (24, 12) for White and (-24, -12) for Black.
TaperedScore contempt_for(int ct, Color us) {
    const TaperedScore s = pack_score(ct, ct / 2);
    return us == White ? s : -s;
}

void write_info(const Thread& th, Depth depth, Value alpha, Value beta) {
    sync_println(format_info_lines(th, depth, alpha, beta));
}

}  // namespace

std::string format_info_lines(const Thread& th, Depth depth, Value alpha, Value beta) {
    const Position& pos = th.root_position;
    InfoContext ctx;
    ctx.depth = depth;
    ctx.alpha = alpha;
    ctx.beta = beta;
    ctx.elapsed = elapsed_ms() + 1;
    ctx.nodes = thread_group.total_nodes();
    ctx.root_in_tb = Tablebases::root_in_tables;
    // With the root itself in the tables, each root line counts as one more hit.
    ctx.tb_hits = thread_group.total_tb_hits() + (ctx.root_in_tb ? th.root_lines.size() : 0);
    ctx.hashfull = ctx.elapsed > HashfullAfterMs ? transposition_table.fill_permille() : 0;
    ctx.current_line = th.line_index;
    ctx.show_wdl = Options["UCI_ShowWDL"].as_number() != 0;
    ctx.chess960 = pos.is_chess960();
    ctx.game_ply = pos.game_ply();
    // The lines may be fewer than asked for when the position has few moves. The spans below point
    // into the thread's root lines, which must not change until the block is formatted.
    const std::size_t n = std::min(th.shown_lines, th.root_lines.size());
    std::vector<InfoLine> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const RootLine& r = th.root_lines[i];
        lines.push_back({r.score, r.prior_score, r.reached_ply, r.table_score,
                         std::span<const Move>(r.line.begin(), r.line.end())});
    }
    return format_info_block(ctx, lines);
}

void iterate_depths(Thread& th) {
    PlyFrame frames[FrameCount];
    std::memset(static_cast<void*>(frames), 0, sizeof(frames));
    // The frames before the root let the search look back from its first plies without leaving the
    // array; their follow_up is set so that it finds the sentinel there, not zeroed memory.
    PlyFrame* const root = frames + FramesBeforeRoot;
    for (PlyFrame* f = frames; f != root; ++f)
        f->follow_up = th.history.sentinel();
    Move root_pv[MaxPly + 1];
    root_pv[0] = NoMove;
    root->line_buffer = root_pv;

    // Null in a helper thread. The tests of it below keep reporting, strength limiting and time
    // decisions with one thread.
    MainThread* const main = th.index == 0 ? static_cast<MainThread*>(&th) : nullptr;
    Position& pos = th.root_position;
    RootLines& lines = th.root_lines;
    const Color us = pos.side_to_move();

    // The root record is the thread's own: with its sums computed, no
    // accumulator walk of the search goes past it into the game's records,
    // which all threads share, and none ends in a refresh for want of them.
    if (Eval::network_enabled)
        for (Color c : {White, Black})
            Eval::NNUE::refresh_accumulator(pos, c);

    Value best_value = -InfiniteValue, delta = -InfiniteValue, alpha = -InfiniteValue, beta = InfiniteValue;
    Move last_best_move = NoMove;
    int last_best_depth = 0;
    double time_reduction = 1.0, total_switches = 0.0;
    int slot = 0;

    // InfiniteValue marks that there is no score from an earlier search; the history then starts
    // from 0.
    if (main)
        for (Value& s : main->recent_scores)
            s = main->previous_best_score == InfiniteValue ? 0 : main->previous_best_score;

    age_early_ply_history(th.history);

    StrengthLimiter limiter(strength_level_from_options());
    // Read once: a "setoption" during the search takes effect at the next one.
    th.shown_lines = std::size_t(std::max(option_int("MultiPV"), 1));
    // shown_lines keeps what the user asked for, while pv_count is what gets searched. A limited
    // strength needs at least four candidates, and the root moves cap both cases: MultiPV 1 with
    // limited strength and three moves searches three lines but shows one.
    std::size_t pv_count = th.shown_lines;
    if (limiter.is_active())
        pv_count = std::max(pv_count, std::size_t(4));
    pv_count = std::min(pv_count, lines.size());

    th.hit_rate_average = HitRateStart;

    // The option is in hundredths of a pawn; multiplying before dividing keeps the fraction from
    // being lost early.
    int ct = option_int("Contempt") * PawnValueEg / 100;
    // In analysis the contempt belongs to a named colour, not to the side to move, so it changes
    // sign when the other side is to move. Any text other than the three tested leaves it with the
    // side to move.
    if (search_limits.infinite || Options["UCI_AnalyseMode"].as_number() != 0) {
        const EngineOption& mode = Options["Analysis Contempt"];
        if (mode.equals_text("Off"))
            ct = 0;
        else if ((mode.equals_text("White") && us == Black) || (mode.equals_text("Black") && us == White))
            ct = -ct;
    }
    th.contempt_score = contempt_for(ct, us);

    int search_again = 0;

    // Only the main thread obeys the depth limit. Helpers deepen until they are stopped, so the
    // main thread must raise the stop flag when it leaves this loop.
    while (++th.iteration_depth < MaxPly && !th.stopping()
           && !(search_limits.depth && main && th.iteration_depth > search_limits.depth)) {
        // Older changes of the best move fade: four switches in one iteration weigh two in the
        // next and one after that.
        if (main)
            total_switches /= 2;

        // Saved before the search overwrites the scores, because the aspiration window below is
        // centred on this value.
        for (RootLine& line : lines)
            line.prior_score = line.score;

        std::size_t first = 0;
        th.line_group_end = 0;
        // Each iteration begun while the depth is held adds one to the reduction of the search
        // depth, so the iteration number rises but the depth searched does not.
        if (!thread_group.increase_depth)
            ++search_again;

        for (th.line_index = 0; th.line_index < pv_count && !th.stopping(); ++th.line_index) {
            // This relies on lines of equal rank lying together. With ranks 9, 9, 4 the first
            // group ends at 2; index 2 then opens the next, which ends at 3.
            if (th.line_index == th.line_group_end) {
                // Each principal variation competes only among moves of one tablebase rank.
                first = th.line_group_end;
                for (th.line_group_end = first + 1;
                     th.line_group_end < lines.size() && lines[th.line_group_end].table_rank == lines[first].table_rank;
                     ++th.line_group_end) {}
            }

            th.max_reached_ply = 0;

            if (th.iteration_depth >= AspirationMinDepth) {
                const Value prev = lines[th.line_index].prior_score;
                delta = AspirationDelta;
                alpha = std::max(prev - AspirationDelta, -InfiniteValue);
                beta = std::min(prev + AspirationDelta, InfiniteValue);

                // Dynamic contempt: more contempt while ahead, less while behind.
                const int dct = ct + (ContemptLimit - ct / 2) * prev / (std::abs(prev) + ContemptSpread);
                th.contempt_score = contempt_for(dct, us);
            }

            th.fail_high_streak = 0;
            // Searches again with a moved window until the score falls inside it. From a previous
            // score of 50 the window is 33 to 67; a result of 30 moves it to 13 to 50, and delta
            // grows from 17 to 26 for the next failure.
            for (;;) {
                // Repeated fail highs are confirmed at lower depth: iteration 12 with one fail
                // high and search_again at 2 searches depth 9.
                const Depth d = std::max(1, th.iteration_depth - th.fail_high_streak - search_again);
                best_value = search_root(pos, root, alpha, beta, d);

                // Moves before line_index already belong to earlier variations and keep their
                // places. Sorting comes before the stop test so that even an interrupted search
                // leaves its lines in order.
                sort_root_lines(lines.data() + th.line_index, lines.data() + th.line_group_end);

                if (th.stopping())
                    break;

                if (main && pv_count == 1 && (best_value <= alpha || best_value >= beta)
                    && elapsed_ms() > CurrmoveAfterMs)
                    write_info(th, th.iteration_depth, alpha, beta);

                if (best_value <= alpha) {
                    beta = (alpha + beta) / 2;
                    alpha = std::max(best_value - delta, -InfiniteValue);
                    th.fail_high_streak = 0;
                    // The score has dropped, so an earlier decision to stop at "ponderhit" no
                    // longer holds and the time is judged afresh after this iteration.
                    if (main)
                        main->stop_on_ponderhit = false;
                } else if (best_value >= beta) {
                    beta = std::min(best_value + delta, InfiniteValue);
                    ++th.fail_high_streak;
                } else {
                    break;
                }
                delta += delta / 4 + 5;
            }

            // A later variation may have scored better than an earlier one; it moves up, but not
            // out of its rank group.
            sort_root_lines(lines.data() + first, lines.data() + th.line_index + 1);

            if (main && (th.stopping() || th.line_index + 1 == pv_count || elapsed_ms() > CurrmoveAfterMs))
                write_info(th, th.iteration_depth, alpha, beta);
        }

        // An interrupted iteration does not count: this depth feeds the time decision and the vote
        // between threads.
        if (!th.stopping())
            th.finished_depth = th.iteration_depth;

        if (lines[0].line[0] != last_best_move) {
            last_best_move = lines[0].line[0];
            last_best_depth = th.iteration_depth;
        }

        // The distance from MateValue is in plies, two to a move: for "go mate 3" a mate in 5
        // plies passes, since 5 <= 6. Any thread that finds it ends the search for all.
        if (search_limits.mate && best_value >= MateInMaxPly && MateValue - best_value <= 2 * search_limits.mate)
            thread_group.stop_requested = true;

        if (!main)
            continue;

        if (limiter.is_active() && limiter.is_choice_depth(th.iteration_depth))
            limiter.choose_weaker_move(lines, pv_count);

        // Once the stop at "ponderhit" is decided there is nothing more to judge, unless a fail
        // low withdraws it.
        if (search_limits.uses_clock() && !th.stopping() && !main->stop_on_ponderhit) {
            for (Thread* t : thread_group) {
                // Reading and then clearing each counter leaves only the switches since the last
                // collection, which join the faded total.
                total_switches += double(t->best_move_switches.load(std::memory_order_relaxed));
                t->best_move_switches.store(0, std::memory_order_relaxed);
            }
            TimeBudget::IterationReport report;
            report.best_value = best_value;
            report.previous_best_score = main->previous_best_score;
            // The slot about to be overwritten holds the oldest score, that of four iterations
            // ago, or the starting value in the first four.
            report.recent_score = main->recent_scores[slot];
            report.last_best_change_depth = last_best_depth;
            report.finished_depth = th.finished_depth;
            report.previous_time_reduction = main->previous_time_reduction;
            report.best_move_switches = total_switches;
            report.thread_count = thread_group.size();
            report.single_move = lines.size() == 1;
            report.pondering = main->pondering;
            report.increase_depth = thread_group.increase_depth;
            report.elapsed = elapsed_ms();
            const TimeBudget::IterationDecision decision = time_budget.judge_iteration(report);
            time_reduction = decision.time_reduction;
            switch (decision.verdict) {
            case TimeBudget::Verdict::Stop: thread_group.stop_requested = true; break;
            case TimeBudget::Verdict::StopOnPonderhit: main->stop_on_ponderhit = true; break;
            case TimeBudget::Verdict::HoldDepth: thread_group.increase_depth = false; break;
            case TimeBudget::Verdict::IncreaseDepth: thread_group.increase_depth = true; break;
            }
        }

        main->recent_scores[slot] = best_value;
        slot = (slot + 1) % 4;
    }

    if (!main)
        return;

    main->previous_time_reduction = time_reduction;
    // The choice is swapped to the front because the caller plays the first root line. If no
    // choice depth was reached, the move is chosen here from the last scores.
    if (limiter.is_active()) {
        const Move chosen =
            limiter.chosen_move != NoMove ? limiter.chosen_move : limiter.choose_weaker_move(lines, pv_count);
        auto it = std::find(lines.begin(), lines.end(), chosen);
        if (it != lines.end())
            std::swap(lines[0], *it);
    }
}

// What a woken thread runs (declared in thread.h, defined here so that the
// threads need not know the iterative deepening).
void Thread::run_search() { iterate_depths(*this); }

void MainThread::run_search() {
    if (search_limits.perft > 0) {
        std::uint64_t total = 0;
        std::string text;
        const std::vector<PathCount> counts =
            count_root_paths(root_position, search_limits.perft, &thread_group.stop_requested);
        for (const PathCount& pc : counts) {
            total += pc.count;
            text += format_move(pc.move, root_position.is_chess960()) + ": " + std::to_string(pc.count) + "\n";
        }
        // Stopped: the moves counted in full are listed, and the total is theirs.
        const std::size_t move_count = LegalMoves(root_position).size();
        if (counts.size() < move_count)
            text += "info string perft stopped after " + std::to_string(counts.size()) + " of "
                    + std::to_string(move_count) + " moves: the total counts those only\n";
        node_count.store(total, std::memory_order_relaxed);
        sync_println(text + "\nNodes searched: " + std::to_string(total) + "\n");
        return;
    }

    // Options are read once: a "setoption" during the search changes the next one.
    const bool thread_vote = Options["MultiPV"].as_number() == 1 && search_limits.depth == 0
                             && int(Options["Skill Level"].as_number()) > 19
                             && Options["UCI_LimitStrength"].as_number() == 0;
    const Color us = root_position.side_to_move();
    // The time plan, the table's new age and the network check come before the helpers are woken,
    // so that every thread starts from settled shared state.
    Eval::tempo_bonus = time_budget.plan_time(search_limits, us, root_position.game_ply(), thread_group.size());
    transposition_table.advance_age();
    Eval::NNUE::check_network_loaded();

    // Without root moves the position is mate or stalemate. The placeholder line lets the code
    // below read root_lines[0] as usual, and its NoMove keeps the vote from running.
    if (root_lines.empty()) {
        root_lines.emplace_back(NoMove);
        sync_println("info depth 0 score " + format_score(root_position.checkers() ? -MateValue : DrawValue));
    } else {
        for (Thread* thread : thread_group)
            if (thread != this)
                thread->wake_for_search();
        iterate_depths(*this);
    }

    // A ponder or infinite search that ended by itself keeps its result until
    // the interface answers, so "bestmove" never comes before "stop" or "ponderhit".
    while (!thread_group.stop_requested && (pondering || search_limits.infinite))
        std::this_thread::sleep_for(HoldPollInterval);

    // Needed even when the main thread finished by itself, as helpers ignore the depth limit.
    // Their root lines and node counts are final only once they are idle.
    thread_group.stop_requested = true;
    for (Thread* thread : thread_group)
        if (thread != this)
            thread->wait_until_idle();

    // Here nodes stand in for time: an increment of 500 after 800 searched nodes lowers the budget
    // by 300.
    if (search_limits.nodes_per_ms)
        time_budget.available_nodes += search_limits.increment[us] - std::int64_t(thread_group.total_nodes());

    Thread* best = this;
    if (thread_vote && root_lines[0].line[0] != NoMove) {
        // The results stand in thread order, so the chosen index leads straight back to its
        // thread.
        std::vector<ThreadResult> results;
        for (const Thread* thread : thread_group)
            results.push_back({thread->root_lines[0].line[0], thread->root_lines[0].score, thread->finished_depth});
        best = *(thread_group.begin() + std::ptrdiff_t(choose_best_result(results)));
    }

    // Kept for the next search, which starts its score history from it and compares against it
    // when judging time.
    previous_best_score = best->root_lines[0].score;

    // The reported line must agree with the move.
    if (best != this)
        sync_println(format_info_lines(*best, best->finished_depth, -InfiniteValue, InfiniteValue));

    RootLine& reported = best->root_lines[0];
    const bool chess960 = root_position.is_chess960();
    std::string text = "bestmove " + format_move(reported.line[0], chess960);
    // A line of one move has no reply to ponder on, so the table is asked for one; line[1] is read
    // only when one of the two tests succeeds.
    if (reported.line.size() > 1 || ponder_move_from_table(reported, root_position))
        text += " ponder " + format_move(reported.line[1], chess960);
    sync_println(text);
}

}  // namespace Varnok
