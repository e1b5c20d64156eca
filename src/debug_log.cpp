#include "debug_log.h"

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace Varnok {

namespace {

// Shared by both ties: one log file, one notion of "at the start of a line".
std::streambuf::int_type last_logged = '\n';

// The output tie runs under the OutputLock on search threads while the input
// tie runs on the command-loop thread: both write into the same log buffer.
std::mutex log_mutex;

// Opening a FIFO for writing waits until something reads it, and the command
// loop would hang in "setoption" meanwhile: a FIFO counts only with a reader.
bool fifo_without_reader(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

class DebugLogger {
public:
    DebugLogger() : in_(std::cin.rdbuf(), file_.rdbuf()), out_(std::cout.rdbuf(), file_.rdbuf()) {}
    ~DebugLogger() { start(""); }

    void start(const std::string& file_name) {
        if (file_name.empty() || file_name == "<empty>") {
            if (file_.is_open()) {
                std::cout.rdbuf(out_.real());
                std::cin.rdbuf(in_.real());
                file_.close();
            }
            return;
        }
        // Naming the open file again must not truncate what it holds.
        if (file_.is_open() && file_name == file_name_)
            return;
        std::ofstream next;
        if (!fifo_without_reader(file_name))
            next.open(file_name, std::ios::out);
        // A mistyped path must not take the engine out of its interface:
        // one line, and the engine runs on with the log it had, if any.
        if (!next.is_open()) {
            sync_println("info string Unable to open debug log file " + file_name);
            return;
        }
        const bool tied = file_.is_open();
        {
            // The ties write into file_'s buffer: swap the files under their lock.
            std::lock_guard<std::mutex> lock(log_mutex);
            file_.swap(next);
        }
        file_name_ = file_name;
        if (!tied) {
            std::cin.rdbuf(&in_);
            std::cout.rdbuf(&out_);
        }
    }

private:
    std::ofstream file_;
    std::string file_name_;
    Tie in_, out_;
};

}  // namespace

int Tie::sync() {
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_->pubsync();
    }
    return real_->pubsync();
}

Tie::int_type Tie::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return real_->pubsync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    return log_character(real_->sputc(traits_type::to_char_type(c)), "<< ");
}

Tie::int_type Tie::underflow() { return real_->sgetc(); }

Tie::int_type Tie::uflow() { return log_character(real_->sbumpc(), ">> "); }

Tie::int_type Tie::log_character(int_type c, const char* prefix) {
    // End of input or a failed write on the real stream is passed on, not logged.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return c;
    std::lock_guard<std::mutex> lock(log_mutex);
    if (traits_type::eq_int_type(last_logged, '\n'))
        log_->sputn(prefix, 3);
    last_logged = log_->sputc(traits_type::to_char_type(c));
    return c;
}

void start_debug_log(const std::string& file_name) {
    static DebugLogger logger;
    logger.start(file_name);
}

}  // namespace Varnok
