/*
 * Turns a position into a tablebase result or distance and uses these values to rank the moves at
 * the root. Both probes start in resolve_captures, which searches captures by recursion and calls
 * encode_position where a table is needed; that function flips, orders and mirrors the pieces into
 * one index and decompresses the value there. The distance probe then adds a second table read or
 * a one-ply search. The two root rankers make each root move, probe the reply and unmake it, and
 * rank_tablebase_root picks between them and writes the shared limits. Each move is unmade before
 * a failure is reported, so callers get their position back.
 */
#include "syzygy/tbprobe.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "bitboard.h"
#include "movegen.h"
#include "options.h"
#include "position.h"
#include "root_line.h"
#include "syzygy/tbtables.h"

namespace Varnok::Tablebases {

int probe_piece_limit = 0;
int probe_min_depth = 0;
bool use_fifty_move_rule = true;
bool root_in_tables = false;

namespace {

// Both arrays are indexed by wdl + 2. The rank 899 equals the best a cursed win can reach by
// distance: 1000 - 101 with a zero counter.
constexpr int WdlRank[5] = {-1000, -899, 0, 899, 1000};
constexpr Value WdlScore[5] = {-31753, -2, 0, 2, 31753};
constexpr Value TbWinScore = MateValue - MaxPly - 1;
// Ties the literals in WdlScore to MateValue and MaxPly, so a change there stops the build.
static_assert(TbWinScore == 31753);

constexpr int sign_of(int v) { return (v > 0) - (v < 0); }

// Order of the four value maps in a distance table. Draws do not get here, because
// probe_distance_to_zero returns before it reads the table.
int map_slot(WdlResult wdl) {
    switch (wdl) {
    case TbWin: return 0;
    case TbLoss: return 1;
    case TbCursedWin: return 2;
    default: return 3;
    }
}

// Plies from a stored distance value; -1 if the value map does not hold it.
int convert_distance(const TablebaseEntry& e, int file, int value, WdlResult wdl) {
    const CompressedTable& t = e.subtables[0][file];
    const std::uint8_t flags = t.flags;
    if (flags & MappedFlag) {
        const int slot = map_slot(wdl);
        if (value >= t.value_map_count[slot])
            return -1;
        // The map index counts entries, not bytes. With WideFlag an entry is two bytes, low byte
        // first, so entry 13 is read from bytes 26 and 27.
        const std::size_t at = std::size_t(t.value_map_index[slot]) + std::size_t(value);
        value = flags & WideFlag ? int(e.value_map[2 * at] | e.value_map[2 * at + 1] << 8) : int(e.value_map[at]);
    }
    // Without the matching flag the table counts in full moves, and cursed results always do. A
    // stored 4 becomes 4 * 2 + 1 = 9 plies, or 5 if it is already in plies.
    if ((wdl == TbWin && !(flags & WinPliesFlag)) || (wdl == TbLoss && !(flags & LossPliesFlag)) || wdl == TbCursedWin
        || wdl == TbBlessedLoss)
        value *= 2;
    // The added one keeps valid distances above zero, which leaves -1 free to signal failure.
    return value + 1;
}

// The stored value of a position: a WdlResult for win/draw/loss tables, the
// distance in plies for distance tables (which need the position's result).
int encode_position(TableKind kind, const Position& pos, ProbeOutcome& outcome, WdlResult wdl = TbDraw) {
    // Bare kings are a draw and need no table; outcome stays as the caller set it.
    if (popcount(pos.pieces()) == 2)
        return 0;

    TablebaseEntry* e = registry_find(kind, pos.material_key());
    if (!e || !map_table(*e, pos)) {
        outcome = ProbeFailed;
        return 0;
    }

    // A table stores one colour assignment. If the position has the colours the other way round,
    // or the material is symmetric with Black to move, the board is turned: xor 8 swaps a piece's
    // colour and xor 56 mirrors the rank (e2 = 12 becomes 52 = e7). stm is the side to move after
    // that.
    const bool flip = pos.material_key() != e->key || (e->key == e->key2 && pos.side_to_move() == Black);
    const int flip_colour = flip * 8, flip_squares = flip * 56;
    const int stm = int(flip) ^ int(pos.side_to_move());

    Square squares[MaxTablePieces];
    Piece pieces[MaxTablePieces];
    int size = 0, lead_count = 0, file = 0;
    Bitboard lead_pawns = 0;

    if (e->has_pawns) {
        // The lead piece is converted to the colours on the board to find its pawns, then back to
        // the table's colours when stored.
        const Piece lead = Piece(e->subtables[0][0].pieces[0] ^ flip_colour);
        lead_pawns = pos.pieces(color_of(lead), Pawn);
        for (Bitboard b = lead_pawns; b;) {
            squares[size] = Square(pop_lsb(b) ^ flip_squares);
            pieces[size++] = Piece(lead ^ flip_colour);
        }
        lead_count = size;
        // The pawn with the highest code must be in slot 0, since its file, folded onto a to d,
        // selects the subtable: file g gives min(6, 1) = 1.
        std::swap(squares[0], *std::max_element(squares, squares + lead_count,
                                                [](Square a, Square b) { return PawnRankCode[a] < PawnRankCode[b]; }));
        file = std::min<int>(file_of(squares[0]), FileH - file_of(squares[0]));
    }

    // Only win/draw/loss tables with asymmetric material have a subtable for each side to move.
    const CompressedTable& t =
        kind == WinDrawLoss && e->key != e->key2 ? e->subtables[stm][file] : e->subtables[0][file];

    // A distance table holds one side, known only once the file has selected the subtable.
    // Symmetric pawnless material is exempt because the flip above has already made both sides the
    // same case.
    if (kind == DistanceToZero && (t.flags & SideToMoveFlag) != stm && !(e->key == e->key2 && !e->has_pawns)) {
        outcome = ProbeOtherSide;
        return 0;
    }

    for (Bitboard b = pos.pieces() & ~lead_pawns; b;) {
        const Square s = pop_lsb(b);
        squares[size] = Square(s ^ flip_squares);
        pieces[size++] = Piece(pos.piece_on(s) ^ flip_colour);
    }
    if (size != e->piece_count) {
        outcome = ProbeFailed;
        return 0;
    }

    // Put the pieces into the slot order of the table.
    for (int i = lead_count; i < size - 1; ++i)
        for (int j = i + 1; j < size; ++j)
            if (pieces[j] == t.pieces[i]) {
                std::swap(pieces[i], pieces[j]);
                std::swap(squares[i], squares[j]);
                break;
            }

    // All the pieces are mirrored with the first one, so their relation to each other is kept.
    if (file_of(squares[0]) > FileD)
        for (int i = 0; i < size; ++i)
            squares[i] = flip_file(squares[i]);

    std::uint64_t idx;
    if (e->has_pawns) {
        idx = LeadPawnBase[lead_count][squares[0]];
        // These pawns are interchangeable, so they are sorted to give one set of squares one
        // index, whatever order they were found in.
        std::stable_sort(squares + 1, squares + lead_count,
                         [](Square a, Square b) { return PawnRankCode[a] < PawnRankCode[b]; });
        for (int i = 1; i < lead_count; ++i)
            idx += ChooseTable[i][PawnRankCode[squares[i]]];
    } else {
        // Without pawns the ranks can be mirrored too, which brings the first piece into a1-d4.
        if (rank_of(squares[0]) > Rank4)
            for (int i = 0; i < size; ++i)
                squares[i] = flip_rank(squares[i]);

        // Reflect through the a1-h8 diagonal so that the first piece off it lies below it.
        for (int i = 0; i < t.group_length[0]; ++i) {
            const int d = int(rank_of(squares[i])) - int(file_of(squares[i]));
            if (d == 0)
                continue;
            // The shift swaps file and rank: b3 = 17 becomes 10 = c2. Pieces before i lie on the
            // diagonal and would not move, so the loop can start at i.
            if (d > 0)
                for (int j = i; j < size; ++j)
                    squares[j] = Square(((squares[j] << 3) | (squares[j] >> 3)) & 63);
            break;
        }

        if (e->has_unique_pieces) {
            const Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
            // a1 and a2 count the earlier pieces on lower squares; subtracting them closes the
            // gaps, leaving 63 numbers for the second piece and 62 for the third.
            const int a1 = s1 > s0, a2 = (s2 > s0) + (s2 > s1);
            auto on = [](Square s) { return int(file_of(s)) == int(rank_of(s)); };
            // The four cases fill consecutive ranges: 6 * 63 * 62 = 23436 indices, then 4 * 28 *
            // 62 up to 30380, 4 * 7 * 28 up to 31164, and the all-diagonal case. For example a1,
            // b2, c3 gives a1 = 1 and a2 = 2, so idx = 31164.
            if (!on(s0))
                idx = (std::uint64_t(TriangleCode[s0]) * 63 + s1 - a1) * 62 + s2 - a2;
            else if (!on(s1))
                idx = (6 * 63 + std::uint64_t(rank_of(s0)) * 28 + BelowDiagonalCode[s1]) * 62 + s2 - a2;
            else if (!on(s2))
                idx = 30380 + std::uint64_t(rank_of(s0)) * 196 + (rank_of(s1) - a1) * 28 + BelowDiagonalCode[s2];
            else
                idx = 31164 + std::uint64_t(rank_of(s0)) * 42 + (rank_of(s1) - a1) * 6 + rank_of(s2) - a2;
        } else {
            // Here only two pieces lead; a negative code marks a pair that has no index.
            const int code = KingPairCode[TriangleCode[squares[0]]][squares[1]];
            if (code < 0) {
                outcome = ProbeFailed;
                return 0;
            }
            idx = std::uint64_t(code);
        }
    }

    idx *= t.group_index[0];
    // If both sides have pawns, group 1 is the other side's pawns. They cannot stand on the first
    // rank, so their squares are counted from 8.
    const bool pp = e->has_pawns && e->pawn_count[1] > 0;
    int start = t.group_length[0];
    for (int g = 1; t.group_length[g]; ++g) {
        Square* group = squares + start;
        const int len = t.group_length[g];
        std::sort(group, group + len);
        std::uint64_t n = 0;
        for (int i = 0; i < len; ++i) {
            int adjust = 0;
            // Squares taken by earlier groups are skipped: square 20 with earlier pieces on 3 and
            // 30 counts as 19, or 11 for a pawn group.
            for (int j = 0; j < start; ++j)
                adjust += group[i] > squares[j];
            const int rel = int(group[i]) - adjust - (g == 1 && pp ? 8 : 0);
            n += ChooseTable[i + 1][std::max(rel, 0)];
        }
        idx += n * t.group_index[g];
        start += len;
    }

    const int value = decompress_value(t, idx);
    if (value < 0 || (kind == WinDrawLoss && value > 4)) {
        outcome = ProbeFailed;
        return 0;
    }
    // Stored values 0 to 4 map to TbLoss to TbWin.
    if (kind == WinDrawLoss)
        return value - 2;
    const int plies = convert_distance(*e, file, value, wdl);
    if (plies < 0) {
        outcome = ProbeFailed;
        return 0;
    }
    return plies;
}

// The result of the position when captures (and, if asked, pawn moves) are
// searched first; the table is read only when no such move decides it.
WdlResult resolve_captures(Position& pos, ProbeOutcome& outcome, bool with_pawn_moves) {
    // Starting from the worst result means that with nothing searched the table value stands.
    WdlResult best = TbLoss;
    int counted = 0;
    const LegalMoves moves(pos);
    PlyState rec;

    for (const ScoredMove& m : moves) {
        if (!pos.is_capture(m) && (!with_pawn_moves || type_of(pos.moved_piece(m)) != Pawn))
            continue;
        ++counted;
        pos.make_move(m, rec);
        // The reply is searched with captures only, and negated because the side to move changes.
        // The recursion ends since every capture removes a piece.
        const WdlResult value = WdlResult(-resolve_captures(pos, outcome, false));
        pos.unmake_move(m);
        if (outcome == ProbeFailed)
            return TbDraw;
        if (value > best) {
            best = value;
            // Nothing beats a win, so the remaining moves and the table are skipped.
            if (value >= TbWin) {
                outcome = ProbeZeroingBest;
                return value;
            }
        }
    }

    // If every legal move was searched, best is already exact. Mate and stalemate have counted ==
    // 0 and so go to the table.
    const bool no_more_moves = counted > 0 && std::size_t(counted) == moves.size();
    WdlResult value;
    if (no_more_moves)
        value = best;
    else {
        value = WdlResult(encode_position(WinDrawLoss, pos, outcome));
        if (outcome == ProbeFailed)
            return TbDraw;
    }

    if (best >= value) {
        // A winning searched move or a lack of other moves means the best move zeroes the counter,
        // which lets the distance probe skip its table. A searched draw or loss that merely ties
        // does not.
        outcome = best > TbDraw || no_more_moves ? ProbeZeroingBest : ProbeOk;
        return best;
    }
    outcome = ProbeOk;
    return value;
}

bool is_mate(const Position& pos) { return pos.checkers() && LegalMoves(pos).size() == 0; }

}  // namespace

void init(const std::string& paths) { init_tablebases(paths); }

// Distance when the best move itself zeroes the counter. Cursed results get 101 to lie beyond the
// 100 plies of the fifty-move rule.
int zeroing_distance(WdlResult wdl) {
    switch (wdl) {
    case TbWin: return 1;
    case TbCursedWin: return 101;
    case TbBlessedLoss: return -101;
    case TbLoss: return -1;
    default: return 0;
    }
}

WdlResult probe_win_draw_loss(Position& pos, ProbeOutcome& outcome) {
    // Needed before the search, which tests outcome for failure but sets it only at its end.
    outcome = ProbeOk;
    return resolve_captures(pos, outcome, false);
}

int probe_distance_to_zero(Position& pos, ProbeOutcome& outcome) {
    outcome = ProbeOk;
    const WdlResult wdl = resolve_captures(pos, outcome, true);
    if (outcome == ProbeFailed || wdl == TbDraw)
        return 0;
    if (outcome == ProbeZeroingBest)
        return zeroing_distance(wdl);

    const int dtz = encode_position(DistanceToZero, pos, outcome, wdl);
    if (outcome == ProbeFailed)
        return 0;
    // Cursed distances are stored without their first 100 plies: a blessed loss with dtz 5 returns
    // -105.
    if (outcome != ProbeOtherSide)
        return (dtz + 100 * (wdl == TbCursedWin || wdl == TbBlessedLoss)) * sign_of(wdl);

    // The table holds the other side to move: search one ply.
    int best = 0xFFFF;
    PlyState rec;
    for (const ScoredMove& m : LegalMoves(pos)) {
        const bool zeroing = pos.is_capture(m) || type_of(pos.moved_piece(m)) == Pawn;
        pos.make_move(m, rec);
        // After a zeroing move the result alone fixes the distance; otherwise the reply is probed
        // for its own distance.
        int d =
            zeroing ? -zeroing_distance(resolve_captures(pos, outcome, false)) : -probe_distance_to_zero(pos, outcome);
        // A mating move counts as 1. Otherwise the step below would make a quiet mate 2. The test
        // must run before the move is unmade.
        if (d == 1 && is_mate(pos))
            best = 1;
        if (!zeroing)
            d += sign_of(d);
        // Only moves that keep the known result count. The minimum is the quickest win, but for
        // negative values the longest resistance: -30 beats -10.
        if (d < best && sign_of(d) == sign_of(wdl))
            best = d;
        pos.unmake_move(m);
        if (outcome == ProbeFailed)
            return 0;
    }
    // No move qualified, as when the side to move is mated.
    return best == 0xFFFF ? -1 : best;
}

bool rank_root_by_distance(Position& pos, std::vector<RootLine>& lines) {
    // Both are read before any move is made, because they describe the root.
    const int c50 = pos.halfmove_clock();
    const bool rep = pos.repeated_since_reset();
    // With the rule off, any positive rank scores as a full win.
    const int bound = Options["Syzygy50MoveRule"].as_number() != 0 ? 900 : 1;
    PlyState rec;

    for (RootLine& line : lines) {
        const Move m = line.line[0];
        ProbeOutcome outcome = ProbeOk;
        pos.make_move(m, rec);
        int dtz;
        if (pos.halfmove_clock() == 0)
            dtz = zeroing_distance(WdlResult(-probe_win_draw_loss(pos, outcome)));
        else {
            dtz = -probe_distance_to_zero(pos, outcome);
            dtz += sign_of(dtz);
        }
        if (pos.checkers() && dtz == 2 && LegalMoves(pos).size() == 0)
            dtz = 1;
        pos.unmake_move(m);
        if (outcome == ProbeFailed)
            return false;

        // Wins that fit within the counter share rank 1000, so the tables do not prefer one over
        // another. With dtz 20 and c50 90 the rank is 1000 - 110 = 890, below the bound, and the
        // score is only 90 * PawnValueEg / 200.
        const int rank = dtz > 0   ? (dtz + c50 <= 99 && !rep ? 1000 : 1000 - (dtz + c50))
                         : dtz < 0 ? (-2 * dtz + c50 < 100 ? -1000 : -1000 + (-dtz + c50))
                                   : 0;
        line.table_rank = rank;
        line.table_score = rank >= bound   ? TbWinScore
                           : rank > 0      ? (std::max(3, rank - 800) * PawnValueEg) / 200
                           : rank == 0     ? 0
                           : rank > -bound ? (std::min(-3, rank + 800) * PawnValueEg) / 200
                                           : -TbWinScore;
    }
    return true;
}

bool rank_root_by_wdl(Position& pos, std::vector<RootLine>& lines) {
    const bool rule50 = Options["Syzygy50MoveRule"].as_number() != 0;
    PlyState rec;
    for (RootLine& line : lines) {
        ProbeOutcome outcome = ProbeOk;
        pos.make_move(line.line[0], rec);
        int wdl = -probe_win_draw_loss(pos, outcome);
        pos.unmake_move(line.line[0]);
        if (outcome == ProbeFailed)
            return false;
        // The rank is taken before the result is widened below, so with the rule off a cursed win
        // scores as a win but still sorts after a real one.
        line.table_rank = WdlRank[wdl + 2];
        if (!rule50)
            wdl = wdl > 0 ? TbWin : wdl < 0 ? TbLoss : TbDraw;
        line.table_score = WdlScore[wdl + 2];
    }
    return true;
}

void rank_tablebase_root(Position& pos, std::vector<RootLine>& lines) {
    root_in_tables = false;
    // The options are read again on each call, since the previous one may have set the piece limit
    // to 0.
    use_fifty_move_rule = Options["Syzygy50MoveRule"].as_number() != 0;
    probe_min_depth = int(Options["SyzygyProbeDepth"].as_number());
    probe_piece_limit = int(Options["SyzygyProbeLimit"].as_number());
    if (probe_piece_limit > largest_table_size) {
        probe_piece_limit = largest_table_size;
        probe_min_depth = 0;
    }

    bool distance_available = false;
    if (popcount(pos.pieces()) <= probe_piece_limit && !pos.castling_rights()) {
        root_in_tables = rank_root_by_distance(pos, lines);
        distance_available = root_in_tables;
        if (!root_in_tables)
            root_in_tables = rank_root_by_wdl(pos, lines);
    }

    // A failed pass may have ranked some lines before it stopped; the fallback overwrites those
    // ranks, and the else branch clears them.
    if (root_in_tables) {
        std::stable_sort(lines.begin(), lines.end(),
                         [](const RootLine& a, const RootLine& b) { return a.table_rank > b.table_rank; });
        // Every position has two kings, so a limit of 0 excludes them all. The limit is kept when
        // only win/draw/loss ranks show a win, as they do not measure progress.
        if (distance_available || lines[0].table_score <= DrawValue)
            probe_piece_limit = 0;
    } else
        for (RootLine& line : lines)
            line.table_rank = 0;
}

std::string describe_position(const Position& pos) {
    if (popcount(pos.pieces()) > largest_table_size || pos.castling_rights())
        return {};
    // The probes make moves, so they run on a copy. The ply states are declared first to outlive
    // it.
    PlyState rec{}, prior{};
    Position copy;
    copy.set_from_fen(pos.to_fen(), pos.is_chess960(), &rec, pos.owner_thread(), &prior);

    ProbeOutcome wdl_outcome, dtz_outcome;
    const WdlResult wdl = probe_win_draw_loss(copy, wdl_outcome);
    const int dtz = probe_distance_to_zero(copy, dtz_outcome);

    auto outcome_name = [](ProbeOutcome o) -> std::string {
        switch (o) {
        case ProbeFailed: return "Failed";
        case ProbeOk: return "Success";
        case ProbeOtherSide: return "Probed opponent side";
        case ProbeZeroingBest: return "Best move zeroes DTZ";
        default: return "None";
        }
    };
    constexpr const char* WdlNames[5] = {"Loss", "Blessed loss", "Draw", "Cursed win", "Win"};
    std::ostringstream out;
    // A failed probe returns TbDraw and prints as a draw; the outcome in brackets tells the two
    // apart.
    out << "\nTablebases WDL: " << std::setw(4) << (wdl >= TbLoss && wdl <= TbWin ? WdlNames[wdl + 2] : "None") << " ("
        << outcome_name(wdl_outcome) << ")"
        << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << outcome_name(dtz_outcome) << ")";
    return out.str();
}

}  // namespace Varnok::Tablebases
