#pragma once

// The "bench" command: a fixed list of searches (or evaluations) built from
// ordinary command lines and run through the same handlers as typed commands.
// Position headers and the totals go to standard error, so the searches' own
// output on standard output stays plain protocol text.

#include <array>
#include <cstdint>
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
// An unreadable position file ends the process with status 1.
std::vector<std::string> build_bench_commands(const std::string& current_fen, std::istream& args);

// The closing report written to standard error.
std::string bench_report(TimePoint elapsed_ms, std::uint64_t nodes);

}  // namespace Varnok
