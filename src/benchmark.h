#pragma once

// The "bench" command: a fixed list of searches (or evaluations) built from
// ordinary command lines and run through the same handlers as typed commands.
// Position headers and the totals go to standard error, so the searches' own
// output on standard output stays plain protocol text.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "misc.h"

namespace Varnok {

// Option lines are passed through as commands; every other line is a FEN,
// optionally followed by " moves " and moves. 47 positions, the last one Chess960.
extern const std::array<std::string_view, 50> BenchPositions;

// The command lines for the words after "bench": hash MiB, threads, limit
// value, position source ("default", "current" or a file name), limit type
// (a "go" word or "eval") and evaluation ("classical", "NNUE" or "mixed").
// A limit that would not end by itself or an unreadable position file gives no
// commands and the reason in refusal.
std::vector<std::string> build_bench_commands(const std::string& current_fen, std::istream& args, std::string& refusal);

// How the benchmark reaches the command loop it runs in.
struct BenchHooks {
    std::function<void(const std::string&)> execute;  // runs one command line as if typed
    std::function<std::string()> current_fen;         // the loop's position
    std::function<void()> wait_for_search;            // returns when the search started by "go" is over
    std::function<std::uint64_t()> searched_nodes;    // nodes of the last search
};

// The loop's hooks plus the thread group's waiting and node count.
BenchHooks bench_hooks(std::function<void(const std::string&)> execute, std::function<std::string()> current_fen);

struct BenchResult {
    std::uint64_t nodes;
    TimePoint elapsed_ms;
};

// Runs the commands in order, writing a header per position and the totals to err.
// Time spent before the last "ucinewgame" (clearing the table) is not counted.
BenchResult run_benchmark(const std::vector<std::string>& commands, const BenchHooks& hooks, std::ostream& err);

// The closing report written to standard error.
std::string bench_report(TimePoint elapsed_ms, std::uint64_t nodes);

}  // namespace Varnok
