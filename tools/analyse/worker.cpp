/*
 * Runs an engine in a child process and turns its text output into search results. The constructor
 * wires three pipes, starts the child and sends the options and "isready"; wait_ready() reads up
 * to "readyok", and search() then sends commands and feeds each line to read_engine_line() until
 * "bestmove". Both get their lines from read_line(), which also drains standard error so that the
 * child does not block on it. When the child ends or hangs, end() or kill_hung() collects the
 * process, clears alive_ and leaves the reason in failure_.
 */
#include "worker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "misc.h"

#include "startup.h"
#include "uci.h"

namespace Varnok::Analyse {

// Each "info" line is parsed into a fresh record that replaces the result only if it qualifies, so
// a rejected line leaves the previous report standing. Unknown words are skipped one by one.
bool read_engine_line(const std::string& line, SearchResult& result) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "bestmove") {
        words >> result.best_move;
        return true;
    }
    if (word != "info")
        return false;

    // Only lines with a score describe a finished line; "currmove" lines and
    // "info string" carry none.
    SearchResult info;
    bool has_score = false, has_pv = false;
    while (words >> word) {
        if (word == "depth")
            words >> info.depth;
        else if (word == "nodes")
            words >> info.nodes;
        else if (word == "time")
            words >> info.time_ms;
        else if (word == "multipv") {
            int index = 1;
            words >> index;
            // Only the best of several lines counts; the others are dropped whole, or the last one
            // printed would win.
            if (index != 1)
                return false;
        } else if (word == "score") {
            std::string kind, value;
            words >> kind >> value;
            info.score = kind + " " + value;
            has_score = true;
        } else if (word == "pv") {
            has_pv = true;
            std::string move;
            // The moves run to the end of the line, so this empties the stream and any field after
            // "pv" would be read as a move.
            while (words >> move)
                info.pv += (info.pv.empty() ? "" : " ") + move;
        } else if (word == "string")
            return false;
    }
    if (has_score && (has_pv || info.depth == 0)) {
        // The whole record is replaced, so the move already held has to be carried over.
        info.best_move = result.best_move;
        result = info;
    }
    return false;
}

// With a cap of 1000, "cp 35" gives 35, "cp 1500" gives 1000 and "mate -3" gives -1000. An empty
// text gives 0.
int score_centipawns(const std::string& score, int cap) {
    std::istringstream words(score);
    std::string kind;
    long long value = 0;
    words >> kind >> value;
    if (kind == "mate")
        return value > 0 ? cap : -cap;  // "mate 0": the side to move is mated
    return int(std::clamp<long long>(value, -cap, cap));
}

WorkerTimeouts timeouts_for_limits(int depth, std::int64_t nodes, std::int64_t movetime_ms) {
    (void)depth;  // a depth has no time bound: only the "isready" check finds a hung worker
    WorkerTimeouts t;
    // Keeps the smallest bound; 0 means none set yet, so the first one is taken as it is. A
    // movetime of 3000 gives 13000 ms, 1000000 nodes give 160000 ms, and both together give 13000.
    const auto bound = [&](std::int64_t ms) { t.search_ms = t.search_ms ? std::min(t.search_ms, ms) : ms; };
    // The search ends at the first limit reached; the bounds allow for a
    // machine many times slower than a desktop (10 000 nodes a second).
    if (movetime_ms)
        bound(movetime_ms + std::max<std::int64_t>(movetime_ms, 10000));
    if (nodes)
        bound(nodes / 10 + 60000);
    return t;
}

bool is_refusal(const std::string& line) {
    if (line.rfind("No such option", 0) == 0)
        return true;
    if (line.rfind("info string ", 0) != 0)
        return false;
    // Drops the 12 characters of "info string " and lowers the rest, so "Unable to" and "ERROR:"
    // match the words below.
    std::string text = line.substr(12);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* word : {"invalid", "unable", "error", "cannot", "could not", "failed", "not found"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

// With 16 cores, 4 threads, a 16 MB hash and 300 MB of memory, the cores allow 4 workers but 300 /
// (70 + 16) allows 3, so the answer is 3. More threads than cores, or too little memory for one
// worker, still gives 1.
int default_workers(int cores, int threads, int hash_mb, long long memory_mb) {
    const int by_cores = std::max(1, cores / std::max(1, threads));
    if (memory_mb <= 0)
        return by_cores;
    return int(std::clamp<long long>(memory_mb / (WorkerMemoryMb + hash_mb), 1, by_cores));
}

std::string memory_warning(std::size_t workers, int hash_mb, long long memory_mb) {
    const long long need = (long long)workers * (WorkerMemoryMb + hash_mb);
    if (memory_mb <= 0 || need <= memory_mb)
        return {};
    return "warning: " + std::to_string(workers) + (workers == 1 ? " worker needs about " : " workers need about ")
           + std::to_string(need) + " MB ("
           + std::to_string(WorkerMemoryMb) + " MB each and its hash), more than the " + std::to_string(memory_mb)
           + " MB of memory available";
}

namespace {

constexpr std::size_t KeptMessages = 8;
// A search asked to stop answers at once; one that does not is hung.
constexpr std::int64_t StopGraceMs = 3000;

// Rounds up, so 1500 ms reads "2 s" and a short time never reads "0 s".
std::string seconds_text(std::int64_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// Decodes what waitpid() stored. A program that could not be executed shows up as "exit status
// 127", the code the child uses after a failed execl().
std::string status_text(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

// Waits up to grace_ms for the child to end, then kills it; its end as text.
std::string reap(pid_t pid, std::int64_t grace_ms) {
    int status = 0;
    const TimePoint deadline = now() + grace_ms;
    for (;;) {
        // waitpid() has no timeout, so the child is polled every 10 ms; an interrupted call just
        // goes round again.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status_text(status);
        if (r < 0 && errno != EINTR)
            return "an unknown status";
        if (now() >= deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL the wait may block: the child is about to end, and it must be
            // collected or it stays a zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return status_text(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

EngineWorker::EngineWorker(const std::string& program, const std::vector<std::pair<std::string, std::string>>& options,
                           const WorkerTimeouts& timeouts, const std::atomic<bool>* abandon)
    : timeouts_(timeouts), abandon_(abandon) {
    // Set first so that each early return below leaves a dead worker with a reason; it is cleared
    // once the child is running.
    failure_ = "could not be started";
    int down[2], up[2], err[2];
    // Close-on-exec keeps these ends out of other workers started later. A copy of a write end
    // held there would hide this child's end of file. The dup2() copies in the child do not carry
    // the flag and survive execl().
    if (pipe2(down, O_CLOEXEC) != 0)
        return;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]), close(down[1]);
        return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(down[0]), close(down[1]), close(up[0]), close(up[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The parent decides when work stops: Ctrl-C reaches the whole group.
        signal(SIGINT, SIG_IGN);
        dup2(down[0], STDIN_FILENO);
        dup2(up[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execl(program.c_str(), program.c_str(), "uci-worker", static_cast<char*>(nullptr));
        // Reached only if execl() failed. _exit() skips the exit handlers and buffered output
        // copied from the parent.
        _exit(127);
    }
    // The parent must give up the child's ends, or its reads would never see end of file when the
    // child dies.
    close(down[0]);
    close(up[1]);
    close(err[1]);
    if (pid_ < 0) {
        close(down[1]), close(up[0]), close(err[0]);
        return;
    }
    to_child_ = down[1];
    from_child_ = up[0];
    errors_ = err[0];
    // read_errors() reads until nothing is left, which on a blocking pipe would stall the caller.
    fcntl(errors_, F_SETFL, fcntl(errors_, F_GETFL) | O_NONBLOCK);
    // Set before the sends, because a failed write clears it again.
    alive_ = true;
    failure_.clear();
    for (const auto& [name, value] : options)
        send("setoption name " + name + " value " + value);
    send("isready");
}

bool EngineWorker::wait_ready() {
    if (ready_)
        return true;
    if (!alive_)
        return false;
    const TimePoint start = now();
    std::string line;
    for (;;) {
        // The time left is counted from one start, so a child that keeps printing does not extend
        // it. At 0, a line already buffered is still returned.
        const Read r = read_line(line, std::max<std::int64_t>(0, timeouts_.start_ms - (now() - start)));
        if (r == Read::Ended) {
            end("ended while starting");
            return false;
        }
        if (r == Read::Silent) {
            kill_hung("gave no \"readyok\" within " + seconds_text(timeouts_.start_ms) + " of its start");
            return false;
        }
        if (line == "readyok")
            return ready_ = true;
        startup_messages_.push_back(line);
        remember(line);
    }
}

EngineWorker::~EngineWorker() {
    if (to_child_ >= 0) {
        send("quit");
        close(to_child_);
    }
    // Closed before the wait below, so a child stuck writing to a full pipe gets an error instead
    // of blocking on.
    if (from_child_ >= 0)
        close(from_child_);
    if (errors_ >= 0)
        close(errors_);
    // A worker that does not leave on "quit" and the end of its input is hung.
    if (pid_ > 0)
        reap(pid_, 5000);
}

// Writes until the whole line is out, as a pipe may take only part of it. A failure just clears
// alive_; the reader later meets the end of the output and collects the status. stop() calls this
// from another thread, which is why alive_ is atomic.
void EngineWorker::send(const std::string& line) {
    if (to_child_ < 0)
        return;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            alive_ = false;
            return;
        }
        done += std::size_t(n);
    }
}

void EngineWorker::remember(const std::string& line) {
    // Search reports would push out what matters: the engine's own words.
    if (line.rfind("info ", 0) == 0 && line.rfind("info string ", 0) != 0)
        return;
    messages_.push_back(line);
    if (messages_.size() > KeptMessages)
        messages_.pop_front();
}

void EngineWorker::read_errors() {
    for (;;) {
        if (errors_ < 0)
            return;
        char chunk[4096];
        const ssize_t n = read(errors_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // EAGAIN only means nothing more for now. Otherwise the pipe is finished, and a last
            // line without a newline is still kept.
            if (n == 0 || errno != EAGAIN) {
                close(errors_);
                errors_ = -1;
                if (!error_buffer_.empty())
                    remember(error_buffer_), error_buffer_.clear();
            }
            return;
        }
        error_buffer_.append(chunk, std::size_t(n));
        for (std::size_t end; (end = error_buffer_.find('\n')) != std::string::npos;) {
            remember(error_buffer_.substr(0, end));
            error_buffer_.erase(0, end + 1);
        }
    }
}

// Serves buffered lines before it polls, so full lines received before the child ended are handed
// out ahead of Ended.
EngineWorker::Read EngineWorker::read_line(std::string& line, std::int64_t wait_ms) {
    const TimePoint deadline = now() + wait_ms;
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return Read::Line;
        }
        // poll() ignores a negative descriptor, so a closed errors_ drops out instead of reporting
        // a hang-up on each round.
        pollfd fds[2] = {{from_child_, POLLIN, 0}, {errors_, POLLIN, 0}};
        const std::int64_t left = std::max<std::int64_t>(0, deadline - now());
        const int ready = poll(fds, 2, int(std::min<std::int64_t>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Read::Ended;
        if (ready == 0)
            return Read::Silent;
        if (fds[1].revents)
            read_errors();
        // Only standard error had something. The deadline is fixed, so such output does not
        // lengthen the wait.
        if (!fds[0].revents)
            continue;
        char chunk[4096];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Read::Ended;
        buffer_.append(chunk, std::size_t(n));
    }
}

void EngineWorker::end(const std::string& why) {
    alive_ = false;
    if (pid_ > 0) {
        // The output has closed, so the child is probably exiting; the grace period lets its own
        // status be seen, as in "ended during the search (exit status 1)".
        const std::string status = reap(pid_, 2000);
        pid_ = -1;
        failure_ = why + " (" + status + ")";
    } else
        failure_ = why;
    read_errors();  // what it wrote on standard error before it ended
}

void EngineWorker::kill_hung(const std::string& why) {
    alive_ = false;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // The status is dropped, since it would normally only show the SIGKILL sent here.
        reap(pid_, 2000);
        pid_ = -1;
    }
    read_errors();
    failure_ = why + "; it was stopped";
}

bool EngineWorker::search(const std::vector<std::string>& commands, SearchResult& result) {
    result = SearchResult{};
    for (const std::string& c : commands)
        send(c);
    const TimePoint start = now();
    // quiet_since restarts with each line and with the "isready" probe; stopped_at stays 0 until
    // "stop" is sent.
    TimePoint quiet_since = start, stopped_at = 0;
    bool asked = false;  // "isready" sent after a silence
    std::string line;
    for (;;) {
        // Pairs with the abandoning thread, which sets the flag before it sends "stop".
        if (abandon_ && *abandon_ && !stopped_at) {
            stop();
            stopped_at = now();
        }
        const TimePoint t = now();
        // With the defaults, a mute worker is probed after 20 s and killed 10 s later. The wait is
        // then cut to the nearest bound, so Silent may come before this one is used up.
        std::int64_t wait = (asked ? timeouts_.answer_ms : timeouts_.silence_ms) - (t - quiet_since);
        if (timeouts_.search_ms)
            wait = std::min(wait, timeouts_.search_ms - (t - start));
        if (stopped_at)
            wait = StopGraceMs - (t - stopped_at);  // the only bound left
        else if (abandon_)
            wait = std::min<std::int64_t>(wait, 100);  // to see the flag soon
        const Read r = read_line(line, std::max<std::int64_t>(0, wait));
        if (r == Read::Line) {
            remember(line);
            if (read_engine_line(line, result))
                return true;
            // Any line proves life, "readyok" included, and so withdraws the probe.
            quiet_since = now();
            asked = false;
            continue;
        }
        if (r == Read::Ended) {
            end("ended during the search");
            return false;
        }
        const TimePoint quiet = now();
        if (stopped_at) {
            if (quiet - stopped_at < StopGraceMs)
                continue;
            kill_hung("gave no bestmove within " + seconds_text(StopGraceMs) + " of \"stop\"");
            return false;
        }
        if (timeouts_.search_ms && quiet - start >= timeouts_.search_ms) {
            kill_hung("gave no bestmove within " + seconds_text(timeouts_.search_ms) + " of the go");
            return false;
        }
        // The wait ended early, for instance after the 100 ms slice used to watch the flag, so
        // nothing is overdue yet.
        if (quiet - quiet_since < (asked ? timeouts_.answer_ms : timeouts_.silence_ms))
            continue;
        if (asked) {
            kill_hung("was silent for " + seconds_text(timeouts_.silence_ms) + " and gave no \"readyok\" within "
                      + seconds_text(timeouts_.answer_ms));
            return false;
        }
        // A long search may be silent for a while; a live command loop still answers.
        send("isready");
        asked = true;
        quiet_since = quiet;
    }
}

int run_worker(const char* program) {
    // The engine must be set up before the loop and released after it. The loop gets the program
    // name alone, without the "uci-worker" word.
    initialise_engine(program);
    char* args[] = {const_cast<char*>(program), nullptr};
    run_command_loop(1, args);
    release_engine();
    return 0;
}

}  // namespace Varnok::Analyse
