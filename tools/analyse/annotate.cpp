/*
 * Turns a played game and the engine's searches of its positions into an annotated PGN text.
 * move_losses compares the searches before and after a move, and loss_mark grades the result.
 * annotate_game replays the moves on a Position, collects marks, comments and totals per side, and
 * hands them to write_pgn. Searches belong to positions, so a game of n moves needs n + 1 of them;
 * with fewer, the later moves are written without mark or comment.
 */
#include "annotate.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>

#include "output.h"
#include "records.h"
#include "san.h"

namespace Varnok::Analyse {

namespace {

// "+0.35", "-1.20", "#3" or "#-3", from White's side.
std::string white_score_text(const std::string& score, Color side_to_move) {
    std::istringstream words(score);
    std::string kind;
    long long value = 0;
    words >> kind >> value;
    // The score is from the side to move, so it is negated when Black is to move: "cp 35" becomes
    // "-0.35".
    if (side_to_move == Black)
        value = -value;
    char text[32];
    if (kind == "mate") {
        std::snprintf(text, sizeof text, "#%lld", value);
        return text;
    }
    // The sign is printed apart from the digits because integer division would lose it: -5 / 100
    // is 0, yet "-0.05" is wanted.
    std::snprintf(text, sizeof text, "%s%lld.%02lld",
                  value < 0   ? "-"
                  : value > 0 ? "+"
                              : "",
                  std::llabs(value) / 100, std::llabs(value) % 100);
    return text;
}

// "+0.35/12 Nf3 d5 c4" for the position; empty for a position without moves.
std::string search_text(const Position& pos, const SearchResult& r) {
    if (r.depth == 0 && r.pv.empty())
        return {};
    std::string text = white_score_text(r.score, pos.side_to_move());
    text += '/';
    text += std::to_string(r.depth);
    const std::string line = line_to_san(pos, r.pv);
    if (!line.empty()) {
        text += ' ';
        text += line;
    }
    return text;
}

}  // namespace

std::vector<int> move_losses(const PlayedGame& played, const std::vector<SearchResult>& searches, int score_cap) {
    std::vector<int> losses;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i < played.moves.size() && i + 1 < searches.size(); ++i) {
        const SearchResult& before = searches[i];
        const SearchResult& after = searches[i + 1];
        // The engine's own choice costs nothing, even if the next search judges the position
        // differently.
        if (before.best_move == format_move(played.moves[i], false)) {
            losses.push_back(0);
            continue;
        }
        const int best = score_centipawns(before.score, score_cap);
        // The later score is the opponent's, hence the minus. With "cp 40" before and "cp 60"
        // after, the move is worth -60 and loses 100.
        const int played_value = -score_centipawns(after.score, score_cap);
        losses.push_back(std::max(0, best - played_value));
    }
    return losses;
}

std::string loss_mark(int loss, const AnnotateSettings& settings) {
    return loss >= settings.blunder ? "??" : loss >= settings.mistake ? "?" : loss >= settings.inaccuracy ? "?!" : "";
}

std::string annotate_game(const PgnGame& game, const PlayedGame& played, const std::vector<SearchResult>& searches,
                          const AnnotateSettings& settings, int item) {
    const std::vector<int> losses = move_losses(played, searches, settings.score_cap);

    // A deque, because emplace_back leaves its earlier elements where they are; the position was
    // given references to them.
    std::deque<PlyState> records(1);
    Position pos;
    pos.set_from_fen(played.start_fen, false, &records.back(), nullptr);

    struct Side {
        long long loss = 0;
        int moves = 0;
        int marks[3] = {};  // ?!, ?, ??
    } sides[ColorCount];

    std::vector<WrittenMove> written;
    for (std::size_t i = 0; i < played.moves.size(); ++i) {
        const Move m = played.moves[i];
        const Color us = pos.side_to_move();
        WrittenMove w;
        // The SAN and the copy must be taken before make_move: both belong to the position in
        // which the move is chosen.
        w.san = format_san(pos, m);
        const Position before = pos;
        records.emplace_back();
        pos.make_move(m, records.back());
        if (i >= losses.size()) {
            written.push_back(w);
            continue;
        }
        w.mark = loss_mark(losses[i], settings);
        sides[us].loss += losses[i];
        sides[us].moves += 1;
        if (!w.mark.empty())
            ++sides[us].marks[w.mark == "?!" ? 0 : w.mark == "?" ? 1 : 2];

        w.comment = search_text(pos, searches[i + 1]);
        // A final position has no line to show; the score "cp 0" tells stalemate from mate, which
        // gets no comment.
        if (w.comment.empty() && searches[i + 1].score == "cp 0")
            w.comment = "stalemate";
        if (!w.mark.empty())
            w.comment += (w.comment.empty() ? "" : "; ") + std::string("best ") + search_text(before, searches[i]);
        written.push_back(w);
    }

    std::string summary = settings.annotator;
    for (Color c : {White, Black}) {
        // The average is an integer division: losses of 50 and 25 give 37. A side without graded
        // moves shows 0.
        const Side& s = sides[c];
        summary += std::string(c == White ? ": " : "; ") + (c == White ? "White" : "Black") + " average loss "
                   + std::to_string(s.moves ? s.loss / s.moves : 0) + " cp (" + std::to_string(s.marks[0]) + " ?!, "
                   + std::to_string(s.marks[1]) + " ?, " + std::to_string(s.marks[2]) + " ?\?)";
    }

    PgnGame tagged = game;
    tagged.set_tag("Annotator", settings.annotator);
    tagged.set_tag(ItemTag, std::to_string(item));
    if (!settings.settings.empty())
        tagged.set_tag(SettingsTag, settings.settings);
    // The game's own result comes first, then its "Result" tag, then "*", which is PGN for an
    // unknown result.
    std::string result = game.result.empty() ? game.tag("Result") : game.result;
    return write_pgn(tagged.tags, played.start_fen, summary, written, result.empty() ? "*" : result);
}

}  // namespace Varnok::Analyse
