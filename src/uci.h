#pragma once

// The UCI front end: the command loop that reads every line of input, the
// search limits it hands to the thread group, and the one lock under which
// every line of standard output is written.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "misc.h"
#include "types.h"

namespace Varnok {

struct PlyState;

// The per-ply records behind the loop's position, one per game move plus one for
// the set-up position. A deque never moves its elements when appending, so the
// records' addresses (chained through PlyState::prior) stay valid. "go" moves the
// list into the thread group and leaves the loop's handle empty.
using PlyStateList = std::deque<PlyState>;
using PlyStateListHandle = std::unique_ptr<PlyStateList>;

// What "go" asked for. Every field is zero or empty unless its word was given.
struct SearchLimits {
    std::vector<Move> search_moves;
    std::int64_t time[ColorCount] = {};       // remaining clock in ms
    std::int64_t increment[ColorCount] = {};  // increment per move in ms
    std::int64_t nodes_per_ms = 0;            // set by time management in nodes-as-time mode
    std::int64_t move_time = 0;
    TimePoint start_time = 0;                 // when "go" was read
    int moves_to_go = 0;
    int depth = 0;
    int mate = 0;
    int perft = 0;
    int infinite = 0;
    std::int64_t nodes = 0;

    bool uses_clock() const { return time[White] != 0 || time[Black] != 0; }
};

// Held while writing to standard output, so that lines of different threads
// never interleave: { OutputLock lock; std::cout << ... << std::endl; }
class OutputLock {
public:
    OutputLock();

private:
    std::lock_guard<std::mutex> guard_;
};

// Writes text and a line end (flushed) under the OutputLock. The text may hold
// several lines; they are written as one block.
void sync_println(std::string_view text);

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

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Reads and runs commands until "quit" or the end of standard input; with
// command-line arguments, runs them joined as one command and returns.
void run_command_loop(int argc, char* argv[]);

}  // namespace Varnok
