#pragma once

// The debug log: when "Debug Log File" names a file, everything the engine reads
// from standard input and writes to standard output is copied there, each line
// marked ">> " (read) or "<< " (written). Two Tie buffers are slipped between the
// standard streams and their real buffers, so no other code knows about it.

#include <streambuf>
#include <string>

namespace Varnok {

// Forwards to a real buffer and copies every character that passes to a log
// buffer. Both ties of the process share one "last logged character", so a
// line's characters are never split between prefixes.
class Tie : public std::streambuf {
public:
    Tie(std::streambuf* real, std::streambuf* log) : real_(real), log_(log) {}

    std::streambuf* real() const { return real_; }

protected:
    int sync() override;
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int_type uflow() override;

private:
    int_type log_character(int_type c, const char* prefix);

    std::streambuf* real_;
    std::streambuf* log_;
};

// The change handler of "Debug Log File", also run with an empty name at process
// end. A name opens the log, closing the one open before; an empty name or
// "<empty>" closes it. A file that cannot be opened is answered with one
// "info string" line, and the engine goes on with the log it had, if any.
void start_debug_log(const std::string& file_name);

}  // namespace Varnok
