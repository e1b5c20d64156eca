#pragma once

// Engine workers for the analysis tool. The engine's search state is
// process-wide, so each worker is a child process running the engine's own
// command loop (this program started again with "uci-worker"), talked to over
// pipes in the protocol. The result of a search is read from the engine's own
// "info" and "bestmove" lines, so the tool reports exactly what the engine prints.

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Varnok::Analyse {

// What the last "info" line with a principal variation (or the depth-0 line of
// a position without moves) and the "bestmove" line said.
struct SearchResult {
    std::string best_move;  // coordinate text, "(none)" without legal moves
    std::string score;      // "cp 35" or "mate -3"
    int depth = 0;
    std::uint64_t nodes = 0;
    std::int64_t time_ms = 0;
    std::string pv;  // coordinate moves separated by blanks
};

// Reads one engine line into the result; returns true for "bestmove".
bool read_engine_line(const std::string& line, SearchResult& result);

// Centipawns of a score text, clamped to +-cap; a mate counts as +-cap.
int score_centipawns(const std::string& score, int cap);

class EngineWorker {
public:
    // Starts the child with the given "setoption" name/value pairs applied.
    // A search started while *abandon is set is stopped at once.
    EngineWorker(const std::string& program, const std::vector<std::pair<std::string, std::string>>& options,
                 const std::atomic<bool>* abandon = nullptr);
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    bool alive() const { return alive_; }

    // Waits for the answer to the start-up's "isready"; false if the worker ended.
    // Kept apart from the constructor so that many workers start at once.
    bool wait_ready();

    void send(const std::string& line);

    // Sends the commands (the last one a "go") and reads until "bestmove".
    // False if the worker ended first. The result's fields come from the
    // engine's lines, so a stopped search reports what it had.
    bool search(const std::vector<std::string>& commands, SearchResult& result);

    // Safe from another thread while search() waits: asks the search to end now.
    void stop() { send("stop"); }

private:
    bool read_line(std::string& line);

    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
    std::string buffer_;
    std::atomic<bool> alive_{false};
    const std::atomic<bool>* abandon_;
};

// The child's side: the engine's start-up, command loop and shut-down.
int run_worker(const char* program);

}  // namespace Varnok::Analyse
