/*
 * Runs a child process on three pipes from a single thread. Bytes go from poll through pump to
 * take_output, which splits standard output into lines, and the wait functions scan those lines
 * from a shared cursor, next_unread_. Nothing reads in the background, so output moves only while
 * a send or a wait runs. The cursor never goes back: a wait consumes the lines it passes over,
 * even when it fails, so waits must follow the order of the expected answers.
 */
#include "support/engine_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Varnok::Test {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, so poll returns at once; a negative timeout would make it wait
// without limit.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The reset to -1 makes a second close harmless, and poll skips negative descriptors, so a closed
// pipe can stay in the poll arrays.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int decode_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string engine_path() {
#ifdef VARNOK_ENGINE_PATH
    return VARNOK_ENGINE_PATH;
#else
    return "varnok";
#endif
}

EngineProcess::EngineProcess(Launch launch) {
    // A write to an engine that has already exited must fail, not kill the tests.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string program = launch.program.empty() ? engine_path() : launch.program;
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), launch.arguments.begin(), launch.arguments.end());
    // The pointers are taken after the last insertion, since a growing vector would move the
    // strings and leave argv dangling.
    std::vector<char*> argv;
    for (auto& text : argument_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of other engines started by the tests; an
    // inherited write end would hold this engine's input open after close_input. The copies made
    // by dup2 do not carry the flag, so the standard streams survive execv.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("EngineProcess: pipe failed");

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("EngineProcess: fork failed");
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The directory changes before execv, so a relative program path is resolved against the
        // new one. Status 126 means that chdir failed and 127 that execv did.
        if (!launch.working_directory.empty() && chdir(launch.working_directory.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    input_fd_ = in_pipe[1];
    output_fd_ = out_pipe[0];
    error_fd_ = err_pipe[0];
    // Only the input is non-blocking: a blocking write of a line larger than the room in the pipe
    // would stop send from reading meanwhile.
    fcntl(input_fd_, F_SETFL, fcntl(input_fd_, F_GETFL) | O_NONBLOCK);

    // The identity line comes first; later waits look only at what follows it.
    if (wait_for([](const std::string&) { return true; }, 10s))
        next_unread_ = 1;
}

EngineProcess::~EngineProcess() {
    close_input();
    if (!wait_exit(3s) && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    close_fd(output_fd_);
    close_fd(error_fd_);
}

bool EngineProcess::send(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t written = 0;
    const auto deadline = Clock::now() + 10s;
    // Keep reading while writing: an engine answering a long line may block on
    // its full output pipe until we read.
    while (written < text.size()) {
        if (input_fd_ < 0 || Clock::now() >= deadline)
            return false;
        pollfd fds[3] = {{input_fd_, POLLOUT, 0}, {output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
        if (poll(fds, 3, milliseconds_until(deadline)) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents || fds[2].revents)
            pump(Clock::now());
        if (fds[0].revents & (POLLERR | POLLHUP))
            return false;
        if (fds[0].revents & POLLOUT) {
            // The pipe may take only part of the text; the loop then polls again for the rest.
            const ssize_t n = ::write(input_fd_, text.data() + written, text.size() - written);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                written += std::size_t(n);
        }
    }
    return true;
}

void EngineProcess::close_input() { close_fd(input_fd_); }

void EngineProcess::take_output(std::string& pending, const char* data, std::size_t size, bool is_error) {
    if (is_error) {
        error_text_.append(data, size);
        return;
    }
    pending.append(data, size);
    // With "ab" pending, the bytes "c\nde" complete the line "abc" and leave "de" for the next
    // read.
    std::size_t start = 0, end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
        lines_.push_back(pending.substr(start, end - start));
        start = end + 1;
    }
    pending.erase(0, start);
}

bool EngineProcess::pump(Clock::time_point deadline) {
    if (output_fd_ < 0 && error_fd_ < 0)
        return false;
    pollfd fds[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, milliseconds_until(deadline));
    // A timeout or an interrupted poll is not the end of output, so the caller's own deadline
    // decides whether to go on.
    if (ready <= 0)
        return true;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents)
            continue;
        int& fd = i == 0 ? output_fd_ : error_fd_;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            take_output(pending_output_, buffer, std::size_t(n), i == 1);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(fd);
            // At the end of output a last line without a line end is still kept.
            if (i == 0 && !pending_output_.empty()) {
                lines_.push_back(pending_output_);
                pending_output_.clear();
            }
        }
    }
    return output_fd_ >= 0 || error_fd_ >= 0;
}

std::optional<std::string> EngineProcess::wait_for(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        for (; next_unread_ < lines_.size(); ++next_unread_)
            if (match(lines_[next_unread_]))
                return lines_[next_unread_++];
        if (Clock::now() >= deadline || !pump(deadline))
            break;
    }
    // The last pump may have added lines and still returned false, so the new ones are scanned
    // here.
    for (; next_unread_ < lines_.size(); ++next_unread_)
        if (match(lines_[next_unread_]))
            return lines_[next_unread_++];
    return std::nullopt;
}

std::optional<std::string> EngineProcess::wait_for_line(std::string_view exact, std::chrono::milliseconds timeout) {
    return wait_for([exact](const std::string& line) { return line == exact; }, timeout);
}

std::optional<std::string> EngineProcess::wait_for_prefix(std::string_view prefix, std::chrono::milliseconds timeout) {
    return wait_for([prefix](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

std::vector<std::string> EngineProcess::ask(std::string_view line, std::chrono::milliseconds timeout) {
    const std::size_t first = next_unread_;
    const std::string marker = "end-of-answer-" + std::to_string(++markers_sent_);
    if (!send(line) || !send(marker) || !wait_for_line("Unknown command: " + marker, timeout))
        throw std::runtime_error("EngineProcess: no readyok after: " + std::string(line.substr(0, 200)));
    return {lines_.begin() + std::ptrdiff_t(first), lines_.begin() + std::ptrdiff_t(next_unread_ - 1)};
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (exit_status_)
        return exit_status_;
    const auto deadline = Clock::now() + timeout;
    // Output is read before the exit is checked, since an engine blocked on a full pipe would not
    // end.
    while (pump(deadline) && Clock::now() < deadline) {}
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = decode_status(status);
            // Once reaped, the id may be given to another process, so the destructor must not
            // signal it.
            pid_ = -1;
            const auto drain_deadline = Clock::now() + 1s;
            while (Clock::now() < drain_deadline && pump(drain_deadline)) {}
            return exit_status_;
        }
        if (done < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

EngineRun run_engine(const std::vector<std::string>& input_lines, EngineProcess::Launch launch,
                     std::chrono::milliseconds timeout) {
    EngineProcess engine(std::move(launch));
    for (const auto& line : input_lines)
        if (!engine.send(line))
            break;
    engine.close_input();
    EngineRun run;
    // wait_exit also reads the remaining output, so the lines and the error text are copied after
    // it.
    run.exit_status = engine.wait_exit(timeout);
    run.lines = engine.lines();
    run.error_text = engine.error_text();
    return run;
}

}  // namespace Varnok::Test
