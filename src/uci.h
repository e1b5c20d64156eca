#pragma once

// The UCI front end: the command loop that reads every line of input, the
// search limits it hands to the thread group.

#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "misc.h"
#include "position.h"
#include "search_limits.h"
#include "types.h"

namespace Varnok {

// PlyStateList and PlyStateListHandle (position.h) hold the per-ply records
// behind the loop's position; "go" moves the list into the thread group and
// leaves the loop's handle empty.

// The legal move of the position whose coordinate text (in the position's
// castling notation) is the word, or NoMove. A fifth letter is read in lower case.
Move parse_move_text(const Position& pos, std::string word);

// Whether the word is written like a move in coordinate notation (e2e4, e7e8q,
// or the null move 0000), legal or not.
bool is_move_word(std::string_view word);

// Fills limits and ponder from the words after "go". Numbers are clamped to
// sane ranges (clock values to +-2^40 ms, depths and counts to MaxPly), and a
// number beyond 64 bits saturates; a limit (depth, nodes, movetime, mate,
// perft) is at least 1. A word that is no number gives 0 and ends the parsing.
// "searchmoves" takes the legal ones of the move words after it, up to the
// first word that is no move text; naming only illegal moves searches them all.
// Returns the "info string" lines that answer unknown words, unreadable
// numbers and illegal moves.
std::vector<std::string> parse_go(const Position& pos, std::istream& words, SearchLimits& limits, bool& ponder);

// One command loop: its position and per-ply records, and the dispatcher.
// The engine runs one; the fuzz target and tests may create their own.
class CommandLoop {
public:
    CommandLoop();
    ~CommandLoop();
    CommandLoop(const CommandLoop&) = delete;
    CommandLoop& operator=(const CommandLoop&) = delete;

    // Runs one command line. Returns false if it was "quit".
    bool execute(const std::string& command);

    const Position& position() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Reads and runs commands until "quit" or the end of standard input; with
// command-line arguments, runs them joined as one command and returns.
void run_command_loop(int argc, char* argv[]);

}  // namespace Varnok
