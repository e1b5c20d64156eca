// Over 800 lines: alpha_beta and quiesce, templates on NodeKind that call each other, stay in one unit.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "evaluate.h"
#include "movegen.h"
#include "output.h"
#include "position.h"
#include "syzygy/tbprobe.h"
#include "tt.h"

namespace Varnok {

namespace {

// ---------------------------------------------------------------- tuned numbers

constexpr int ReductionBase = 503;
// Compared with the raw product of two table entries, before base_reduction divides by 1024. A
// product above 915 costs a node that is not improving one more ply.
constexpr int ReductionNotImprovingLimit = 915;
constexpr double ReductionScale = 21.3;
constexpr double ReductionThreadScale = 2.0;

constexpr Value TempoDouble = 56;  // twice the side-to-move bonus
// Margin per ply for cutting a whole node. At depth 5 and improving, eval must reach beta + 234 *
// 4 = beta + 936; if not improving, beta + 1170.
constexpr Value FutilityChildMargin = 234;
constexpr Depth FutilityChildMaxDepth = 8;
constexpr int NullMoveHistoryLimit = 24184;
// The static evaluation may lie further below beta the deeper the node is. At depth 10, not
// improving and without the mark, the bound is beta - 240 + 159 = beta - 81; the mark raises it to
// beta + 81.
constexpr int NullMoveDepthSlope = 24, NullMoveImprovingMargin = 34, NullMovePvMargin = 162, NullMoveBase = 159;
constexpr int NullMoveReductionBase = 1062, NullMoveReductionSlope = 68, NullMoveEvalDivisor = 190;
constexpr Depth NullMoveVerifyDepth = 14;
constexpr Value ProbCutMargin = 209, ProbCutImprovingMargin = 44;
// ProbCut needs depth above 4, so its confirming search at depth - 4 still has at least one ply.
constexpr Depth ProbCutMinDepth = 4, ProbCutDepthReduction = 4, ProbCutTableDepthSlack = 3;
constexpr Value CheckProbCutMargin = 400;
constexpr Depth EarlyPlyCreditMinDepth = 12;
constexpr int EarlyPlyCreditMaxPly = 4;
constexpr int EvalSwingWeight = 4, EvalSwingLimit = 1000;
constexpr Depth InternalReductionMinDepth = 5;
constexpr int HalfmoveClockNoCutoff = 90;
// Kept one point under MateValue - MaxPly, so that a tablebase win ranks below a mate within
// MaxPly plies. The probe subtracts ply from it, which makes the nearer win score higher.
constexpr Value TbWinValue = MateValue - MaxPly - 1;  // a tablebase win at the root
constexpr Depth TbStoreDepthBonus = 6;

constexpr Value CaptureSeeMarginPerDepth = 218;
// At a reduced depth of 2 the allowance is 174 + 2 * 157 = 488, so a quiet move is a candidate for
// skipping when the static evaluation lies 488 or more below alpha.
constexpr Value QuietFutilityBase = 174, QuietFutilityPerDepth = 157;
constexpr int QuietFutilityHistoryLimit = 28255;
constexpr Depth CounterMovePruningDepth = 4, QuietFutilityMaxDepth = 7;
constexpr int QuietSeeBase = 30, QuietSeeMaxDepth = 18;
constexpr Depth SingularMinDepth = 7, SingularTableDepthSlack = 3;
constexpr Value DoubleExtensionMargin = 140;
constexpr int CaptureReductionHistoryLimit = 3678;
constexpr std::uint64_t HitRateLow = 1769472;   // 432 of 1024, scaled by 4096
constexpr std::uint64_t HitRateHigh = 2199553;  // above 537 of 1024, scaled by 4096
constexpr int QuietHistoryOffset = 4741;
constexpr int HistoryGoodLimit = -89, HistoryParentBadLimit = -116;
constexpr int HistoryBadLimit = -100, HistoryParentGoodLimit = -112;
constexpr int InCheckHistoryOffset = 3833, InCheckHistoryDivisor = 16384, HistoryReductionDivisor = 14790;

constexpr Value QsFutilityMargin = 155;
// Each node keeps 4095/4096 of the average and adds 1024 on a hit, so a steady hit rate p settles
// near p * 4194304. Half hits give about 2097152, which falls between HitRateLow and HitRateHigh
// and changes no reduction.
constexpr std::uint64_t HitRateWindow = 4096, HitRateHit = 1024;
constexpr int StableRootMinDepth = 10, StableRootMaxSwitches = 2, ParentLateMoveCount = 13;
constexpr int FailHighReductionDivisor = 512;
constexpr int MaxQuietsListed = 64, MaxCapturesListed = 32;

constexpr int HelperNoReductionPeriod = 4, HelperNoReductionIndex = 3;

constexpr int ReductionTableSize = 256;
// Shared by the searching threads without a lock, so init_reductions must not run while a search
// is under way. Until it has run the entries are zero, and base_reduction then returns 0.
int Reductions[ReductionTableSize];

// ---------------------------------------------------------------- small helpers

void update_pv(Move* pv, Move m, const Move* child) {
    *pv++ = m;
    // The child line is null when no principal search followed m, and the line then ends right
    // after m. Lines are closed by NoMove instead of carrying a length, so the terminator must be
    // written even for a single move.
    if (child)
        while (*child != NoMove)
            *pv++ = *child++;
    *pv = NoMove;
}

// Declared ahead because alpha_beta calls it at the horizon and as the cheap first test in
// ProbCut.
template<NodeKind Kind>
Value quiesce(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth);

// Returns the score from the side to move's view, possibly outside the window, so callers negate
// both the result and the swapped bounds. Scout calls use a window one point wide; Principal calls
// below the root need frame->line_buffer set. The code reads up to six frames back and writes two
// ahead, so the frame array needs that padding. The null-move verification and the singular search
// re-enter it on the same frame and position. After a stop the result has no meaning.
template<NodeKind Kind>
Value alpha_beta(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth, bool cut_node) {
    constexpr bool pv_node = Kind == Principal;
    const bool root = pv_node && frame->ply == 0;
    // The cast is unchecked: the position must be owned by a SearchWorker.
    SearchWorker& th = static_cast<SearchWorker&>(*pos.owner_thread());
    HistoryTables& hist = th.history;
    const int ply = frame->ply;
    const Color us = pos.side_to_move();

    // ---- step 1: repetition ahead, horizon

    // A draw by repetition is reachable: the side to move can claim at least that.
    if (pos.halfmove_clock() >= 3 && !root && alpha < DrawValue && pos.upcoming_repetition(ply)) {
        alpha = jittered_draw(th);
        if (alpha >= beta)
            return alpha;
    }

    // Comes after the repetition test, so that the horizon search gets the alpha already raised to
    // the draw score.
    if (depth <= 0)
        return quiesce<Kind>(pos, frame, alpha, beta, QsDepthChecks);

    // ---- step 2: node set-up, clock, stop, draws, mate distance

    frame->under_check = pos.checkers() != 0;
    // The piece taken by the move that led here. NoPiece marks a move without capture, and it is
    // such moves of the opponent that get history credit or blame further down.
    const Piece prior_capture = pos.captured_piece();
    frame->moves_tried = 0;
    Value best_value = -InfiniteValue;
    Value max_value = InfiniteValue;

    // The main thread's clock and node check, every few thousand nodes it enters.
    if (th.index == 0 && --th.check_countdown <= 0)
        th.poll_clock();

    if (pv_node && th.max_reached_ply < ply + 1)
        th.max_reached_ply = ply + 1;

    // The root skips these exits, so that a root position which counts as a draw still runs its
    // move loop and fills its root lines.
    if (!root) {
        if (th.stopping() || pos.is_draw_at(ply) || ply >= MaxPly)
            return ply >= MaxPly && !frame->under_check ? Eval::evaluate_position(pos, th.eval_context)
                                                        : jittered_draw(th);

        // Mate distance pruning: no line from here beats a mate already found nearer the root.
        alpha = std::max(mated_score(ply), alpha);
        // The best that can still happen is to mate with the next move, at ply + 1. If a mate at
        // ply 3 is already secured and this node is at ply 5, beta drops to the score of a mate at
        // ply 6, below alpha, and the node ends.
        beta = std::min(mate_score(ply + 1), beta);
        if (alpha >= beta)
            return alpha;
    }

    (frame + 1)->ply = ply + 1;
    (frame + 1)->pv_mark = false;
    (frame + 1)->skip_move = NoMove;
    (frame + 2)->killer_moves[0] = (frame + 2)->killer_moves[1] = NoMove;
    // Cleared once here for the grandchildren, not by each of them: a later grandchild starts with
    // the value its predecessor left on that frame. The killer moves above are shared among them
    // in the same way.
    if (!root)
        (frame + 2)->history_score = 0;
    Move best_move = NoMove;
    // This can be NullMove, and at the root it need not be a real move. The updates that index a
    // table by move_squares(prev) therefore test is_well_formed first.
    const Move prev = (frame - 1)->move_played;
    const Square prev_sq = move_destination(prev);

    // ---- step 3: transposition table

    // Transposition table. A skip move gives the node a key of its own.
    const Move skip = frame->skip_move;
    // Without the changed key, the singular search of this same position would find the entry that
    // prompted it, whose value lies above the lowered bound, and would cut off at once on the very
    // move it has to leave out.
    Key key = pos.adjusted_key();
    if (skip != NoMove)
        key ^= mix_key(Key(skip));
    bool found;
    HashEntry* entry = transposition_table.lookup(key, found);
    frame->table_hit = found;
    // Mate and tablebase scores are stored relative to the node and turned back into distances
    // from the root here. The value is a copy, so it survives a later rewrite of the entry, unlike
    // depth and bound.
    const Value tt_value = found ? from_table_value(entry->value(), ply, pos.halfmove_clock()) : NoneValue;
    // The root takes its first move from its own line list, which holds even when the table entry
    // has been overwritten. line_index selects the line being searched.
    const Move tt_move = root ? th.root_lines[th.line_index].line[0] : found ? entry->move() : NoMove;
    // Depth and bound are read from the entry at each use, not kept from the
    // lookup: the evaluation-only store and the searches of this node (the
    // null-move verification stores this very position) may rewrite it.
    auto tt_depth = [entry] { return entry->depth(); };
    auto tt_bound = [entry] { return entry->bound(); };
    if (skip == NoMove)
        frame->pv_mark = pv_node || (found && entry->is_pv());

    if (frame->pv_mark && depth > EarlyPlyCreditMinDepth && ply <= EarlyPlyCreditMaxPly && prior_capture == NoPiece
        && is_well_formed(prev))
        add_bonus(hist.early_ply_history[ply - 1][move_squares(prev)], depth_bonus(depth - 5), EarlyPlyHistoryDivisor);

    // A running average of table hits, 1024 per hit, with a window of 4096 nodes.
    th.hit_rate_average = (HitRateWindow - 1) * th.hit_rate_average / HitRateWindow + (found ? HitRateHit : 0);

    // The bound has to point the right way: a value at or over beta must be a lower bound, a value
    // under beta an upper bound. A lower bound of beta - 10 would leave open whether the true
    // score passes beta.
    if (!pv_node && found && tt_depth() >= depth && tt_value != NoneValue
        && (tt_bound() & (tt_value >= beta ? LowerBound : UpperBound))) {
        // A table cut-off skips the move loop and its statistics, so the histories are updated
        // here in its place.
        if (tt_move != NoMove) {
            if (tt_value >= beta) {
                if (!pos.is_capture_or_promotion(tt_move))
                    reward_quiet_move(hist, pos, frame, tt_move, depth_bonus(depth), depth);
                // The opponent's first or second move ran into a refutation, so that non-capture
                // loses credit in the tables of the moves before it.
                if ((frame - 1)->moves_tried <= 2 && prior_capture == NoPiece)
                    update_follow_ups(frame - 1, pos.piece_on(prev_sq), prev_sq, -depth_bonus(depth + 1));
            } else if (!pos.is_capture_or_promotion(tt_move)) {
                // The table says that even its own move stays below beta, so a quiet one is marked
                // down as if it had just failed.
                const int penalty = -depth_bonus(depth);
                add_bonus(hist.quiet_history[us][move_squares(tt_move)], penalty, QuietHistoryDivisor);
                update_follow_ups(frame, pos.moved_piece(tt_move), move_destination(tt_move), penalty);
            }
        }
        // Near the fifty-move limit stored results may hide the coming draw.
        if (pos.halfmove_clock() < HalfmoveClockNoCutoff)
            return tt_value;
    }

    // ---- step 4: tablebase probe

    // Tablebases: a won or lost result is a bound, a draw an exact value.
    if (!root && Tablebases::probe_piece_limit) {
        // Positions under the piece limit are probed at any depth, those exactly at it from
        // probe_min_depth on. The tables know neither castling rights nor moves already counted
        // towards the fifty-move rule, hence the other two conditions.
        const int pieces = popcount(pos.pieces());
        if (pieces <= Tablebases::probe_piece_limit
            && (pieces < Tablebases::probe_piece_limit || depth >= Tablebases::probe_min_depth)
            && pos.halfmove_clock() == 0 && !pos.castling_rights()) {
            Tablebases::ProbeOutcome outcome;
            const Tablebases::WdlResult w = Tablebases::probe_win_draw_loss(pos, outcome);
            if (th.index == 0)
                th.check_countdown = 0;  // probes are slow: poll the clock at the next node
            if (outcome != Tablebases::ProbeFailed) {
                th.tb_hit_count.fetch_add(1, std::memory_order_relaxed);
                // With the fifty-move rule, d = 1 turns results of 1 and -1, wins and losses that
                // the rule spoils, into near draws of 2 and -2. Without it, d = 0 makes each
                // nonzero result a full win or loss.
                const int d = Tablebases::use_fifty_move_rule ? 1 : 0;
                Value value;
                BoundType bound;
                if (w < -d) {
                    value = ply - TbWinValue;
                    bound = UpperBound;
                } else if (w > d) {
                    value = TbWinValue - ply;
                    bound = LowerBound;
                } else {
                    value = 2 * int(w) * d;
                    bound = ExactBound;
                }
                // A bound ends the node when it settles the window: a win must reach beta, a loss
                // must not exceed alpha. Otherwise the search goes on.
                if (bound == ExactBound || (bound == LowerBound ? value >= beta : value <= alpha)) {
                    // The extra depth lets the entry serve deeper searches too, as a probe does
                    // not get better with depth. The cap keeps it under MaxPly.
                    entry->store(key, to_table_value(value, ply), frame->pv_mark, bound,
                                 std::min(MaxPly - 1, depth + TbStoreDepthBonus), NoMove, NoneValue);
                    return value;
                }
                // A principal node keeps an unsettled result as a limit: a win becomes the floor
                // of best_value and alpha, while a loss becomes max_value, applied after the move
                // loop. A scout node drops it.
                if (pv_node) {
                    if (bound == LowerBound) {
                        best_value = value;
                        alpha = std::max(alpha, value);
                    } else
                        max_value = value;
                }
            }
        }
    }

    // ---- step 5: static evaluation, improving

    Value eval = NoneValue;
    bool improving = false;

    if (frame->under_check) {
        // No evaluation is made in check. The marker tells the nodes two and four plies on to look
        // elsewhere when they work out improving.
        frame->static_value = NoneValue;
    } else {
        if (found) {
            // An entry written by the tablebase branch carries no evaluation, so a hit may still
            // have to evaluate.
            eval = entry->eval();
            if (eval == NoneValue)
                eval = Eval::evaluate_position(pos, th.eval_context);
            frame->static_value = eval;
            if (!pv_node) {
                if (eval == DrawValue)
                    eval = jittered_draw(th);
                // A table value is a sharper estimate when its bound points away from the
                // evaluation: a lower bound above it or an upper bound below it. This changes eval
                // alone; static_value keeps the plain evaluation for comparisons between plies.
                if (tt_value != NoneValue && (tt_bound() & (tt_value > eval ? LowerBound : UpperBound)))
                    eval = tt_value;
            }
        } else {
            // The null move left the board as it was, so the parent's evaluation is reused with
            // its sign turned. Both contain the side-to-move bonus, which is why twice that bonus
            // is added: a parent at 100 gives 56 - 100 = -44.
            if (prev == NullMove)
                eval = TempoDouble - (frame - 1)->static_value;
            else
                eval = Eval::evaluate_position(pos, th.eval_context);
            frame->static_value = eval;
            // Saves a later visit the evaluation. The stored NoneValue keeps the entry from
            // causing a cut-off, since the tests on table values reject it.
            entry->store(key, NoneValue, frame->pv_mark, NoBound, NoDepth, NoMove, eval);
        }

        // The opponent's quiet move earns credit when it made our position worse.
        if (is_well_formed(prev) && !(frame - 1)->under_check && prior_capture == NoPiece) {
            // The two evaluations are from opposite sides and cancel but for the bonus. If the
            // mover stood at 30 and we now stand at 6, the sum is 36 - 56 = -20, and at depth 5
            // the move earns 4 * 5 * 20 = 400.
            const int b =
                std::clamp(-EvalSwingWeight * depth * ((frame - 1)->static_value + frame->static_value - TempoDouble),
                           -EvalSwingLimit, EvalSwingLimit);
            add_bonus(hist.quiet_history[~us][move_squares(prev)], b, QuietHistoryDivisor);
        }

        // Compares with our own last turn, two plies back. If we were in check then, the turn four
        // plies back stands in, and if that has no evaluation either the node counts as improving.
        // A node in check keeps false.
        improving = (frame - 2)->static_value != NoneValue
                        ? frame->static_value > (frame - 2)->static_value
                        : frame->static_value > (frame - 4)->static_value || (frame - 4)->static_value == NoneValue;

        // ---- step 6: before the moves: internal reduction, futility, null move, ProbCut

        if (pv_node) {
            // Internal reduction: without a table move the node is cheaper to search shallower first.
            if (depth > InternalReductionMinDepth && tt_move == NoMove)
                depth -= 2;
        } else {
            // Futility pruning of the whole node.
            if (depth <= FutilityChildMaxDepth && eval - FutilityChildMargin * (depth - improving) >= beta
                && eval < KnownWinValue)
                return eval;

            // Null-move pruning.
            if (prev != NullMove && (frame - 1)->history_score <= NullMoveHistoryLimit && eval >= beta
                && eval >= frame->static_value
                && frame->static_value >= beta - NullMoveDepthSlope * depth - NullMoveImprovingMargin * improving
                                              + NullMovePvMargin * frame->pv_mark + NullMoveBase
                && skip == NoMove && pos.piece_material(us) != 0
                && (ply >= th.verify_min_ply || us != th.verify_side)) {
                // At depth 10 the first part is (1062 + 680) / 256 = 6, and an eval 400 above beta
                // adds 400 / 190 = 2, so r is 8. The second part stops at 3.
                const Depth r = (NullMoveReductionBase + NullMoveReductionSlope * depth) / 256
                                + std::min((eval - beta) / NullMoveEvalDivisor, 3);
                // The child reads this to derive its evaluation from ours and to avoid a second
                // null move in a row. The sentinel gives its follow-up lookups a valid table
                // although no piece moved.
                frame->move_played = NullMove;
                frame->follow_up = hist.sentinel();
                PlyState st;
                pos.make_null_move(st);
                prefetch(transposition_table.cluster_of(pos.adjusted_key()));
                Value v = -alpha_beta<Scout>(pos, frame + 1, -beta, -beta + 1, depth - r, !cut_node);
                pos.unmake_null_move();

                if (v >= beta) {
                    if (v >= TbWinInMaxPly)
                        v = beta;  // no unproven mates
                    // A nonzero verify_min_ply means a verification is already running, and a
                    // second one must not start inside it because both would use the same two
                    // fields. Shallow nodes with an ordinary beta skip verification as well.
                    if (th.verify_min_ply != 0 || (std::abs(beta) < KnownWinValue && depth < NullMoveVerifyDepth))
                        return v;

                    // Verification at high depth, with null moves barred for us for a while.
                    th.verify_min_ply = ply + 3 * (depth - r) / 4;
                    // The bar holds for our side alone; the opponent may still pass. At ply 4 and
                    // depth 16 with eval just over beta, r is 8, so our null moves stay barred
                    // until ply 4 + 3 * 8 / 4 = 10.
                    th.verify_side = us;
                    const Value w = alpha_beta<Scout>(pos, frame, beta - 1, beta, depth - r, false);
                    // Must be reset before leaving, or null moves would stay barred and later
                    // nodes would skip their own verification.
                    th.verify_min_ply = 0;
                    if (w >= beta)
                        return v;
                }
            }

            // ProbCut: a good capture that beats beta by a margin at reduced depth cuts the node.
            const Value pc_beta = beta + ProbCutMargin - ProbCutImprovingMargin * improving;
            auto tt_fits_probcut = [&] {
                return found && tt_depth() >= depth - ProbCutTableDepthSlack && tt_value != NoneValue;
            };
            // A table entry of sufficient depth that already lies under pc_beta makes the attempt
            // pointless. Near mate and tablebase scores the margin has no meaning, so beta must
            // lie outside that range.
            if (depth > ProbCutMinDepth && std::abs(beta) < TbWinInMaxPly
                && !(tt_fits_probcut() && tt_value < pc_beta)) {
                if (tt_fits_probcut() && tt_value >= pc_beta && tt_move != NoMove
                    && pos.is_capture_or_promotion(tt_move))
                    return pc_beta;

                MoveOrderer orderer(pos, tt_move, pc_beta - frame->static_value, hist);
                // Children look at their parent's mark when they fail low, so it is cleared during
                // these trial searches to keep it from spreading. The saved value goes into the
                // table entry and back into the frame when no capture cuts.
                const bool saved_mark = frame->pv_mark;
                frame->pv_mark = false;
                int count = 0;
                Move m;
                // Tries two legal captures, or four at a node expected to cut.
                while (count < 2 + 2 * cut_node && (m = orderer.next_move()) != NoMove) {
                    if (m == skip || !pos.is_legal(m))
                        continue;
                    ++count;
                    frame->move_played = m;
                    frame->follow_up =
                        &hist.follow_up_bank[frame->under_check][1][pos.moved_piece(m)][move_destination(m)];
                    PlyState st;
                    pos.make_move(m, st, pos.move_gives_check(m));
                    // The quiescence search filters cheaply; the deeper reduced search is paid for
                    // just by captures that pass it.
                    Value v = -quiesce<Scout>(pos, frame + 1, -pc_beta, -pc_beta + 1, QsDepthChecks);
                    if (v >= pc_beta)
                        v = -alpha_beta<Scout>(pos, frame + 1, -pc_beta, -pc_beta + 1, depth - ProbCutDepthReduction,
                                               !cut_node);
                    pos.unmake_move(m);
                    if (v >= pc_beta) {
                        // Checked again because the searches in between may have put a deep enough
                        // entry in this slot. The stored depth counts the capture itself: at depth
                        // 8 the child was searched to 4, so the entry says 5.
                        if (!tt_fits_probcut())
                            entry->store(key, to_table_value(v, ply), saved_mark, LowerBound,
                                         depth - ProbCutTableDepthSlack, m, frame->static_value);
                        return v;
                    }
                }
                frame->pv_mark = saved_mark;
            }
        }
    }

    // ---- step 7: move loop (ordering, then per move steps 7a to 7f)

    const bool tt_capture = tt_move != NoMove && pos.is_capture_or_promotion(tt_move);

    // In check, a table capture that beat beta by a wide margin is trusted.
    if (!pv_node && frame->under_check && tt_capture && depth > 3 && (tt_bound() & LowerBound)
        && tt_depth() >= depth - 3 && tt_value >= beta + CheckProbCutMargin && std::abs(tt_value) <= KnownWinValue
        && std::abs(beta) <= KnownWinValue)
        return beta + CheckProbCutMargin;

    // The tables belonging to the moves one, two, four and six plies back, each indexed by the
    // piece and target of the move now considered. Frames before the root need valid pointers as
    // well, since they are dereferenced without a test.
    const FollowUpSet follow_ups = {(frame - 1)->follow_up, (frame - 2)->follow_up, (frame - 4)->follow_up,
                                    (frame - 6)->follow_up};
    const FollowUpHistory& f1 = *follow_ups[0];
    const FollowUpHistory& f2 = *follow_ups[1];
    const FollowUpHistory& f4 = *follow_ups[2];
    const FollowUpHistory& f6 = *follow_ups[3];
    const Move counter_move = hist.counter_moves[pos.piece_on(prev_sq)][prev_sq];
    MoveOrderer orderer(pos, tt_move, depth, hist, follow_ups, counter_move, frame->killer_moves, ply);

    // The table already expects this principal node to stay at or below alpha at full depth, so
    // marked nodes lose their relief from reductions below.
    const bool likely_fail_low = pv_node && tt_move != NoMove && (tt_bound() & UpperBound) && tt_depth() >= depth;
    Move quiets[MaxQuietsListed], captures[MaxCapturesListed];
    int quiet_count = 0, capture_count = 0;
    Move child_pv[MaxPly + 1];
    int moves_tried = 0;
    bool move_count_pruning = false, singular_quiet = false;
    // The root lines still open to this search. Moves ahead of line_index belong to earlier lines
    // and are passed over, which is how several best lines are found one after another.
    RootLine* const group_begin = root ? th.root_lines.data() + th.line_index : nullptr;
    RootLine* const group_end = root ? th.root_lines.data() + th.line_group_end : nullptr;

    Move m;
    while ((m = orderer.next_move(move_count_pruning)) != NoMove) {
        if (m == skip)
            continue;
        if (root) {
            if (std::find(group_begin, group_end, m) == group_end)
                continue;
        } else if (!pos.is_legal(m))
            continue;

        // Counted before pruning, so that zero after the loop means there was no legal move to try
        // and not that each was pruned. The copy on the frame lets the child see how late in the
        // order its parent's move came.
        frame->moves_tried = ++moves_tried;

        if (root && th.index == 0 && th.elapsed_ms() > CurrmoveAfterMs)
            sync_println("info depth " + std::to_string(depth) + " currmove " + format_move(m, pos.is_chess960())
                         + " currmovenumber " + std::to_string(moves_tried + int(th.line_index)));

        // A null buffer says that this move has no principal line yet; it is set again just before
        // the open-window search.
        if (pv_node)
            (frame + 1)->line_buffer = nullptr;

        int extension = 0;
        const bool cap = pos.is_capture_or_promotion(m);
        const Piece pc = pos.moved_piece(m);
        const Square to = move_destination(m);
        const bool gives_check = pos.move_gives_check(m);
        Depth new_depth = depth - 1;

        // ---- step 7a: pruning at shallow depth
        if (!root && pos.piece_material(us) != 0 && best_value > -TbWinInMaxPly) {
            // Pruning waits until some move has scored above the lost range, as it could otherwise
            // discard the one escape and report a mate that is not there.
            move_count_pruning = moves_tried >= move_count_limit(improving, depth);
            // The depth this move would probably get after reduction. With one thread, depth 6,
            // tenth move, not improving: 39 * 50 = 1950 gives 2 + 1 = 3, so 5 - 3 = 2 plies
            // remain.
            const int lmr_depth = std::max(new_depth - base_reduction(improving, depth, moves_tried), 0);
            if (cap || gives_check) {
                if (!gives_check && lmr_depth < 1 && hist.capture_stats[pc][to][type_of(pos.piece_on(to))] < 0)
                    continue;
                // Accepts a loss of material that grows with depth: at depth 3 an exchange may
                // lose up to 654.
                if (!pos.exchange_at_least(m, -CaptureSeeMarginPerDepth * depth))
                    continue;
            } else {
                // Counter-move pruning.
                const int counter_depth =
                    CounterMovePruningDepth + ((frame - 1)->history_score > 0 || (frame - 1)->moves_tried == 1);
                // Both the opponent's last move and our own previous one must speak against the
                // quiet move. The limit is 4 plies, or 5 when the parent move had a good record or
                // came first.
                if (lmr_depth < counter_depth && f1[pc][to] < 0 && f2[pc][to] < 0)
                    continue;

                // Futility pruning of the move.
                if (lmr_depth < QuietFutilityMaxDepth && !frame->under_check
                    && frame->static_value + QuietFutilityBase + QuietFutilityPerDepth * lmr_depth <= alpha
                    && f1[pc][to] + f2[pc][to] + f4[pc][to] + f6[pc][to] / 3 < QuietFutilityHistoryLimit)
                    continue;

                // The accepted loss grows with the square of the reduced depth: at 4 it is (30 -
                // 4) * 16 = 416. Capping the depth at 18 inside the bracket keeps that factor at
                // 12 or more, so the sign cannot turn.
                if (!pos.exchange_at_least(m, -(QuietSeeBase - std::min(lmr_depth, QuietSeeMaxDepth)) * lmr_depth
                                                  * lmr_depth))
                    continue;
            }
        }

        // ---- step 7b: extensions
        // Singular extension: the table move is the only good one if all others
        // fail below a margin under its value.
        if (!root && depth >= SingularMinDepth && m == tt_move && skip == NoMove && std::abs(tt_value) < KnownWinValue
            && (tt_bound() & LowerBound) && tt_depth() >= depth - SingularTableDepthSlack) {
            // At depth 8 with a table value of 60, a plain node tests the other moves against 60 -
            // 16 = 44 at depth 3. A marked scout node uses 60 - 20 = 40 at depth 5.
            const int f = !pv_node && frame->pv_mark;
            const Value s_beta = tt_value - (f + 4) * depth / 2;
            const Depth s_depth = (depth - 1 + 3 * f) / 2;
            // Searches this same position on this same frame without m. The field must be cleared
            // right afterwards, or the node would go on as if a move were still left out.
            frame->skip_move = m;
            Value v = alpha_beta<Scout>(pos, frame, s_beta - 1, s_beta, s_depth, cut_node);
            frame->skip_move = NoMove;

            if (v < s_beta) {
                extension = 1;
                singular_quiet = !tt_capture;
                // The others fail by far more than the margin, so the move gets a second ply.
                // Principal nodes stay at one.
                if (!pv_node && v < s_beta - DoubleExtensionMargin)
                    extension = 2;
            } else if (s_beta >= beta) {
                return s_beta;  // multi-cut: several moves beat beta
            } else if (tt_value >= beta) {
                // The table move is expected to beat beta but the others were measured against a
                // lower bound. They are now tried against beta itself, and if they reach it
                // without the table move the node is cut.
                frame->skip_move = m;
                v = alpha_beta<Scout>(pos, frame, beta - 1, beta, (depth + 3) / 2, cut_node);
                frame->skip_move = NoMove;
                if (v >= beta)
                    return beta;
            }
        }

        new_depth = extended_depth(depth, extension);

        // ---- step 7c: make the move
        prefetch(transposition_table.cluster_of(pos.prefetch_key_after(m)));
        // Set after the singular search, which works on this frame and overwrites these fields.
        // The child reads both as its previous move and the matching history.
        frame->move_played = m;
        frame->follow_up = &hist.follow_up_bank[frame->under_check][cap][pc][to];
        PlyState st;
        pos.make_move(m, st, gives_check);
        // A capture changes the material key: fetch its cache line early.
        if (cap)
            prefetch(th.material_table[pos.material_key()]);

        // ---- step 7d: late-move reductions, then the full-depth and open-window searches
        Value v = -InfiniteValue;
        // Read after make_move, when it names this move's victim instead of the earlier one. A
        // promotion without capture gives NoPiece.
        const Piece captured = pos.captured_piece();
        // Late quiet moves qualify directly, while a capture or promotion needs a further reason,
        // such as a victim whose value would not even lift the static evaluation above alpha.
        bool reduce = depth >= 3 && moves_tried > (root ? 3 : 1)
                      && (!cap || move_count_pruning || frame->static_value + MaterialValue[Endgame][captured] <= alpha
                          || cut_node
                          || (!pv_node && !frame->pv_mark
                              && hist.capture_stats[pc][to][type_of(captured)] < CaptureReductionHistoryLimit)
                          || th.hit_rate_average < HitRateLow);
        // Every fourth thread searches the first two plies of principal nodes unreduced.
        if (pv_node && ply <= 1 && th.index % HelperNoReductionPeriod == HelperNoReductionIndex)
            reduce = false;

        if (reduce) {
            int r = base_reduction(improving, depth, moves_tried);
            if (th.hit_rate_average >= HitRateHigh)
                --r;
            if (frame->pv_mark && !likely_fail_low)
                r -= 2;
            // A best move that has hardly changed over a long search makes late alternatives less
            // likely, so they lose one more ply.
            if ((root || !pv_node) && th.iteration_depth > StableRootMinDepth
                && th.best_move_switches.load(std::memory_order_relaxed) <= StableRootMaxSwitches)
                ++r;
            if ((frame - 1)->moves_tried > ParentLateMoveCount)
                --r;
            if (singular_quiet)
                --r;
            if (!cap) {
                if (tt_capture)
                    ++r;
                // Repeated fail-highs at the root make late quiet moves cheaper: a streak of 4 at
                // move 32 adds 16 * 32 / 512 = 1 ply.
                if (root)
                    r += th.fail_high_streak * th.fail_high_streak * moves_tried / FailHighReductionDivisor;
                if (cut_node)
                    r += 2;
                const int quiet_score = hist.quiet_history[us][move_squares(m)];
                // Kept on the frame because the child consults it in its null-move condition, its
                // counter-move pruning and its own reductions.
                frame->history_score = quiet_score + f1[pc][to] + f2[pc][to] + f4[pc][to] - QuietHistoryOffset;
                if (frame->history_score >= HistoryGoodLimit) {
                    // A move with a good record that answers one with a bad record is reduced
                    // less; the opposite case just below is reduced more.
                    if ((frame - 1)->history_score < HistoryParentBadLimit)
                        --r;
                } else if (frame->history_score < HistoryBadLimit) {
                    if ((frame - 1)->history_score >= HistoryParentGoodLimit)
                        ++r;
                }
                // Both divisions round towards zero, so a moderate record changes nothing. Out of
                // check a score of 30000 takes 30000 / 14790 = 2 plies off the reduction, and a
                // score of -30000 adds 2.
                if (frame->under_check)
                    r -= (quiet_score + f1[pc][to] - InCheckHistoryOffset) / InCheckHistoryDivisor;
                else
                    r -= frame->history_score / HistoryReductionDivisor;
            }

            const Depth d = reduced_depth(new_depth, r, moves_tried);
            v = -alpha_beta<Scout>(pos, frame + 1, -(alpha + 1), -alpha, d, true);

            // The reduced search hinted that the move is good, so it must prove itself at full
            // depth. If no ply was actually saved, the repeat would be the same search and is
            // skipped. A quiet move is then rewarded or marked down by the outcome.
            if (v > alpha && d < new_depth) {
                v = -alpha_beta<Scout>(pos, frame + 1, -(alpha + 1), -alpha, new_depth, !cut_node);
                if (!cap)
                    update_follow_ups(frame, pc, to, v > alpha ? depth_bonus(new_depth) : -depth_bonus(new_depth));
            }
        } else if (!pv_node || moves_tried > 1) {
            v = -alpha_beta<Scout>(pos, frame + 1, -(alpha + 1), -alpha, new_depth, !cut_node);
        }

        // The open window is for the first move and for later ones that beat alpha. Below the root
        // a score at or over beta already cuts, so its exact value is not needed; the root wants
        // it for its line.
        if (pv_node && (moves_tried == 1 || (v > alpha && (root || v < beta)))) {
            // Closed before the call because a child that returns early, for instance on a draw,
            // writes nothing, and the root copies this buffer up to NoMove.
            child_pv[0] = NoMove;
            (frame + 1)->line_buffer = child_pv;
            // The cap grants at most one extra ply below the root and none at the root.
            v = -alpha_beta<Principal>(pos, frame + 1, -beta, -alpha, std::min(new_depth, root ? depth : depth + 1),
                                       false);
        }

        // ---- step 7e: unmake, root lines
        pos.unmake_move(m);

        // A stopped search returns a meaningless value, so the node leaves before it can reach the
        // root lines, the histories or the table. The move is already taken back, which keeps the
        // position intact.
        if (th.stopping())
            return ZeroValue;

        if (root) {
            RootLine& line = *std::find(th.root_lines.begin(), th.root_lines.end(), m);
            // Just the first move and those that beat alpha have an exact enough score and a fresh
            // child_pv. The others get -InfiniteValue, so the sort places them behind, ordered by
            // their prior score.
            if (moves_tried == 1 || v > alpha) {
                line.score = v;
                line.reached_ply = th.max_reached_ply;
                // Cuts the line back to the root move itself, which identifies the entry, before
                // the child's moves are added.
                line.line.resize(1);
                for (const Move* p = child_pv; *p != NoMove; ++p)
                    line.line.push_back(*p);
                if (moves_tried > 1)
                    th.best_move_switches.fetch_add(1, std::memory_order_relaxed);
            } else {
                line.score = -InfiniteValue;
            }
        }

        // ---- step 7f: best move, cut-off, tried moves for the statistics
        if (v > best_value) {
            best_value = v;
            if (v > alpha) {
                best_move = m;
                if (pv_node && !root)
                    update_pv(frame->line_buffer, m, (frame + 1)->line_buffer);
                // In a scout node the window is one point wide, so a score above alpha is already
                // at or over beta and goes straight to the cut-off.
                if (pv_node && v < beta) {
                    alpha = v;
                } else {
                    frame->history_score = 0;
                    break;
                }
            }
        }

        // Collects the moves that failed to become best, so that record_best_move can treat them
        // differently from the winner. Moves beyond the array sizes are searched but not listed.
        if (m != best_move) {
            if (cap && capture_count < MaxCapturesListed)
                captures[capture_count++] = m;
            else if (!cap && quiet_count < MaxQuietsListed)
                quiets[quiet_count++] = m;
        }
    }

    // ---- step 8: end of node: mate or stalemate, statistics, table store

    if (moves_tried == 0)
        best_value = skip != NoMove ? alpha : frame->under_check ? mated_score(ply) : DrawValue;
    else if (best_move != NoMove)
        record_best_move(hist, pos, frame, best_move, best_value, beta, prev_sq, quiets, quiet_count, captures,
                         capture_count, depth);
    else if ((depth >= 3 || pv_node) && prior_capture == NoPiece)
        update_follow_ups(frame - 1, pos.piece_on(prev_sq), prev_sq, depth_bonus(depth));

    // A tablebase loss found earlier caps the result, whatever the moves seemed to promise.
    if (pv_node)
        best_value = std::min(best_value, max_value);

    // The mark also spreads from a marked parent when the node fails low. Alpha may have been
    // raised to best_value by now, so a principal node that ended inside its window takes this
    // branch too.
    if (best_value <= alpha)
        frame->pv_mark = frame->pv_mark || ((frame - 1)->pv_mark && depth > 3);
    else if (depth > 3)
        frame->pv_mark = frame->pv_mark && (frame + 1)->pv_mark;

    // A search with a skipped move, or for a later root line, leaves out better moves, so its
    // result would be wrong for the position as a whole.
    if (skip == NoMove && !(root && th.line_index != 0))
        entry->store(key, to_table_value(best_value, ply), frame->pv_mark,
                     best_value >= beta               ? LowerBound
                     : pv_node && best_move != NoMove ? ExactBound
                                                      : UpperBound,
                     depth, best_move, frame->static_value);

    return best_value;
}

// Searches the moves its orderer supplies, lowering depth by one per ply, until the side to move
// can stand pat or nothing is left to try. A Principal call writes to frame->line_buffer at once,
// so the caller must have set it.
template<NodeKind Kind>
Value quiesce(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth) {
    constexpr bool pv_node = Kind == Principal;
    Move pv[MaxPly + 1];
    // Alpha rises during the search; the original value decides at the end whether the score is
    // exact.
    const Value old_alpha = alpha;
    if (pv_node) {
        (frame + 1)->line_buffer = pv;
        frame->line_buffer[0] = NoMove;
    }

    SearchWorker& th = static_cast<SearchWorker&>(*pos.owner_thread());
    const HistoryTables& hist = th.history;
    const int ply = frame->ply;
    frame->under_check = pos.checkers() != 0;
    (frame + 1)->ply = ply + 1;
    Move best_move = NoMove;
    int moves_tried = 0;

    if (pos.is_draw_at(ply) || ply >= MaxPly)
        return ply >= MaxPly && !frame->under_check ? Eval::evaluate_position(pos, th.eval_context) : DrawValue;

    // Entries are sorted into two classes, with and without quiet checks, so that results from
    // different negative depths can replace one another. In check the node counts as the fuller
    // class.
    const Depth table_depth = frame->under_check || depth >= QsDepthChecks ? QsDepthChecks : QsDepthNoChecks;
    const Key key = pos.adjusted_key();
    bool found;
    HashEntry* entry = transposition_table.lookup(key, found);
    frame->table_hit = found;
    const Value tt_value = found ? from_table_value(entry->value(), ply, pos.halfmove_clock()) : NoneValue;
    const Move tt_move = found ? entry->move() : NoMove;
    const bool pv_hit = found && entry->is_pv();

    if (!pv_node && found && entry->depth() >= table_depth && tt_value != NoneValue
        && (entry->bound() & (tt_value >= beta ? LowerBound : UpperBound)))
        return tt_value;

    Value best_value, futility_base;
    if (frame->under_check) {
        frame->static_value = NoneValue;
        // There is no standing pat in check: a legal evasion has to supply the score.
        best_value = futility_base = -InfiniteValue;
    } else {
        if (found) {
            best_value = entry->eval();
            if (best_value == NoneValue)
                best_value = Eval::evaluate_position(pos, th.eval_context);
            frame->static_value = best_value;
            if (tt_value != NoneValue && (entry->bound() & (tt_value > best_value ? LowerBound : UpperBound)))
                best_value = tt_value;
        } else {
            best_value = (frame - 1)->move_played == NullMove ? TempoDouble - (frame - 1)->static_value
                                                              : Eval::evaluate_position(pos, th.eval_context);
            frame->static_value = best_value;
        }

        // Stand pat.
        if (best_value >= beta) {
            // Written just on a miss, so that an existing entry with a real search behind it is
            // not replaced by a bare evaluation.
            if (!found)
                entry->store(key, to_table_value(best_value, ply), false, LowerBound, NoDepth, NoMove,
                             frame->static_value);
            return best_value;
        }
        // Declining further captures is a choice too, so the evaluation serves as a lower limit
        // for the moves that follow.
        if (pv_node && best_value > alpha)
            alpha = best_value;
        futility_base = best_value + QsFutilityMargin;
    }

    const FollowUpSet follow_ups = {(frame - 1)->follow_up, (frame - 2)->follow_up, (frame - 4)->follow_up,
                                    (frame - 6)->follow_up};
    MoveOrderer orderer(pos, tt_move, depth, hist, follow_ups, move_destination((frame - 1)->move_played));

    Move m;
    while ((m = orderer.next_move()) != NoMove) {
        const bool gives_check = pos.move_gives_check(m);
        const bool cap = pos.is_capture_or_promotion(m);
        ++moves_tried;

        // Futility and move-count pruning.
        if (best_value > -TbWinInMaxPly && !gives_check && futility_base > -KnownWinValue
            && move_kind(m) != PromotionMove) {
            // From the third move on the node gives up without weighing the capture. Checks and
            // promotions do not come here.
            if (moves_tried > 2)
                continue;
            // With an evaluation of -300 the base is -145, so at alpha 100 a victim worth 245 or
            // less is skipped.
            const Value futility_value = futility_base + MaterialValue[Endgame][pos.piece_on(move_destination(m))];
            if (futility_value <= alpha) {
                // The skipped move might have scored this much, so the returned upper limit has to
                // include it.
                best_value = std::max(best_value, futility_value);
                continue;
            }
            if (futility_base <= alpha && !pos.exchange_at_least(m, 1)) {
                best_value = std::max(best_value, futility_base);
                continue;
            }
        }

        // Losing exchanges are dropped, evasions among them, once some move has scored above the
        // lost range.
        if (best_value > -TbWinInMaxPly && !pos.exchange_at_least(m, 0))
            continue;

        prefetch(transposition_table.cluster_of(pos.prefetch_key_after(m)));
        if (!pos.is_legal(m)) {
            // Legality is tested late because most of the tests before it are cheaper to fail on;
            // the count is taken back so that illegal moves do not use up the move limit.
            --moves_tried;
            continue;
        }

        const Piece pc = pos.moved_piece(m);
        const Square to = move_destination(m);
        frame->move_played = m;
        frame->follow_up = &th.history.follow_up_bank[frame->under_check][cap][pc][to];

        // Quiet evasions with a bad record after the last two moves are not worth it.
        if (!cap && best_value > -TbWinInMaxPly && (*follow_ups[0])[pc][to] < 0 && (*follow_ups[1])[pc][to] < 0)
            continue;

        PlyState st;
        pos.make_move(m, st, gives_check);
        const Value v = -quiesce<Kind>(pos, frame + 1, -beta, -alpha, depth - 1);
        pos.unmake_move(m);

        if (v > best_value) {
            best_value = v;
            if (v > alpha) {
                best_move = m;
                if (pv_node)
                    update_pv(frame->line_buffer, m, (frame + 1)->line_buffer);
                if (pv_node && v < beta)
                    alpha = v;
                else
                    break;
            }
        }
    }

    // The pruning tests in the loop require a better best_value than this, so none of them has
    // fired: an untouched value means there was no legal evasion.
    if (frame->under_check && best_value == -InfiniteValue)
        return mated_score(ply);

    entry->store(key, to_table_value(best_value, ply), pv_hit,
                 best_value >= beta                  ? LowerBound
                 : pv_node && best_value > old_alpha ? ExactBound
                                                     : UpperBound,
                 table_depth, best_move, frame->static_value);

    return best_value;
}

}  // namespace

// ---------------------------------------------------------------- public helpers

Value search_root(Position& pos, PlyFrame* frame, Value alpha, Value beta, Depth depth) {
    // The root branches apply just when frame->ply is 0.
    return alpha_beta<Principal>(pos, frame, alpha, beta, depth, false);
}

// Needs a thread count of at least 1 because of the logarithm; more threads give larger
// reductions. With one thread the scale is 21.3, and entry 10 is 21.3 * ln(10 + 0.25 * ln 10) =
// 50. Entry 0 is set by hand as its logarithm does not exist.
void init_reductions(int thread_count) {
    Reductions[0] = 0;
    const double scale = ReductionScale + ReductionThreadScale * std::log(double(thread_count));
    for (int i = 1; i < ReductionTableSize; ++i)
        Reductions[i] = int(scale * std::log(i + 0.25 * std::log(double(i))));
}

int reduction_table_entry(int i) { return Reductions[i]; }

// Both indexes must lie below ReductionTableSize. With one thread, depth 10 and move 10 give 50 *
// 50 = 2500, and (2500 + 503) / 1024 = 2; a node that is not improving gets 3.
int base_reduction(bool improving, Depth depth, int move_count) {
    const int r = Reductions[depth] * Reductions[move_count];
    return (r + ReductionBase) / 1024 + (!improving && r > ReductionNotImprovingLimit);
}

Value from_table_value(Value v, int ply, int halfmove_clock) {
    // Tested first, so that the marker is not shifted by ply and missed by the callers that
    // compare with it.
    if (v == NoneValue)
        return NoneValue;
    if (v >= TbWinInMaxPly) {
        // A mate that the fifty-move rule would cut off is not claimed: the mating
        // move must come before the ply that reaches the rule's count.
        if (v >= MateInMaxPly && MateValue - v > FiftyMoveRulePlies - 1 - halfmove_clock)
            return MateInMaxPly - 1;
        // The stored score counts from the node, the returned one from the root: MateValue - 3
        // read at ply 5 becomes MateValue - 8.
        return v - ply;
    }
    if (v <= -TbWinInMaxPly) {
        if (v <= -MateInMaxPly && MateValue + v > FiftyMoveRulePlies - 1 - halfmove_clock)
            return -MateInMaxPly + 1;
        return v + ply;
    }
    // Ordinary scores do not depend on the distance to the root.
    return v;
}

Value jittered_draw(const SearchWorker& worker) {
    // Gives DrawValue - 1 at an even node count and DrawValue + 1 at an odd one, so that draws met
    // at different nodes do not all compare equal.
    return DrawValue - 1 + 2 * Value(worker.node_count.load(std::memory_order_relaxed) & 1);
}

}  // namespace Varnok
