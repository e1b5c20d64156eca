/*
 * Turns PGN text into games, replays them on a board and writes games back as text. Calling next()
 * repeatedly yields one game per call until it returns false; a malformed game still returns true,
 * with its problem in the error field and the stream moved on to a later game. The reader keeps
 * main-line moves as plain SAN text, so legality is checked only when play_game() resolves each
 * move against the position reached so far. write_pgn() is separate from both and works from moves
 * that are already formatted.
 */
#include "pgn.h"

#include <cctype>
#include <deque>
#include <sstream>

#include "san.h"

namespace Varnok::Analyse {

namespace {

constexpr std::size_t LineWidth = 79;

// Takes an int so that the result of peek() can be passed directly; EOF gives false, which ends
// the token loops. The period is not included, so "12.Nf3" splits into "12", "." and "Nf3", while
// '/' keeps "1/2-1/2" in one token.
bool is_symbol_char(int c) {
    return std::isalnum(c) || std::string_view("_+#=:-/!?").find(char(c)) != std::string_view::npos;
}

bool is_result(const std::string& token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*";
}

// Turns each run of whitespace, line breaks included, into one space and trims both ends: " a \n b
// " becomes "a b". Leading blanks are dropped because out is still empty when they arrive.
std::string squeeze_blanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = std::isspace(static_cast<unsigned char>(c));
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Inverse of the unescaping in next(): only quotes and backslashes get a backslash in front.
std::string escape_tag(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A comment may not contain "}"; the writer drops any.
std::string safe_comment(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '}')
            out += c;
    return out;
}

}  // namespace

// Returns the first match, or an empty string when the tag is absent, so callers cannot tell a
// missing tag from an empty one.
std::string PgnGame::tag(const std::string& name) const {
    for (const auto& [n, v] : tags)
        if (n == name)
            return v;
    return {};
}

// Changes the first tag of that name in place, which keeps the tag order; a new name goes to the
// end.
void PgnGame::set_tag(const std::string& name, const std::string& value) {
    for (auto& [n, v] : tags)
        if (n == name) {
            v = value;
            return;
        }
    tags.emplace_back(name, value);
}

// Consuming through here keeps line_ and at_line_start_ correct. The count rises when the newline
// itself is taken, so line_ is the line of the next unread character.
int PgnReader::get() {
    const int c = in_.get();
    if (c == '\n')
        ++line_;
    at_line_start_ = c == '\n';
    return c;
}

int PgnReader::peek() { return in_.peek(); }

// Looks ahead for '[', a name, optional blanks and a quote. [Event "x"] matches, while [%clk 0:05]
// does not because '%' cannot be part of a name. It reads in_ directly and seeks back, leaving
// line_ and at_line_start_ untouched.
bool PgnReader::tag_line_follows() {
    if (peek() != '[')
        return false;
    const auto at = in_.tellg();
    if (at < 0)
        return false;  // an input that cannot go back is read as it is
    std::string head;
    for (char c; head.size() < 256 && in_.get(c) && c != '\n';)
        head += c;
    // A last line without a newline leaves the stream in a failed state, and seekg() would not
    // work until that is cleared.
    in_.clear();
    in_.seekg(at);
    std::size_t i = 1;
    while (i < head.size() && is_symbol_char(static_cast<unsigned char>(head[i])))
        ++i;
    if (i == 1)
        return false;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t'))
        ++i;
    return i < head.size() && head[i] == '"';
}

void PgnReader::skip_to_line_end() {
    int c;
    while ((c = get()) != EOF && c != '\n') {}
}

bool PgnReader::next(PgnGame& game) {
    game = PgnGame{};
    if (!started_) {
        started_ = true;
        // Files saved by some editors begin with the UTF-8 byte order mark.
        if (peek() == 0xEF) {
            std::string mark(3, '\0');
            in_.read(mark.data(), 3);
            if (mark != "\xEF\xBB\xBF")
                in_.seekg(0);
        }
    }
    int depth = 0;  // of nested variations
    bool movetext = false;

    // Records the problem and skips the rest of the broken game. The result is true because a game
    // was found, though unreadable; false is kept for the end of input.
    const auto error = [&](int line, const std::string& what) {
        game.error = "line " + std::to_string(line) + ": " + what;
        // Resume at the next tag section that follows move text or an empty line.
        bool seen_text = movetext, previous_empty = false;
        while (peek() != EOF) {
            if (at_line_start_ && peek() == '[' && (seen_text || previous_empty))
                break;
            std::string rest;
            int c;
            while ((c = get()) != EOF && c != '\n')
                rest += char(c);
            const std::string text = squeeze_blanks(rest);
            previous_empty = text.empty();
            seen_text |= !text.empty() && text[0] != '[';
        }
        return true;
    };

    for (;;) {
        int c = peek();
        if (c == EOF) {
            // Trailing blanks or skipped lines do not make a game, but tags without any moves do.
            if (!movetext && game.tags.empty())
                return false;
            if (depth > 0)
                return error(line_, "variation not closed");
            return true;
        }
        if (std::isspace(c)) {
            get();
            continue;
        }
        // Zero means not set yet. Skipped lines ahead of the game do not count as its start.
        if (game.first_line == 0 && c != '%' && c != ';')
            game.first_line = line_;
        // Saved before anything is consumed, so an error in a comment or tag that spans lines
        // names the line where it began.
        const int line = line_;

        if (c == '%' && at_line_start_) {
            skip_to_line_end();
        } else if (c == ';') {
            skip_to_line_end();
        } else if (c == '[') {
            if (movetext)
                return true;  // the next game's tags: this one had no result
            get();
            std::string name, value;
            while (is_symbol_char(peek()))
                name += char(get());
            while (peek() == ' ' || peek() == '\t')
                get();
            if (name.empty() || get() != '"')
                return error(line, "unreadable tag");
            for (;;) {
                c = get();
                // A backslash is dropped only before a quote or another backslash; elsewhere it
                // stays in the value. Taking the escaped quote here keeps it from ending the
                // value.
                if (c == '\\' && (peek() == '"' || peek() == '\\'))
                    c = get();
                else if (c == '"')
                    break;
                if (c == EOF || c == '\n')
                    return error(line, "tag value not closed");
                value += char(c);
            }
            while (peek() == ' ' || peek() == '\t')
                get();
            if (get() != ']')
                return error(line, "tag not closed");
            game.tags.emplace_back(name, value);
        } else if (c == '{') {
            get();
            std::string text;
            movetext = true;
            while ((c = get()) != '}') {
                if (c == EOF)
                    return error(line, "comment not closed");
                text += char(c);
                // A "{" left open would swallow every game up to the next "}".
                if (c == '\n' && tag_line_follows())
                    return error(line, "comment not closed before the tags at line " + std::to_string(line_));
            }
            // Comments inside variations are dropped, as are the variation moves themselves.
            if (depth > 0)
                continue;
            // A comment belongs to the move before it, or to the game when no move has been read.
            // Several in a row are joined with a space.
            std::string& target = game.moves.empty() ? game.opening_comment : game.moves.back().comment;
            const std::string squeezed = squeeze_blanks(text);
            if (!squeezed.empty())
                target += (target.empty() ? "" : " ") + squeezed;
        } else if (c == '(') {
            get();
            if (game.moves.empty() && depth == 0)
                return error(line, "variation before the first move");
            ++depth;
        } else if (c == ')') {
            get();
            if (depth == 0)
                return error(line, "unexpected ')'");
            --depth;
        } else if (c == '$') {
            get();
            if (!std::isdigit(peek()))
                return error(line, "unreadable NAG");
            while (std::isdigit(peek()))
                get();
        } else if (c == '.') {
            get();
        } else if (c == '*' || is_symbol_char(c)) {
            std::string token(1, char(get()));
            if (c != '*')
                while (is_symbol_char(peek()))
                    token += char(get());
            movetext = true;
            // Tested before the digit checks below, since "1-0" and "1/2-1/2" also begin with a
            // digit. Returning here leaves the rest of the input for the next call.
            if (is_result(token)) {
                if (depth > 0)
                    return error(line, "result inside a variation");
                game.result = token;
                return true;
            }
            if (std::isdigit(static_cast<unsigned char>(token[0]))
                && token.find_first_not_of("0123456789") == std::string::npos)
                continue;  // a move number; its periods follow
            // Castling written with zeros, such as "0-0-0", is the one move form allowed to begin
            // with a digit.
            if (std::isdigit(static_cast<unsigned char>(token[0])) && token.rfind("0-0", 0) != 0)
                return error(line, "unreadable move '" + token + "'");
            if (depth == 0)
                game.moves.push_back({token, line, {}});
        } else {
            get();
            return error(line, std::string("unexpected character '") + char(c) + "'");
        }
    }
}

// Stops at the first move that cannot be resolved; the moves before it stay in the result
// alongside the error.
PlayedGame play_game(const PgnGame& game) {
    PlayedGame played;
    const std::string variant = game.tag("Variant");
    if (!variant.empty() && variant != "Standard" && variant != "standard" && variant != "chess") {
        played.error = "line " + std::to_string(game.first_line) + ": variant '" + variant + "' is not supported";
        return played;
    }
    const std::string fen = game.tag("FEN");
    // The FEN tag counts only when SetUp is "1"; otherwise the game starts from the standard
    // position.
    played.start_fen = game.tag("SetUp") == "1" && !fen.empty() ? fen : std::string(StartFen);
    const std::string fen_problem = Position::fen_error(played.start_fen, false);
    if (!fen_problem.empty()) {
        played.error = "line " + std::to_string(game.first_line) + ": invalid FEN tag: " + fen_problem;
        return played;
    }
    // The position is handed references to these records, and a deque keeps existing elements at
    // their addresses as it grows, which a vector would not.
    std::deque<PlyState> records(1);
    Position pos;
    pos.set_from_fen(played.start_fen, false, &records.back(), nullptr);
    for (const PgnMove& pm : game.moves) {
        const SanResult r = parse_san(pos, pm.san);
        if (r.move == NoMove) {
            played.error = "line " + std::to_string(pm.line) + ": " + r.error;
            return played;
        }
        played.moves.push_back(r.move);
        records.emplace_back();
        pos.make_move(r.move, records.back());
    }
    return played;
}

std::string write_pgn(const std::vector<std::pair<std::string, std::string>>& tags, const std::string& start_fen,
                      const std::string& opening_comment, const std::vector<WrittenMove>& moves,
                      const std::string& result) {
    std::string out;
    for (const auto& [name, value] : tags)
        out += "[" + name + " \"" + escape_tag(value) + "\"]\n";
    out += '\n';

    std::string line;
    const auto add = [&](const std::string& token) {
        // The 1 is the joining space: a 75-character line still takes "Nf3" (79) but not "Nf3+"
        // (80). A token longer than the limit gets its own line.
        if (!line.empty() && line.size() + 1 + token.size() > LineWidth) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + token;
    };
    // Comments are split into words so that long lines wrap like move text.
    const auto add_comment = [&](const std::string& text) {
        std::istringstream split(safe_comment(text));
        std::vector<std::string> words;
        for (std::string word; split >> word;)
            words.push_back(word);
        if (words.empty())
            return;
        // The braces are attached to the outer words, so they never stand alone on a line; a
        // single word becomes "{word}".
        words.front().insert(0, 1, '{');
        words.back() += '}';
        for (const std::string& word : words)
            add(word);
    };

    std::istringstream fields(start_fen);
    std::string field;
    std::string colour = "w";
    int move_number = 1;
    // Field 1 is the side to move and field 5 the move number. Missing fields leave White and 1,
    // and max() raises zero or non-numeric text to 1.
    for (int i = 0; fields >> field; ++i) {
        if (i == 1)
            colour = field;
        if (i == 5)
            move_number = std::max(1, std::atoi(field.c_str()));
    }
    bool white = colour != "b";
    // Black's move needs a number only at the start or after a comment: a start at Black's move 12
    // gives "12... e5", then "13. Nf3". Number and move are added as one token, so wrapping cannot
    // part them.
    bool need_number = true;
    if (!opening_comment.empty())
        add_comment(opening_comment);
    for (const WrittenMove& m : moves) {
        if (white)
            add(std::to_string(move_number) + ". " + m.san + m.mark);
        else if (need_number)
            add(std::to_string(move_number) + "... " + m.san + m.mark);
        else
            add(m.san + m.mark);
        need_number = !m.comment.empty();
        if (!m.comment.empty())
            add_comment(m.comment);
        if (!white)
            ++move_number;
        white = !white;
    }
    // An empty result is written as "*", so the move text always has an end marker, and the blank
    // line after it separates games that are joined together.
    add(result.empty() ? "*" : result);
    out += line + "\n\n";
    return out;
}

}  // namespace Varnok::Analyse
