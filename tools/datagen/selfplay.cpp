/*
 * Turns a list of opening positions and a seed into one labelled game record. Openings are loaded
 * once, a per-game seed is derived, and the game loop then alternates rule checks, a search,
 * recording, adjudication and the move itself. Two boards are kept: the game's own, used for rules
 * and packing, and a fresh one rebuilt for each search. Scores come from the side to move and are
 * flipped to White's view for adjudication, then results are flipped back when the records are
 * labelled.
 */
#include "selfplay.h"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "search_limits.h"
#include "thread.h"

namespace Varnok::DataGen {

namespace {

// Adding a constant, xor with a right shift and multiplying by an odd number are each reversible
// on 64 bits, so different inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A checkerboard mask. The bishop test tries both it and its complement, so only the split into
// two colours matters.
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

// One game in progress: the board with its own records, and the moves from
// the start, which each search replays so that it sees every repetition.
struct Game {
    std::string start_fen;
    // The position is handed addresses of these elements. A deque keeps them valid as it grows at
    // the end; a vector could move them.
    std::deque<PlyState> records;
    PlyState prior{};
    Position pos;
    std::vector<Move> moves;

    explicit Game(const std::string& fen) : start_fen(fen) {
        records.emplace_back();
        pos.set_from_fen(fen, false, &records.back(), nullptr, &prior);
    }

    void play(Move m) {
        // The new record must exist before the move is made, because make_move is given a
        // reference to it.
        records.emplace_back();
        pos.make_move(m, records.back());
        moves.push_back(m);
    }
};

struct SearchResult {
    Move move;
    Value score;
};

SearchResult search(const Game& game, std::int64_t nodes) {
    auto states = std::make_unique<PlyStateList>();
    states->emplace_back();
    Position pos;
    pos.set_from_fen(game.start_fen, false, &states->back(), thread_group.main(), &states->setup_prior);
    for (Move m : game.moves) {
        states->emplace_back();
        pos.make_move(m, states->back());
    }
    SearchLimits limits;
    limits.nodes = nodes;
    limits.start_time = now();
    thread_group.start_search(pos, states, limits, false);
    // The root lines are read only after the search has finished; reading them earlier could give
    // an unfinished result.
    thread_group.main()->wait_until_idle();
    const RootLine& best = thread_group.main()->root_lines.front();
    return {best.line[0], best.score};
}

// The reason the game is over at this position, or empty.
std::string rule_ending(const Position& pos, int& white_result) {
    // Cleared first, so every ending except checkmate, and a game that goes on, reports 0.
    white_result = 0;
    if (LegalMoves(pos).size() == 0) {
        if (!pos.checkers())
            return "stalemate";
        // The side to move is the one mated. Mate is tested before the move counter, so a mate on
        // the hundredth halfmove still wins.
        white_result = pos.side_to_move() == White ? -1 : 1;
        return "checkmate";
    }
    if (pos.halfmove_clock() >= 100)
        return "fifty moves";
    if (pos.state()->repetition_distance < 0)
        return "repetition";
    if (insufficient_material(pos))
        return "insufficient material";
    return {};
}

}  // namespace

// Expects one call per ply, since a single score outside a band resets that streak. With the
// defaults, 1000, 1300, 1100, 1000 returns 1 on the fourth call, while 999 in third place starts
// the count again.
std::optional<int> Adjudicator::observe(Value white_score, int game_ply) {
    white_streak = white_score >= settings.win_score ? white_streak + 1 : 0;
    black_streak = white_score <= -settings.win_score ? black_streak + 1 : 0;
    // Plies before draw_min_ply hold the streak at zero: with 80 and 16, the earliest draw comes
    // at game ply 95.
    quiet_streak =
        game_ply >= settings.draw_min_ply && std::abs(white_score) <= settings.draw_score ? quiet_streak + 1 : 0;
    if (white_streak >= settings.win_plies)
        return 1;
    if (black_streak >= settings.win_plies)
        return -1;
    if (quiet_streak >= settings.draw_plies)
        return 0;
    return std::nullopt;
}

bool insufficient_material(const Position& pos) {
    if (pos.pieces(Pawn, Rook) | pos.pieces(Queen))
        return false;
    const Bitboard minors = pos.pieces(Knight, Bishop);
    if (popcount(minors) <= 1)
        return true;
    // Two or more minors are left here. Any knight among them makes the sets differ and the answer
    // false.
    const Bitboard bishops = pos.pieces(Bishop);
    return minors == bishops && ((bishops & DarkSquares) == 0 || (bishops & ~DarkSquares) == 0);
}

std::vector<std::string> load_openings(const std::string& path, int* skipped) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read openings file " + path);
    std::vector<std::string> openings;
    int bad = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string board, side, castling, en_passant, halfmove, fullmove;
        // Blank lines and # lines are not counted as skipped.
        if (!(words >> board) || board[0] == '#')
            continue;
        words >> side >> castling >> en_passant >> halfmove >> fullmove;
        auto is_number = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
        // In an EPD line the fifth word may be an operation such as "bm". If either counter is not
        // a number, both are replaced, giving "0 1".
        if (!is_number(halfmove) || !is_number(fullmove)) {
            halfmove.assign(1, '0');
            fullmove.assign(1, '1');
        }
        std::string fen = board;
        for (const std::string* field : {&side, &castling, &en_passant, &halfmove, &fullmove})
            fen.append(1, ' ').append(*field);
        if (Position::fen_error(fen, false).empty())
            openings.push_back(fen);
        else
            ++bad;
    }
    // Stored before the throw below, so the caller has the count even when no line was usable.
    if (skipped)
        *skipped = bad;
    if (openings.empty())
        throw std::runtime_error("no usable position in openings file " + path);
    return openings;
}

std::uint64_t game_seed(std::uint64_t seed, std::uint64_t shard, std::uint64_t game_index) {
    const std::uint64_t h = mix(mix(mix(seed) ^ shard) ^ game_index);
    return h ? h : 1;  // the generator's state must not be zero
}

GameRecord play_game(const std::vector<std::string>& openings, const SelfPlaySettings& settings,
                     std::uint64_t game_seed_value) {
    // One generator serves all attempts, so a redraw continues the stream and the whole game still
    // follows from the seed.
    XorShiftRng rng(game_seed_value);
    GameRecord record;
    for (int attempt = 0; attempt < settings.start_attempts; ++attempt) {
        // The list must not be empty, or this divides by zero.
        Game game(openings[rng.next() % openings.size()]);
        // With 2 and 6 the span is 5, giving 2 to 6 plies. A maximum below the minimum gives a
        // span of 1, so exactly the minimum.
        const int span = std::max(0, settings.random_plies_max - settings.random_plies_min) + 1;
        const int random_plies = settings.random_plies_min + int(rng.next() % std::uint64_t(span));
        bool playable = true;
        for (int i = 0; i < random_plies && playable; ++i) {
            const LegalMoves legal(game.pos);
            playable = legal.size() > 0;
            if (playable)
                game.play(legal.begin()[rng.next() % legal.size()].move);
        }
        int white_result = 0;
        if (!playable || !rule_ending(game.pos, white_result).empty())
            continue;

        clear_for_new_game();
        // This result also serves as ply 0 of the loop below, which searches again only from ply
        // 1.
        SearchResult result = search(game, settings.nodes);
        if (std::abs(result.score) > settings.max_start_imbalance)
            continue;

        Adjudicator adjudicator(settings);
        std::vector<Color> record_sides;
        for (int ply = 0;; ++ply) {
            if (ply > 0) {
                record.end_reason = rule_ending(game.pos, white_result);
                if (!record.end_reason.empty())
                    break;
                // Counts plies after the random ones. The rule check just above left white_result
                // at 0, so this ends as a draw.
                if (ply >= settings.max_game_plies) {
                    record.end_reason = "length";
                    break;
                }
                result = search(game, settings.nodes);
            }
            const Position& pos = game.pos;
            if (result.move == NoMove) {  // cannot happen with legal moves; end safely anyway
                record.end_reason = "no move";
                break;
            }
            ++record.plies;
            // Keeps quiet positions only: no check, no capture or promotion as best move, and no
            // score in the proven-win range.
            if (pos.game_ply() >= settings.min_record_ply && !pos.checkers()
                && !pos.is_capture_or_promotion(result.move) && std::abs(result.score) < TbWinInMaxPly) {
                // The result is unknown until the game ends, so 0 is stored and the side to move
                // is remembered at the same index.
                record.positions.push_back(Training::pack(pos, result.score, 0));
                record_sides.push_back(pos.side_to_move());
            }
            const Value white_score = pos.side_to_move() == White ? result.score : -result.score;
            if (const auto verdict = adjudicator.observe(white_score, pos.game_ply())) {
                white_result = *verdict;
                record.end_reason = *verdict ? "adjudicated win" : "adjudicated draw";
                break;
            }
            game.play(result.move);
        }
        record.white_result = white_result;
        // Labels are from the side to move: after a White win, a position with Black to move gets
        // -1.
        for (std::size_t i = 0; i < record.positions.size(); ++i)
            record.positions[i].result = std::int8_t(record_sides[i] == White ? white_result : -white_result);
        return record;
    }
    // Rejected attempts leave the record untouched, so it has no positions and a result of 0; only
    // the reason tells it from a draw.
    record.end_reason = "no balanced start";
    return record;
}

}  // namespace Varnok::DataGen
