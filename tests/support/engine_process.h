#pragma once

// Drives the built engine binary end to end: starts it with pipes on its
// standard streams, sends lines, and reads its output with deadlines, so that a
// hung engine fails the test instead of hanging the run.
//
//   EngineProcess engine;
//   engine.send("uci");
//   ASSERT_TRUE(engine.wait_for_line("uciok"));
//   auto lines = engine.ask("d");   // the lines written in answer to one command
//
// Every line the engine wrote is kept (lines()), in order, without line ends.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Varnok::Test {

using namespace std::chrono_literals;

// Path of the engine binary built with the tests.
std::string engine_path();

class EngineProcess {
public:
    struct Launch {
        std::vector<std::string> arguments;  // after the program name
        std::string working_directory;       // empty: inherit
        std::string program;                 // empty: engine_path()

        static Launch with_arguments(std::vector<std::string> arguments) {
            Launch launch;
            launch.arguments = std::move(arguments);
            return launch;
        }
    };

    EngineProcess() : EngineProcess(Launch{}) {}
    explicit EngineProcess(Launch launch);
    ~EngineProcess();  // closes input, then kills the engine if it does not exit soon

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Writes text followed by a line end. Returns false if the engine has closed its input.
    bool send(std::string_view line);
    // Closes the engine's standard input (end of input acts as "quit").
    void close_input();
    // The engine's process id while it runs (to read its /proc entries).
    pid_t pid() const { return pid_; }

    // Reads until a new output line satisfies match; returns it, or nothing once the
    // deadline passes or the engine closes its output. Lines read meanwhile are kept.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout = 10s);
    std::optional<std::string> wait_for_line(std::string_view exact, std::chrono::milliseconds timeout = 10s);
    std::optional<std::string> wait_for_prefix(std::string_view prefix, std::chrono::milliseconds timeout = 10s);

    // Sends line, then a marker command, and returns the lines written before the
    // marker's "Unknown command: " answer (the loop runs commands in order, so
    // those are the line's answer, unless a running search prints meanwhile).
    // Throws std::runtime_error if the marker's answer does not come in time.
    std::vector<std::string> ask(std::string_view line, std::chrono::milliseconds timeout = 10s);

    // Waits for the engine to end and returns its exit status (128 + signal number
    // if killed by a signal), or nothing on timeout. Reads remaining output meanwhile.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);

    const std::vector<std::string>& lines() const { return lines_; }
    // Everything written to standard error so far.
    const std::string& error_text() const { return error_text_; }

private:
    // Reads what is available until the deadline; returns false on end of output.
    bool pump(std::chrono::steady_clock::time_point deadline);
    void take_output(std::string& pending, const char* data, std::size_t size, bool is_error);

    pid_t pid_ = -1;
    int input_fd_ = -1, output_fd_ = -1, error_fd_ = -1;
    std::size_t next_unread_ = 0;
    std::string pending_output_;
    std::vector<std::string> lines_;
    std::string error_text_;
    std::optional<int> exit_status_;
    int markers_sent_ = 0;
};

// Runs the engine once: starts it with the arguments, writes input_lines, closes
// its input and waits for it to end.
struct EngineRun {
    std::vector<std::string> lines;  // standard output
    std::string error_text;          // standard error
    std::optional<int> exit_status;  // nothing if it did not end in time
};
EngineRun run_engine(const std::vector<std::string>& input_lines, EngineProcess::Launch launch = {},
                     std::chrono::milliseconds timeout = 20s);

}  // namespace Varnok::Test
