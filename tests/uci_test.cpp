/*
 * Checks the engine's text commands from outside: lines go in, and the output lines and exit
 * status are compared with literal expectations. Tests of a whole run use run_engine, which takes
 * its input at once and returns the finished run. The CommandLoop tests keep an EngineProcess and
 * talk to it with ask, or with send and wait_for_prefix when a search has to end first. An
 * EngineProcess is one engine for the whole test, so options set by one line still hold for the
 * lines after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "support/engine_process.h"

namespace Varnok::Test {
namespace {

using Lines = std::vector<std::string>;

// "Varnok DDMMYY by the Varnok developers (see AUTHORS file)"
bool is_identity_line(const std::string& line) {
    const std::string tail = " by the Varnok developers (see AUTHORS file)";
    // 13 is the 7 characters of "Varnok " plus six digits. The exact size keeps the prefix and the
    // tail from overlapping and makes the range below valid, so it is tested first.
    if (line.size() != 13 + tail.size() || !line.starts_with("Varnok ") || !line.ends_with(tail))
        return false;
    // The parameter is unsigned char because std::isdigit is undefined for negative values, which
    // a plain char can hold. Digits are enough here: "999999" passes although it is no date.
    return std::all_of(line.begin() + 7, line.begin() + 13, [](unsigned char c) { return std::isdigit(c); });
}

// Compared as a whole, so the order counts as well as the text: an option that is added, moved or
// given another default or range needs its line changed here too.
const Lines OptionLines = {
    "option name Debug Log File type string default ",
    "option name Contempt type spin default 24 min -100 max 100",
    "option name Analysis Contempt type combo default Both var Off var White var Black var Both",
    "option name Threads type spin default 1 min 1 max 512",
    "option name Hash type spin default 16 min 1 max 33554432",
    "option name Clear Hash type button",
    "option name Ponder type check default false",
    "option name MultiPV type spin default 1 min 1 max 500",
    "option name Skill Level type spin default 20 min 0 max 20",
    "option name Move Overhead type spin default 10 min 0 max 5000",
    "option name Slow Mover type spin default 100 min 10 max 1000",
    "option name nodestime type spin default 0 min 0 max 10000",
    "option name UCI_Chess960 type check default false",
    "option name UCI_AnalyseMode type check default false",
    "option name UCI_LimitStrength type check default false",
    "option name UCI_Elo type spin default 1350 min 1350 max 2850",
    "option name UCI_ShowWDL type check default false",
    "option name SyzygyPath type string default <empty>",
    "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
    "option name Syzygy50MoveRule type check default true",
    "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
    "option name Use NNUE type check default true",
    "option name EvalFile type string default " VARNOK_DEFAULT_NETWORK_NAME,
};

TEST(UciAnswer, ListsIdentityAndOptionsInRegistrationOrder) {
    // No "quit": the end of input must end the engine just as well.
    const EngineRun run = run_engine({"uci"});
    ASSERT_EQ(run.exit_status, 0);
    // Five lines surround the options: identity, "id name", "id author", an empty line and
    // "uciok". With the 23 options that makes 28. It is an ASSERT because the indexes and
    // iterators below need these lines to exist.
    ASSERT_EQ(run.lines.size(), 5 + OptionLines.size()) << run.error_text;

    EXPECT_TRUE(is_identity_line(run.lines[0])) << run.lines[0];
    // The six digits are taken from the engine's own first line, so the test holds for a build of
    // any date and still checks that both lines agree.
    const std::string version = run.lines[0].substr(7, 6);
    EXPECT_EQ(run.lines[1], "id name Varnok " + version);
    EXPECT_EQ(run.lines[2], "id author the Varnok developers (see AUTHORS file)");
    EXPECT_EQ(run.lines[3], "");
    EXPECT_EQ(Lines(run.lines.begin() + 4, run.lines.end() - 1), OptionLines);
    EXPECT_EQ(run.lines.back(), "uciok");
}

TEST(UciAnswer, QuitEndsTheEngineBeforeLaterInput) {
    const EngineRun run = run_engine({"quit", "isready"});
    EXPECT_EQ(run.exit_status, 0);
    // The identity line comes before the first command is answered; a second line would be a
    // "readyok" for the input after "quit".
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(is_identity_line(run.lines[0]));
}

// An input line and the output lines it must cause; an empty answer means that the engine stays
// silent.
struct CommandCase {
    std::string line;
    Lines answer;
};

// The cases share one process and run in the order written, so the accepted settings, such as Hash
// 1 and MultiPV 3, stay in force for the cases after them.
TEST(CommandLoop, AnswersEachCommandLine) {
    const std::string Expects = "info string setoption expects: setoption name <option name> [value <value>]";
    const std::string long_word(200000, 'x');
    // The length takes in the literal's terminating zero byte: seven bytes written out and the
    // zero make 8. Without it the constructor would stop before the zero.
    const std::string binary("\x01\x02\xff\xfe \x7f\x80", 8);
    const CommandCase cases[] = {
        {"isready", {"readyok"}},
        {"   \t isready extra words", {"readyok"}},
        {"Go", {"Unknown command: Go"}},
        {"foo  bar\tbaz", {"Unknown command: foo  bar\tbaz"}},
        {"ISREADY", {"Unknown command: ISREADY"}},
        {"", {}},
        {"      ", {}},
        {"# a comment", {}},
        {"#uci", {}},
        {"  #", {}},
        {"stop", {}},
        {"ponderhit", {}},
        {long_word, {"Unknown command: " + long_word}},
        {binary, {"Unknown command: " + binary}},
        {std::string("is\0ready", 8), {"Unknown command: " + std::string("is\0ready", 8)}},
        // setoption: the name runs up to "value", words joined by single blanks.
        {"setoption name NoSuch value 1", {"No such option: NoSuch"}},
        {"setoption name  No   Such\tThing  value a b", {"No such option: No Such Thing"}},
        {"setoption name Hash",
         {"info string Invalid value \"\" for option Hash: it takes a number from 1 to 33554432"}},
        {"setoption name hash value 1", {}},
        {"setoption name MULTIPV value 3", {}},
        {"setoption name Hashx value 1", {"No such option: Hashx"}},
        // Without "name" or without a name the answer says what the line should be.
        {"setoption", {Expects}},
        {"setoption name", {Expects}},
        {"setoption name value 5", {Expects}},
        {"setoption value 5", {Expects}},
        {"setoption Hash value 32", {Expects}},
        {"setoption NAME Hash value 32", {Expects}},
        {"setoption name Clear Hash value x", {}},
        // A refused value is answered with what the option takes.
        {"setoption name Threads value nan",
         {"info string Invalid value \"nan\" for option Threads: it takes a number from 1 to 512"}},
        {"setoption name Threads value 0",
         {"info string Invalid value \"0\" for option Threads: it takes a number from 1 to 512"}},
        {"setoption name contempt value 12abc",
         {"info string Invalid value \"12abc\" for option contempt: it takes a number from -100 to 100"}},
        {"setoption name Ponder value True",
         {"info string Invalid value \"True\" for option Ponder: it takes true or false"}},
        {"setoption name Analysis Contempt value var",
         {"info string Invalid value \"var\" for option Analysis Contempt: it takes one of Off, White, Black, Both"}},
        {"setoption name SyzygyPath value",
         {"info string Invalid value \"\" for option SyzygyPath: it takes a text that is not empty"}},
        {"setoption name Clear Hash", {}},
    };
    EngineProcess engine;
    for (const auto& c : cases) {
        // Cut to 60 characters, or a failure would print the 200000 characters of long_word in its
        // trace.
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(engine.ask(c.line), c.answer);
    }
}

// A refused value leaves the option as it was: the search still shows two lines.
TEST(CommandLoop, RefusedOptionValueKeepsTheOldOne) {
    EngineProcess engine;
    EXPECT_EQ(engine.ask("setoption name MultiPV value 2"), Lines{});
    // 501 is one above the maximum of 500, and "two" is no number. Both must be answered with one
    // line, while the accepted 2 above is answered with none.
    EXPECT_EQ(engine.ask("setoption name MultiPV value 501").size(), 1u);
    EXPECT_EQ(engine.ask("setoption name MultiPV value two").size(), 1u);
    engine.send("go depth 3");
    // The info lines of a search come before its "bestmove", so they can be looked up once this
    // has arrived.
    ASSERT_TRUE(engine.wait_for_prefix("bestmove "));
    const auto shows = [&](const std::string& word) {
        // The words are passed with a blank on both sides, so that " multipv 2 " does not match a
        // line with "multipv 20".
        return std::any_of(engine.lines().begin(), engine.lines().end(), [&](const std::string& l) {
            return l.starts_with("info depth 3 ") && l.find(word) != std::string::npos;
        });
    };
    EXPECT_TRUE(shows(" multipv 2 "));
    EXPECT_FALSE(shows(" multipv 3 "));
}

// A hash size the machine cannot give is answered; the old table stays and
// the engine searches on.
TEST(CommandLoop, UnallocatableHashKeepsTheOldTable) {
    // Mode 1 makes Linux grant memory without checking that it exists, so the allocation might not
    // fail. If the file cannot be read, the extraction fails and the test is skipped too.
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    std::string mode;
    if (!(policy >> mode) || mode == "1")
        GTEST_SKIP() << "memory overcommit is unlimited here: 32 TiB might be granted";
    EngineProcess engine;
    // 33554432 is the option's own maximum, so the value passes the range check and the allocation
    // itself has to fail. 16 MB is the default size, still in place.
    EXPECT_EQ(engine.ask("setoption name Hash value 33554432"),
              Lines{"info string Unable to allocate 33554432 MB for the hash table; it stays at 16 MB"});
    engine.send("go depth 3");
    EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
    // A size that can be given is accepted after the failure, so the refusal has not left the
    // option unusable.
    EXPECT_EQ(engine.ask("setoption name Hash value 2"), Lines{});
    EXPECT_EQ(engine.ask("isready"), Lines{"readyok"});
}

// Bad "go" numbers stay limits: the search ends by itself, without "stop".
TEST(CommandLoop, GoNumbersBeyondRangeStillEndTheSearch) {
    EngineProcess engine;
    // 99999999999999999999 is above the largest 64-bit number, about 1.8e19, so it cannot be
    // stored as written. The others are zero or negative limits.
    for (const char* go : {"go depth 99999999999999999999 nodes -1", "go nodes 0", "go depth -5 movetime 0"}) {
        SCOPED_TRACE(go);
        engine.send(go);
        EXPECT_TRUE(engine.wait_for_prefix("bestmove ", 5s));
    }
}

TEST(CommandLoop, CompilerPrintsABlockStartingWithAnEmptyLine) {
    EngineProcess engine;
    const Lines answer = engine.ask("compiler");
    // Asserted because the lines below index the first three entries.
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer[0], "");
    EXPECT_TRUE(answer[1].starts_with("Compiled by ")) << answer[1];
    EXPECT_TRUE(answer[1].ends_with(" on Linux")) << answer[1];
    EXPECT_TRUE(answer[2].starts_with("Compilation settings include:  64bit")) << answer[2];
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    Lines answer;  // after the identity line
};

TEST(CommandLine, ArgumentsRunAsOneCommandAndExit) {
    const ArgumentCase cases[] = {
        {{"isready"}, {"readyok"}},
        {{"foo", "bar"}, {"Unknown command: foo bar "}},
        {{"setoption", "name", "No", "Such"}, {"No such option: No Such"}},
        // Only the one command runs: there is no second pass over the input.
        {{"#"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // "isready" also waits on the input. An engine that went on to read it would print one
        // more "readyok", and the comparison below would fail.
        const EngineRun run = run_engine({"isready"}, EngineProcess::Launch::with_arguments(c.arguments));
        ASSERT_EQ(run.exit_status, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(Lines(run.lines.begin() + 1, run.lines.end()), c.answer);
    }
}

}  // namespace
}  // namespace Varnok::Test
