#include "worker.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "startup.h"
#include "uci.h"

namespace Varnok::Analyse {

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
            while (words >> move)
                info.pv += (info.pv.empty() ? "" : " ") + move;
        } else if (word == "string")
            return false;
    }
    if (has_score && (has_pv || info.depth == 0)) {
        info.best_move = result.best_move;
        result = info;
    }
    return false;
}

int score_centipawns(const std::string& score, int cap) {
    std::istringstream words(score);
    std::string kind;
    long long value = 0;
    words >> kind >> value;
    if (kind == "mate")
        return value > 0 ? cap : -cap;  // "mate 0": the side to move is mated
    return int(std::clamp<long long>(value, -cap, cap));
}

EngineWorker::EngineWorker(const std::string& program, const std::vector<std::pair<std::string, std::string>>& options,
                           const std::atomic<bool>* abandon)
    : abandon_(abandon) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0)
        return;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]), close(down[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The parent decides when work stops: Ctrl-C reaches the whole group.
        signal(SIGINT, SIG_IGN);
        dup2(down[0], STDIN_FILENO);
        dup2(up[1], STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "uci-worker", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    if (pid_ < 0) {
        close(down[1]), close(up[0]);
        return;
    }
    to_child_ = down[1];
    from_child_ = up[0];
    alive_ = true;
    for (const auto& [name, value] : options)
        send("setoption name " + name + " value " + value);
    send("isready");
}

bool EngineWorker::wait_ready() {
    std::string line;
    while (alive_ && read_line(line))
        if (line == "readyok")
            return true;
    return false;
}

EngineWorker::~EngineWorker() {
    if (to_child_ >= 0) {
        send("quit");
        close(to_child_);
    }
    if (from_child_ >= 0)
        close(from_child_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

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

bool EngineWorker::read_line(std::string& line) {
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            alive_ = false;
            return false;
        }
        buffer_.append(chunk, std::size_t(n));
    }
}

bool EngineWorker::search(const std::vector<std::string>& commands, SearchResult& result) {
    result = SearchResult{};
    for (const std::string& c : commands)
        send(c);
    // Pairs with the interrupting thread, which sets the flag before it sends "stop".
    if (abandon_ && *abandon_)
        stop();
    std::string line;
    while (alive_ && read_line(line))
        if (read_engine_line(line, result))
            return true;
    return false;
}

int run_worker(const char* program) {
    initialise_engine(program);
    char* args[] = {const_cast<char*>(program), nullptr};
    run_command_loop(1, args);
    release_engine();
    return 0;
}

}  // namespace Varnok::Analyse
