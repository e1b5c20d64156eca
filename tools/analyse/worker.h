#pragma once

// Engine workers for the analysis tool. The engine's search state is
// process-wide, so each worker is a child process running the engine's own
// command loop (this program started again with "uci-worker"), talked to over
// pipes in the protocol. The result of a search is read from the engine's own
// "info" and "bestmove" lines, so the tool reports exactly what the engine prints.
// Unlike datagen's forked shard writers, a worker is a fresh program fed one
// search at a time, so a hung or crashed engine can be killed and replaced.

#include <atomic>
#include <cstdint>
#include <deque>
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

// How long a worker may take before it counts as hung. After silence_ms
// without a line it is asked "isready"; no answer within answer_ms, or no
// "bestmove" within search_ms of the "go" (0: no bound), and it is killed.
struct WorkerTimeouts {
    std::int64_t silence_ms = 20000;
    std::int64_t answer_ms = 10000;
    std::int64_t search_ms = 0;
    std::int64_t start_ms = 120000;  // for the options and the first "readyok"
};

// The bound on a whole search from its limits: the time a search of
// "go depth/nodes/movetime" may take on a slow, loaded machine.
WorkerTimeouts timeouts_for_limits(int depth, std::int64_t nodes, std::int64_t movetime_ms);

// An "info string" answer to "setoption" that says the value was not taken.
bool is_refusal(const std::string& line);

// What one worker takes beyond its hash table, in MB: the engine's tables,
// the network and the stacks (measured: 86 MB resident with a 16 MB hash).
inline constexpr long long WorkerMemoryMb = 70;

// The default number of workers: the cores over the threads per search, and
// no more than fit in the memory (in MB; 0 when unknown). At least 1.
int default_workers(int cores, int threads, int hash_mb, long long memory_mb);

// The warning for workers that need more than the memory, or empty.
std::string memory_warning(std::size_t workers, int hash_mb, long long memory_mb);

// The program ignores SIGPIPE: a write to a worker that ended must not end it.
class EngineWorker {
public:
    // Starts the child with the given "setoption" name/value pairs applied.
    // A search running or started while *abandon is set is stopped, and the
    // worker killed if it does not stop within a few seconds.
    EngineWorker(const std::string& program, const std::vector<std::pair<std::string, std::string>>& options,
                 const WorkerTimeouts& timeouts, const std::atomic<bool>* abandon = nullptr);
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    bool alive() const { return alive_; }

    // Waits for the answer to the start-up's "isready"; false if the worker
    // ended or hung (then failure() says which). Kept apart from the
    // constructor so that many workers start at once; a second call returns at once.
    bool wait_ready();

    // The "info string" lines (and any other text) the engine wrote in answer
    // to the start-up's options, before its "readyok".
    const std::vector<std::string>& startup_messages() const { return startup_messages_; }

    void send(const std::string& line);

    // Sends the commands (the last one a "go") and reads until "bestmove".
    // False if the worker ended or hung first (a hung worker is killed). The
    // result's fields come from the engine's lines, so a stopped search reports what it had.
    bool search(const std::vector<std::string>& commands, SearchResult& result);

    // Safe from another thread while search() waits: asks the search to end now.
    void stop() { send("stop"); }

    // Why the worker is gone ("ended with exit status 1", "gave no answer for
    // 30 s and was stopped"), and its last messages: what it wrote on standard
    // error and its lines other than search reports, oldest first.
    const std::string& failure() const { return failure_; }
    std::vector<std::string> last_messages() const { return {messages_.begin(), messages_.end()}; }

private:
    enum class Read { Line, Ended, Silent };
    Read read_line(std::string& line, std::int64_t wait_ms);
    void read_errors();
    void remember(const std::string& line);
    void end(const std::string& why);
    void kill_hung(const std::string& why);

    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1, errors_ = -1;
    std::string buffer_, error_buffer_;
    std::atomic<bool> alive_{false};
    bool ready_ = false;
    WorkerTimeouts timeouts_;
    const std::atomic<bool>* abandon_;
    std::vector<std::string> startup_messages_;
    std::deque<std::string> messages_;
    std::string failure_;
};

// The child's side: the engine's start-up, command loop and shut-down.
int run_worker(const char* program);

}  // namespace Varnok::Analyse
