#pragma once

// A small, strict PGN reader and writer for the analysis tool. The reader
// keeps what the tool needs from each game: the tag pairs, the main line's
// moves as written (with the line each stands on), the comments after them and
// the result. Variations, NAGs, move numbers, ";" comments and "%" escape lines
// are read and skipped. A game ends at its result, or where the next game's
// tags begin when the result is missing; whatever cannot be read ends the game
// with an error, and reading resumes at the next game. A comment still open
// where a line of tags begins ends its game with an error, so that one
// missing "}" does not swallow the games after it.

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "position.h"

namespace Varnok::Analyse {

struct PgnMove {
    std::string san;  // as written, including "+", "#", "!" or "?"
    int line = 0;
    std::string comment;  // the comments that follow the move, joined by one blank
};

struct PgnGame {
    std::vector<std::pair<std::string, std::string>> tags;
    std::string opening_comment;  // comments before the first move
    std::vector<PgnMove> moves;
    std::string result;  // the result token, empty when the game has none
    int first_line = 0;  // the line of the game's first tag or move
    std::string error;   // "line N: ..." when the game could not be read

    // The value of a tag, empty when it is missing.
    std::string tag(const std::string& name) const;
    void set_tag(const std::string& name, const std::string& value);
};

class PgnReader {
public:
    explicit PgnReader(std::istream& in) : in_(in) {}

    // The next game; false at the end of the input.
    bool next(PgnGame& game);

private:
    int get();
    int peek();
    void skip_to_line_end();
    // Whether the next line begins like a tag pair ('[', a name, '"').
    bool tag_line_follows();

    std::istream& in_;
    int line_ = 1;
    bool at_line_start_ = true;
    bool started_ = false;
};

// A game's moves played out from its start position ("FEN" tag when "SetUp"
// is "1", else the standard start). Standard chess only: a game whose
// "Variant" tag names another variant is refused.
struct PlayedGame {
    std::string start_fen;
    std::vector<Move> moves;
    std::string error;  // "line N: ..." for the first move that is not legal
};

PlayedGame play_game(const PgnGame& game);

// A move as the writer prints it: SAN, an optional mark ("?!", "?", "??")
// and an optional comment.
struct WrittenMove {
    std::string san;
    std::string mark;
    std::string comment;
};

// Export form: tags, an empty line, the move text wrapped before 80 columns,
// and an empty line. Move numbers start from the start position's full-move
// number and side to move; a black move after a comment gets its "N..." again.
std::string write_pgn(const std::vector<std::pair<std::string, std::string>>& tags, const std::string& start_fen,
                      const std::string& opening_comment, const std::vector<WrittenMove>& moves,
                      const std::string& result);

}  // namespace Varnok::Analyse
