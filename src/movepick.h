#pragma once

// Move-ordering statistics and the staged move orderer.
//
// Every search thread owns one HistoryTables (about 8.5 MiB, almost all of it
// the follow-up bank). Entries are signed 16-bit and move by one gravity rule,
// add_bonus, which keeps each entry within plus or minus its table's divisor.
// The tables are private to their thread: nothing here is locked.

#include <array>
#include <cstdint>

#include "types.h"

namespace Varnok {

class Position;

using HistoryEntry = std::int16_t;

inline constexpr int QuietHistoryDivisor = 13365;
inline constexpr int EarlyPlyHistoryDivisor = 10692;
inline constexpr int CaptureStatsDivisor = 10692;
inline constexpr int FollowUpDivisor = 29952;

inline constexpr int FromToCount = SquareCount * SquareCount;
inline constexpr int EarlyPlyRows = 4;

// Opponent's last move (piece, destination) -> the move that refuted it.
using CounterMoveTable = std::array<std::array<Move, SquareCount>, PieceCount>;
// [side to move][from-to] of quiet moves.
using QuietHistory = std::array<std::array<HistoryEntry, FromToCount>, ColorCount>;
// [ply from the root 0..3][from-to]: what works near the root of this game.
using EarlyPlyHistory = std::array<std::array<HistoryEntry, FromToCount>, EarlyPlyRows>;
// [moved piece][destination][captured piece type].
using CaptureStats = std::array<std::array<std::array<HistoryEntry, PieceTypeCount>, SquareCount>, PieceCount>;
// [piece][destination] of a later move, given the earlier move that selected the table.
using FollowUpHistory = std::array<std::array<HistoryEntry, SquareCount>, PieceCount>;
// [in check][capture or promotion][piece moved][destination].
using FollowUpBank = std::array<std::array<std::array<std::array<FollowUpHistory, SquareCount>, PieceCount>, 2>, 2>;

struct HistoryTables {
    CounterMoveTable counter_moves;
    QuietHistory quiet_history;
    EarlyPlyHistory early_ply_history;
    CaptureStats capture_stats;
    FollowUpBank follow_up_bank;

    // The table selected by a null move and by the frames in front of the root.
    FollowUpHistory* sentinel() { return &follow_up_bank[0][0][NoPiece][A1]; }
    const FollowUpHistory* sentinel() const { return &follow_up_bank[0][0][NoPiece][A1]; }
};

// Zeroes every table except the sentinel follow-up tables, which read -1
// everywhere, so that moves after a null move count as slightly bad.
void clear_search_tables(HistoryTables& tables);

// Copies early-ply rows 2 and 3 to rows 0 and 1 and zeroes rows 2 and 3, so that
// what was learnt two plies deeper serves the next move of the game.
void age_early_ply_history(HistoryTables& tables);

// The search's frame of one ply. It lives here because the history updates
// below walk the frames of the plies before a node to find its follow-up tables.
// One per ply, in one contiguous array: the search reads frame - i and writes
// at most frame + 2. Seven frames precede the root.
struct PlyFrame {
    Move* line_buffer;           // this node's principal variation (Principal nodes)
    FollowUpHistory* follow_up;  // table selected by the move made at this ply
    int ply;
    Move move_played;
    Move skip_move;  // excluded by the singular-extension test
    Move killer_moves[2];
    Value static_value;
    int history_score;
    int moves_tried;
    bool under_check;
    bool pv_mark;
    bool table_hit;
};

inline constexpr int FramesBeforeRoot = 7;
inline constexpr int FrameCount = MaxPly + 10;

inline constexpr int depth_bonus(Depth d) { return d > 14 ? 66 : 6 * d * d + 231 * d - 206; }

// Gravity update: large entries move less towards the bonus, so an entry never
// leaves [-divisor, divisor] when |bonus| <= divisor.
inline void add_bonus(HistoryEntry& entry, int bonus, int divisor) {
    int e = entry;
    e += bonus - e * (bonus < 0 ? -bonus : bonus) / divisor;
    entry = HistoryEntry(e);
}

// Rewards or penalises the move (piece to square) in the follow-up tables of
// the moves 1, 2, 4 and 6 plies back (only 1 and 2 when in check).
void update_follow_ups(PlyFrame* frame, Piece pc, Square to, int bonus);

// Statistics for a quiet move that caused a cut-off (or a table cut-off).
void reward_quiet_move(HistoryTables& tables, const Position& pos, PlyFrame* frame, Move move, int bonus, Depth depth);

// End-of-node statistics once a best move is known: reward it, penalise the
// quiet moves and captures tried before it, and penalise the opponent's
// previous move when it was an early choice that captured nothing.
void record_best_move(HistoryTables& tables, const Position& pos, PlyFrame* frame, Move best, Value best_value,
                      Value beta, Square prev_square, const Move* quiets, int quiet_count, const Move* captures,
                      int capture_count, Depth depth);

// Sorts the entries with a score of at least limit, in descending order, to the
// front of [begin, end); equal scores keep their order. The others stay behind.
void sort_above_limit(ScoredMove* begin, ScoredMove* end, int limit);

enum OrderStage : int {
    TtMove,
    GenerateCaptures,
    WinningCaptures,
    CandidateQuiets,
    GenerateQuiets,
    QuietMoves,
    LosingCaptures,
    EvasionTtMove,
    GenerateEvasions,
    EvasionMoves,
    ProbeTtMove,
    GenerateProbeCaptures,
    ProbeCaptures,
    QuiesceTtMove,
    GenerateQuiesceCaptures,
    QuiesceCaptures,
    GenerateQuietChecks,
    QuietChecks
};

// The four follow-up tables of a node: those selected 1, 2, 4 and 6 plies back.
using FollowUpSet = std::array<const FollowUpHistory*, 4>;

// Hands the search one move at a time, best first, generating each class of
// moves only when its stage is reached. Moves stay valid only while the
// position is the same between calls.
class MoveOrderer {
public:
    // Interior nodes of the main search.
    MoveOrderer(const Position& pos, Move tt_move, Depth depth, const HistoryTables& tables,
                const FollowUpSet& follow_ups, Move counter_move, const Move* killers, int ply);
    // Quiescence search (depth <= 0); from depth -5 on only recaptures on recapture_square.
    MoveOrderer(const Position& pos, Move tt_move, Depth depth, const HistoryTables& tables,
                const FollowUpSet& follow_ups, Square recapture_square);
    // ProbCut: captures whose exchange value reaches threshold. Never in check.
    MoveOrderer(const Position& pos, Move tt_move, Value threshold, const HistoryTables& tables);

    MoveOrderer(const MoveOrderer&) = delete;
    MoveOrderer& operator=(const MoveOrderer&) = delete;

    Move next_move(bool skip_quiets = false);
    OrderStage stage() const { return stage_; }

private:
    void score_captures();
    void score_quiets();
    void score_evasions();
    ScoredMove* take_highest();

    const Position& pos;
    const HistoryTables& tables;
    FollowUpSet follow_ups;
    Move tt_move;
    ScoredMove quiet_candidates[3];
    Square recapture_square = NoSquare;
    Value threshold = 0;
    Depth depth;
    int ply = 0;
    OrderStage stage_;
    ScoredMove* cur;
    ScoredMove* end;
    ScoredMove* end_losing;
    MoveBuffer buffer;
};

}  // namespace Varnok
