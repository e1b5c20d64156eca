/*
 * Learns from finished nodes which moves tend to be good and uses that to hand out moves in a
 * promising order. The update functions write the thread's HistoryTables and the killer moves in
 * the search frames; MoveOrderer only reads them. Its constructor picks one of four stage
 * sequences and skips the table move if it cannot be used. next_move then steps through the
 * stages, generating and scoring a class of moves when it is reached. Generated moves are
 * pseudo-legal, so the caller still has to test legality.
 */
#include "movepick.h"

#include <algorithm>

#include "movegen.h"
#include "position.h"

namespace Varnok {

namespace {

constexpr int CaptureValueWeight = 6;
// Turns a capture's score into the exchange result it must reach: a score of 2048 gives -138, so a
// small loss is tolerated, while -1024 gives +69, so it must gain something.
constexpr int LosingCaptureSlope = -69;  // per 1024 of the capture score
constexpr int QuietSortLimitPerDepth = -3000;
// Keeps quiet evasions behind captures: their history terms reach at most 13365 + 2 * 29952 =
// 73269, far less than this offset.
constexpr int EvasionQuietOffset = 1 << 28;
constexpr int EarlyPlyWeightMax = 4;
constexpr Depth EarlyPlyMinDepth = 11;
constexpr Depth EarlyPlyDepthOffset = 7;
constexpr Value BigWinMargin = PawnValueMg;

int from_to(Move m) { return move_squares(m); }

PieceType captured_type(const Position& pos, Move m) { return type_of(pos.piece_on(move_destination(m))); }

}  // namespace

void clear_search_tables(HistoryTables& t) {
    for (auto& row : t.counter_moves)
        row.fill(NoMove);
    for (auto& row : t.quiet_history)
        row.fill(0);
    for (auto& row : t.early_ply_history)
        row.fill(0);
    for (auto& by_piece : t.capture_stats)
        for (auto& by_square : by_piece)
            by_square.fill(0);
    for (auto& by_check : t.follow_up_bank)
        for (auto& by_capture : by_check)
            for (auto& by_piece : by_capture)
                for (auto& table : by_piece)
                    for (auto& row : table)
                        row.fill(0);
    // Has to follow the zeroing above, because the sentinel tables lie inside the same bank. All
    // four check and capture variants are set.
    for (auto& by_check : t.follow_up_bank)
        for (auto& by_capture : by_check)
            for (auto& row : by_capture[NoPiece][A1])
                row.fill(-1);
}

void age_early_ply_history(HistoryTables& t) {
    t.early_ply_history[0] = t.early_ply_history[2];
    t.early_ply_history[1] = t.early_ply_history[3];
    t.early_ply_history[2].fill(0);
    t.early_ply_history[3].fill(0);
}

void update_follow_ups(PlyFrame* frame, Piece pc, Square to, int bonus) {
    // Called for the frame before the root, as record_best_move can do, this reaches seven frames
    // back from the root, which is why FramesBeforeRoot is 7.
    for (int i : {1, 2, 4, 6}) {
        if (frame->under_check && i > 2)
            break;
        // Frames without a real move are skipped, so the shared sentinel table they select keeps
        // its -1 entries.
        if (is_well_formed((frame - i)->move_played))
            add_bonus((*(frame - i)->follow_up)[pc][to], bonus, FollowUpDivisor);
    }
}

void reward_quiet_move(HistoryTables& t, const Position& pos, PlyFrame* frame, Move move, int bonus, Depth depth) {
    const Color us = pos.side_to_move();
    // A move already in the first slot is left alone; shifting it would fill both slots with the
    // same move.
    if (frame->killer_moves[0] != move) {
        frame->killer_moves[1] = frame->killer_moves[0];
        frame->killer_moves[0] = move;
    }
    add_bonus(t.quiet_history[us][from_to(move)], bonus, QuietHistoryDivisor);
    const Piece pc = pos.moved_piece(move);
    const Square to = move_destination(move);
    update_follow_ups(frame, pc, to, bonus);
    // The same piece moving straight back is penalised: for a move from square 6 to 21 the entry
    // is 21 * 64 + 6 = 1350. Pawns cannot move back.
    if (type_of(pc) != Pawn)
        add_bonus(t.quiet_history[us][to * SquareCount + move_origin(move)], -bonus, QuietHistoryDivisor);
    // The opponent's piece is looked up on its destination square, so pos must be the position
    // before move is made.
    const Move prev = (frame - 1)->move_played;
    if (is_well_formed(prev)) {
        const Square s = move_destination(prev);
        t.counter_moves[pos.piece_on(s)][s] = move;
    }
    // Starts at depth 12, where the bonus is depth_bonus(5) = 1099. The ply test keeps the row
    // index within the table.
    if (depth > EarlyPlyMinDepth && frame->ply < EarlyPlyRows)
        add_bonus(t.early_ply_history[frame->ply][from_to(move)], depth_bonus(depth - EarlyPlyDepthOffset),
                  EarlyPlyHistoryDivisor);
}

void record_best_move(HistoryTables& t, const Position& pos, PlyFrame* frame, Move best, Value best_value, Value beta,
                      Square prev_square, const Move* quiets, int quiet_count, const Move* captures, int capture_count,
                      Depth depth) {
    const Color us = pos.side_to_move();
    const int bonus1 = depth_bonus(depth + 1);
    // At depth 10 bonus1 is 3061 and depth_bonus(10) is 2704, so the larger one applies only when
    // beta is beaten by more than a pawn. From depth 14 on bonus1 is 66.
    const int bonus2 = best_value > beta + BigWinMargin ? bonus1 : std::min(bonus1, depth_bonus(depth));

    // Failed quiets are penalised only when a quiet move won, failed captures in either case.
    // Neither loop checks for best, so the caller must keep it out of both lists.
    if (!pos.is_capture_or_promotion(best)) {
        reward_quiet_move(t, pos, frame, best, bonus2, depth);
        for (int i = 0; i < quiet_count; ++i) {
            const Move q = quiets[i];
            add_bonus(t.quiet_history[us][from_to(q)], -bonus2, QuietHistoryDivisor);
            update_follow_ups(frame, pos.moved_piece(q), move_destination(q), -bonus2);
        }
    } else {
        add_bonus(t.capture_stats[pos.moved_piece(best)][move_destination(best)][captured_type(pos, best)], bonus1,
                  CaptureStatsDivisor);
    }

    // An early choice is the parent's first move, or its second after a table hit (moves_tried 1
    // or 2), or its first killer.
    const PlyFrame* parent = frame - 1;
    if ((parent->moves_tried == 1 + int(parent->table_hit) || parent->move_played == parent->killer_moves[0])
        && pos.captured_piece() == NoPiece)
        update_follow_ups(frame - 1, pos.piece_on(prev_square), prev_square, -bonus1);

    for (int i = 0; i < capture_count; ++i) {
        const Move c = captures[i];
        add_bonus(t.capture_stats[pos.moved_piece(c)][move_destination(c)][captured_type(pos, c)], -bonus1,
                  CaptureStatsDivisor);
    }
}

// Insertion sort that passes over low scores. With limit 4, the scores 5 1 9 7 become 9 5 1 7 and
// then 9 7 5 1; the 1 is only pushed back to make room.
void sort_above_limit(ScoredMove* begin, ScoredMove* end, int limit) {
    if (begin == end)
        return;
    // The first entry counts as sorted whatever its score. If it is below the limit, qualifying
    // entries still move in front of it.
    ScoredMove* sorted_end = begin;
    for (ScoredMove* p = begin + 1; p < end; ++p) {
        if (p->score < limit)
            continue;
        const ScoredMove t = *p;
        *p = *++sorted_end;
        ScoredMove* q = sorted_end;
        for (; q != begin && (q - 1)->score < t.score; --q)
            *q = *(q - 1);
        *q = t;
    }
}

MoveOrderer::MoveOrderer(const Position& p, Move ttm, Depth d, const HistoryTables& t, const FollowUpSet& f,
                         Move counter_move, const Move* killers, int pl)
    : pos(p), tables(t), follow_ups(f), tt_move(ttm), depth(d), ply(pl) {
    quiet_candidates[0] = {killers[0], 0};
    quiet_candidates[1] = {killers[1], 0};
    quiet_candidates[2] = {counter_move, 0};
    // Each table-move stage is directly followed in OrderStage by its generating stage, so adding
    // 1 skips an unusable table move. The enum order must keep this.
    stage_ = pos.checkers() ? EvasionTtMove : TtMove;
    if (!(tt_move != NoMove && pos.is_pseudo_legal(tt_move)))
        stage_ = OrderStage(stage_ + 1);
    cur = end = end_losing = buffer.moves;
}

MoveOrderer::MoveOrderer(const Position& p, Move ttm, Depth d, const HistoryTables& t, const FollowUpSet& f,
                         Square recapture)
    : pos(p), tables(t), follow_ups(f), tt_move(ttm), quiet_candidates{}, recapture_square(recapture), depth(d) {
    const bool in_check = pos.checkers() != 0;
    stage_ = in_check ? EvasionTtMove : QuiesceTtMove;
    // Out of check at recapture depths, the table move must meet the same destination rule that
    // QuiesceCaptures applies to generated moves.
    if (!(tt_move != NoMove && (in_check || depth > QsDepthRecaptures || move_destination(tt_move) == recapture_square)
          && pos.is_pseudo_legal(tt_move)))
        stage_ = OrderStage(stage_ + 1);
    cur = end = end_losing = buffer.moves;
}

// follow_ups holds null pointers here. That works because the probe stages call score_captures
// only, which does not read them.
MoveOrderer::MoveOrderer(const Position& p, Move ttm, Value th, const HistoryTables& t)
    : pos(p), tables(t), follow_ups{}, tt_move(ttm), quiet_candidates{}, threshold(th), depth(0) {
    stage_ = ProbeTtMove;
    if (!(tt_move != NoMove && pos.is_pseudo_legal(tt_move) && pos.is_capture(tt_move)
          && pos.exchange_at_least(tt_move, threshold)))
        stage_ = OrderStage(stage_ + 1);
    cur = end = end_losing = buffer.moves;
}

void MoveOrderer::score_captures() {
    for (ScoredMove* m = cur; m != end; ++m) {
        const Square to = move_destination(m->move);
        const Piece captured = pos.piece_on(to);
        // The victim's value comes first; the history term stays within plus or minus 10692 and
        // mostly reorders captures of similar worth.
        m->score = CaptureValueWeight * MaterialValue[Middlegame][captured]
                   + tables.capture_stats[pos.moved_piece(m->move)][to][type_of(captured)];
    }
}

void MoveOrderer::score_quiets() {
    const Color us = pos.side_to_move();
    // Depth 6 gives weight 2, depth 12 and above give 4. From ply 4 on the weight is 0, which also
    // prevents reading past the last row.
    const int early_weight = ply < EarlyPlyRows ? std::min(EarlyPlyWeightMax, depth / 3) : 0;
    for (ScoredMove* m = cur; m != end; ++m) {
        const Piece pc = pos.moved_piece(m->move);
        const Square to = move_destination(m->move);
        const int ft = from_to(m->move);
        m->score = tables.quiet_history[us][ft] + 2 * (*follow_ups[0])[pc][to] + (*follow_ups[1])[pc][to]
                   + (*follow_ups[2])[pc][to] + (*follow_ups[3])[pc][to]
                   + (early_weight ? early_weight * tables.early_ply_history[ply][ft] : 0);
    }
}

void MoveOrderer::score_evasions() {
    const Color us = pos.side_to_move();
    for (ScoredMove* m = cur; m != end; ++m) {
        const Piece pc = pos.moved_piece(m->move);
        const Square to = move_destination(m->move);
        // Prefers the most valuable victim, then the attacker with the lower piece type.
        if (pos.is_capture(m->move))
            m->score = MaterialValue[Middlegame][pos.piece_on(to)] - int(type_of(pc));
        else
            m->score = tables.quiet_history[us][from_to(m->move)] + 2 * (*follow_ups[0])[pc][to] - EvasionQuietOffset;
    }
}

// One step of a selection sort, so an early cut-off saves sorting the rest. The range must not be
// empty; the returned entry sits just before cur.
ScoredMove* MoveOrderer::take_highest() {
    std::swap(*cur, *std::max_element(cur, end));
    return cur++;
}

// A break re-enters the switch at the new stage within the same call, while a return leaves stage_
// for the next call. After the last move, further calls keep returning NoMove.
Move MoveOrderer::next_move(bool skip_quiets) {
    for (;;) {
        switch (stage_) {
        case TtMove:
        case EvasionTtMove:
        case ProbeTtMove:
        case QuiesceTtMove: stage_ = OrderStage(stage_ + 1); return tt_move;

        case GenerateCaptures:
        case GenerateProbeCaptures:
        case GenerateQuiesceCaptures:
            cur = end_losing = buffer.moves;
            end = list_moves(GenCaptures, pos, cur);
            score_captures();
            stage_ = OrderStage(stage_ + 1);
            break;

        case WinningCaptures:
            // Rejected captures are packed at the front of the buffer. end_losing cannot pass cur,
            // because each one written has already been taken, so no unread move is overwritten.
            while (cur < end) {
                const ScoredMove* m = take_highest();
                if (m->move == tt_move)
                    continue;
                // Integer division truncating toward zero, as the scores are signed.
                if (pos.exchange_at_least(m->move, LosingCaptureSlope * m->score / 1024))
                    return m->move;
                *end_losing++ = *m;
            }
            cur = quiet_candidates;
            end = quiet_candidates + 3;
            // A counter move equal to a killer is dropped so that it is not handed out twice.
            if (quiet_candidates[2].move == quiet_candidates[0].move
                || quiet_candidates[2].move == quiet_candidates[1].move)
                end = quiet_candidates + 2;
            stage_ = CandidateQuiets;
            break;

        case CandidateQuiets:
            while (cur < end) {
                const Move m = (cur++)->move;
                // Killers and the counter move were stored at other nodes, so they may not be
                // playable here.
                if (m != tt_move && m != NoMove && !pos.is_capture(m) && pos.is_pseudo_legal(m))
                    return m;
            }
            stage_ = GenerateQuiets;
            break;

        case GenerateQuiets:
            if (!skip_quiets) {
                // Quiets are written behind the losing captures, which must survive until their
                // own stage.
                cur = end_losing;
                end = list_moves(GenQuiets, pos, cur);
                score_quiets();
                sort_above_limit(cur, end, QuietSortLimitPerDepth * depth);
            }
            stage_ = QuietMoves;
            break;

        case QuietMoves:
            // Tested again because the caller may start skipping midway. If generation was
            // skipped, this stage runs in the same call with the same flag, so the old cur and end
            // are not read as quiets.
            if (!skip_quiets) {
                while (cur < end) {
                    const Move m = (cur++)->move;
                    if (m != tt_move && m != quiet_candidates[0].move && m != quiet_candidates[1].move
                        && m != quiet_candidates[2].move)
                        return m;
                }
            }
            // Returns to the captures set aside at the front, in the order they were rejected.
            cur = buffer.moves;
            end = end_losing;
            stage_ = LosingCaptures;
            break;

        case LosingCaptures:
            while (cur < end) {
                const Move m = (cur++)->move;
                if (m != tt_move)
                    return m;
            }
            return NoMove;

        case GenerateEvasions:
            cur = buffer.moves;
            end = list_moves(GenEvasions, pos, cur);
            score_evasions();
            stage_ = EvasionMoves;
            break;

        case EvasionMoves:
            while (cur < end) {
                const Move m = take_highest()->move;
                if (m != tt_move)
                    return m;
            }
            return NoMove;

        case ProbeCaptures:
            while (cur < end) {
                const Move m = take_highest()->move;
                if (m != tt_move && pos.exchange_at_least(m, threshold))
                    return m;
            }
            return NoMove;

        case QuiesceCaptures:
            while (cur < end) {
                const Move m = take_highest()->move;
                if (m != tt_move && (depth > QsDepthRecaptures || move_destination(m) == recapture_square))
                    return m;
            }
            // Quiet checks follow at this one depth only; at other depths the captures end the
            // list.
            if (depth != QsDepthChecks)
                return NoMove;
            stage_ = GenerateQuietChecks;
            break;

        case GenerateQuietChecks:
            cur = buffer.moves;
            // These moves are not scored and come in generator order, so take_highest must not be
            // used on them.
            end = list_moves(GenQuietChecks, pos, cur);
            stage_ = QuietChecks;
            break;

        case QuietChecks:
            while (cur < end) {
                const Move m = (cur++)->move;
                if (m != tt_move)
                    return m;
            }
            return NoMove;
        }
    }
}

}  // namespace Varnok
