/*
 * Builds random positions from a table's material and tests their probed results with a one-ply
 * search: each legal move is played, the child is probed, its value is turned to the mover's view,
 * and the best one is compared with what the position itself reports. Disagreements come back as
 * text; a text starting with "skip:" means that a table the probes may need is not registered.
 */
#include "support/tb_positions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "syzygy/tbprobe.h"
#include "syzygy/tbtables.h"

namespace Varnok::Test {

using namespace Tablebases;

std::string syzygy_candidate_dir() {
    // A variable that is set wins even if its directory holds no table; the compiled-in path
    // serves only when neither variable is set.
    if (const char* env = std::getenv("VARNOK_SYZYGY_PATH"))
        return env;
    if (const char* shared = std::getenv("VARNOK_SHARED_DIR"))
        return std::string(shared) + "/syzygy";
    return std::string(VARNOK_SHARED_DIR) + "/syzygy";
}

std::string syzygy_dir() {
    const std::string dir = syzygy_candidate_dir();
    return table_codes(dir).empty() ? std::string() : dir;
}

std::vector<std::string> table_codes(const std::string& dir) {
    std::vector<std::string> codes;
    std::error_code ec;
    // A directory that cannot be opened gives an empty iteration instead of an exception, which
    // syzygy_dir turns into an empty path.
    for (const auto& file : std::filesystem::directory_iterator(dir, ec))
        if (file.path().extension() == ".rtbw")
            codes.push_back(file.path().stem().string());
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::string random_table_fen(const std::string& code, bool swap, bool black_to_move, std::mt19937_64& rng) {
    const std::size_t v = code.find('v');
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char board[64];
        std::fill(std::begin(board), std::end(board), '.');
        bool placed = true;
        for (std::size_t i = 0; i < code.size() && placed; ++i) {
            if (i == v)
                continue;
            // For "KRvK" v is 2: without swap the first K and the R are white, with swap they are
            // black and the last K is white.
            const bool white = (i < v) != swap;
            const char letter = white ? code[i] : char(code[i] - 'A' + 'a');
            placed = false;
            for (int tries = 0; tries < 100 && !placed; ++tries) {
                const int s = int(rng() % 64);
                // Squares 8 to 55 are the second to seventh ranks, the only ones a pawn can stand
                // on.
                const bool pawn_rank = s >= 8 && s < 56;
                if (board[s] == '.' && (code[i] != 'P' || pawn_rank)) {
                    board[s] = letter;
                    placed = true;
                }
            }
        }
        if (!placed)
            continue;

        std::string fen;
        // A FEN lists the ranks from the eighth down; a rank with only a white king on the e-file
        // becomes "4K3".
        for (int r = 7; r >= 0; --r) {
            int empty = 0;
            for (int f = 0; f < 8; ++f) {
                const char c = board[8 * r + f];
                if (c == '.') {
                    ++empty;
                    continue;
                }
                if (empty)
                    fen += char('0' + empty);
                empty = 0;
                fen += c;
            }
            if (empty)
                fen += char('0' + empty);
            if (r)
                fen += '/';
        }
        fen += black_to_move ? " b - - 0 1" : " w - - 0 1";

        PlyState rec{}, prior{};
        Position pos;
        pos.set_from_fen(fen, false, &rec, nullptr, &prior);
        // The side that has just moved cannot have left its king attacked; such a placement is
        // dropped and the next attempt starts from an empty board.
        const Color them = ~pos.side_to_move();
        if (!(pos.attackers_of(pos.king_square(them)) & pos.pieces(pos.side_to_move())))
            return fen;
    }
    return {};
}

namespace {

constexpr int sign_of(int v) { return (v > 0) - (v < 0); }

// Whether the distance table of the position stores wins and losses in plies.
bool distances_in_plies(const Position& pos) {
    TablebaseEntry* e = registry_find(DistanceToZero, pos.material_key());
    if (!e || !e->base_address)
        return false;
    for (int f = 0; f < (e->has_pawns ? 4 : 1); ++f) {
        const std::uint8_t flags = e->subtables[0][f].flags;
        // A subtable holding a single value passes whatever its ply flags say.
        if (!(flags & SingleValueFlag) && (!(flags & WinPliesFlag) || !(flags & LossPliesFlag)))
            return false;
    }
    return true;
}

// Whether the probes of the position may need a table that is not registered:
// one of its material, or of a position a move or two away (promotions).
bool needs_missing_table(Position& pos, int depth) {
    if (popcount(pos.pieces()) > 2 && !registry_find(WinDrawLoss, pos.material_key()))
        return true;
    if (depth == 0)
        return false;
    PlyState rec;
    for (const ScoredMove& m : LegalMoves(pos)) {
        pos.make_move(m, rec);
        const bool missing = needs_missing_table(pos, depth - 1);
        // The move is taken back before any return, so the caller gets its position unchanged.
        pos.unmake_move(m);
        if (missing)
            return true;
    }
    return false;
}

}  // namespace

std::string check_against_children(const std::string& fen) {
    PlyState rec{}, prior{}, child{};
    Position pos;
    pos.set_from_fen(fen, false, &rec, nullptr, &prior);
    std::ostringstream fault;

    ProbeOutcome wdl_outcome, dtz_outcome;
    const WdlResult wdl = probe_win_draw_loss(pos, wdl_outcome);
    const int dtz = probe_distance_to_zero(pos, dtz_outcome);
    if (wdl_outcome == ProbeFailed || dtz_outcome == ProbeFailed)
        return needs_missing_table(pos, 2) ? "skip: a table is missing" : "probe failed";
    if (sign_of(dtz) != sign_of(wdl))
        fault << "dtz " << dtz << " disagrees with wdl " << wdl << "; ";

    const LegalMoves moves(pos);
    if (moves.size() == 0) {
        // Without a legal move the rules give the result: checkmate is a loss and stalemate a
        // draw.
        const WdlResult expected = pos.checkers() ? TbLoss : TbDraw;
        if (wdl != expected)
            fault << "no legal move, wdl " << wdl << " expected " << expected;
        return fault.str();
    }

    // The best result and, among the moves that reach it, the shortest
    // distance, both seen from the position itself.
    int best = TbLoss - 1, best_distance = 0;
    bool near_boundary = false;
    for (const ScoredMove& m : moves) {
        const bool zeroing = pos.is_capture(m) || type_of(pos.moved_piece(m)) == Pawn;
        pos.make_move(m, child);
        ProbeOutcome o;
        int value, distance;
        if (zeroing) {
            value = -probe_win_draw_loss(pos, o);
            distance = zeroing_distance(WdlResult(value));
        } else {
            const int d = probe_distance_to_zero(pos, o);
            // The child's distance is the opponent's, so the sign flips and one ply is added: -5
            // becomes 6, and 5 becomes -6.
            distance = d == 0 ? 0 : -(d + sign_of(d));
            if (pos.checkers() && LegalMoves(pos).size() == 0)
                distance = 1;  // a mate ends the game at once
            // A child at -99 gives 100, still a win; one at -100 gives 101, a win that the
            // fifty-move rule turns into a draw.
            value = distance > 0   ? (distance <= 100 ? TbWin : TbCursedWin)
                    : distance < 0 ? (-distance <= 100 ? TbLoss : TbBlessedLoss)
                                   : TbDraw;
            // Child distances of 98 to 102 plies, for either side, count as near.
            near_boundary |= d != 0 && std::abs(std::abs(d) - 100) <= 2;
        }
        if (o == ProbeFailed) {
            // The child is examined before the move is unmade, since it was the child's probe that
            // failed.
            const bool missing = needs_missing_table(pos, 2);
            pos.unmake_move(m);
            return missing ? "skip: a table is missing" : "child probe failed after " + std::to_string(int(m.move));
        }
        pos.unmake_move(m);
        // Distance breaks ties only between wins; for a draw or a loss best_distance is not used
        // below.
        if (value > best || (value == best && value > 0 && distance < best_distance)) {
            best = value;
            best_distance = distance;
        }
    }

    // Distances stored in moves may answer one ply high, which can move a
    // result across the fifty-move boundary.
    const bool exact = distances_in_plies(pos);
    if (sign_of(best) != sign_of(wdl) || (best != wdl && (exact || !near_boundary)))
        fault << "wdl " << wdl << " but best child result " << best << "; ";
    if (wdl > 0 && best == wdl) {
        // Unless the table is exact and the win a full one, one ply of difference passes: a dtz of
        // 7 against a best distance of 8 is accepted.
        const int slack = exact && wdl == TbWin ? 0 : 1;
        if (std::abs(dtz - best_distance) > slack)
            fault << "dtz " << dtz << " but best child distance " << best_distance << "; ";
    }
    return fault.str();
}

}  // namespace Varnok::Test
