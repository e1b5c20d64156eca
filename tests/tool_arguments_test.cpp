// The tools' command-line reader: values after flags, numbers read exactly
// and checked against their range, and the problem named on failure.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "arguments.h"

namespace Varnok::Tools {
namespace {

// Throwing ends the read at its first problem, since the reader must not get control back here,
// and it lets a test catch the text instead of the process exiting.
[[noreturn]] void throw_problem(const std::string& problem) { throw std::runtime_error(problem); }

// Reads "tool --n TEXT" as an integer from low to high; the problem, or "" and the value.
std::pair<std::string, long long> read_integer(const std::string& text, long long low, long long high) {
    std::vector<std::string> words{"tool", "--n", text};
    std::vector<char*> argv;
    // The argv pointers lead into the buffers of words itself, so the loop takes references and
    // words must not grow or change while args is in use.
    for (std::string& w : words)
        argv.push_back(w.data());
    ArgumentReader args(int(argv.size()), argv.data(), throw_problem);
    // integer() reads the value of the current flag, so next() must step onto --n first.
    EXPECT_TRUE(args.next());
    try {
        return {"", args.integer(low, high)};
    } catch (const std::runtime_error& e) {
        return {e.what(), 0};
    }
}

TEST(ToolArguments, IntegersAreExactAndInsideTheirRange) {
    struct Case {
        const char* text;
        long long low, high, value;
        bool good;
    };
    const Case cases[] = {
        {"7", 1, 10, 7, true},
        {"1", 1, 10, 1, true},
        {"10", 1, 10, 10, true},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX, true},  // beyond a double's exact range
        {"0", 1, 10, 0, false},
        {"11", 1, 10, 0, false},
        {"-1", 0, 10, 0, false},
        {"5x", 1, 10, 0, false},
        {"", 1, 10, 0, false},
        {"2.5", 1, 10, 0, false},
        {"99999999999999999999", 0, INT64_MAX, 0, false},  // overflows: refused, not clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [problem, value] = read_integer(c.text, c.low, c.high);
        if (c.good) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(value, c.value);
        } else {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The upper bound is left out of it, and an accepted number fails here because
            // its problem is empty.
            EXPECT_EQ(problem.rfind("--n needs a number from " + std::to_string(c.low) + " to ", 0), 0u) << problem;
        }
    }
}

TEST(ToolArguments, WordsInTurnWithOperandsAndAMissingValue) {
    std::vector<std::string> words{"tool", "merge", "out.vtd", "--seed", "3", "in.vtd", "--seed"};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // The 2 starts the reading at the third word, so "tool" and "merge" never show up among the
    // operands.
    ArgumentReader args(int(argv.size()), argv.data(), throw_problem, 2);
    std::vector<std::string> operands;
    long long seed = 0;
    std::string problem;
    try {
        while (args.next())
            if (args.is_operand())
                operands.push_back(args.flag());
            else
                seed = args.integer(0, 100);
    } catch (const std::runtime_error& e) {
        // The last --seed has no word after it, so integer() throws before the assignment and seed
        // keeps the 3 read earlier.
        problem = e.what();
    }
    EXPECT_EQ(operands, (std::vector<std::string>{"out.vtd", "in.vtd"}));
    EXPECT_EQ(seed, 3);
    EXPECT_EQ(problem, "missing value after --seed");
}

}  // namespace
}  // namespace Varnok::Tools
