/*
 * Covers the bench at three levels: the list of commands built from an argument string, the runner
 * that carries such a list out, and the engine process that offers it to a user.
 * build_bench_commands turns words into engine commands or fills in a refusal, and its lists are
 * compared line by line. run_benchmark is driven with fake hooks, so its headers and node sums can
 * be checked without a search. The remaining tests start a real engine and read its output, ending
 * with a comparison of the default bench's node count with a recorded number.
 */
#include "benchmark.h"

#include <gtest/gtest.h>

#include "support/engine_process.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Varnok {
namespace {

using namespace std::chrono_literals;

// Builds the list for arguments that must be accepted. An unexpected refusal fails the test here,
// with the arguments in the message, so callers look at the commands alone. Cases that expect a
// refusal call build_bench_commands directly.
std::vector<std::string> commands_for(const std::string& args, const std::string& fen = "8/8/8/8/8/8/8/K6k w - - 0 1") {
    std::istringstream words(args);
    std::string refusal;
    std::vector<std::string> commands = build_bench_commands(fen, words, refusal);
    EXPECT_EQ(refusal, "") << args;
    return commands;
}

// Keeps the matching commands in their order. rfind with position 0 can match only at the start of
// the string, so a prefix found later in a line does not count.
std::vector<std::string> starting_with(const std::vector<std::string>& commands, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : commands)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// With no arguments the list uses one thread, a hash of 16, depth 13 and 47 positions. The two
// options are set before ucinewgame, and the evaluation changes from one position to the next.
TEST(BenchCommands, DefaultsAlternateTheEvaluationsOverAllPositions) {
    const std::vector<std::string> cmds = commands_for("");
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[0], "setoption name Threads value 1");
    EXPECT_EQ(cmds[1], "setoption name Hash value 16");
    EXPECT_EQ(cmds[2], "ucinewgame");
    EXPECT_EQ(cmds[3], "setoption name UCI_Chess960 value false");
    // The closing switch matters: the last of the 47 positions has index 46, which is even and
    // therefore runs with the network off. Without this line the bench would leave the engine on
    // the classical evaluation.
    EXPECT_EQ(cmds.back(), "setoption name Use NNUE value true");

    const std::vector<std::string> searches = starting_with(cmds, "go ");
    EXPECT_EQ(searches.size(), 47u);
    EXPECT_TRUE(std::all_of(searches.begin(), searches.end(), [](const std::string& s) { return s == "go depth 13"; }));

    // Each position is preceded by its evaluation switch: classical, network, classical, ...
    int fen_index = 0;
    // The list also holds lines that are not positions, such as the Chess960 switches, so the
    // alternation is counted with fen_index and not with i.
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (cmds[i].rfind("position fen ", 0) != 0)
            continue;
        SCOPED_TRACE(cmds[i]);
        // Both neighbours are read below. These two checks stop the test before i - 1 could wrap
        // around at zero or i + 1 could run past the end.
        ASSERT_GE(i, 1u);
        ASSERT_LT(i + 1, cmds.size());
        EXPECT_EQ(cmds[i - 1],
                  fen_index % 2 == 0 ? "setoption name Use NNUE value false" : "setoption name Use NNUE value true");
        EXPECT_EQ(cmds[i + 1], "go depth 13");
        ++fen_index;
    }
    EXPECT_EQ(fen_index, 47);

    // The Chess960 position is bracketed by switching the mode on and off.
    const auto chess960 = std::find(cmds.begin(), cmds.end(),
                                    "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 "
                                    "d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6");
    // Must stop the test on failure, since the iterator is moved and dereferenced next.
    ASSERT_NE(chess960, cmds.end());
    // The evaluation switch stands directly before the position and the go command directly after
    // it, so the mode switches are two places away on either side.
    EXPECT_EQ(*(chess960 - 2), "setoption name UCI_Chess960 value true");
    EXPECT_EQ(*(chess960 + 2), "setoption name UCI_Chess960 value false");
}

TEST(BenchCommands, ArgumentsInOrder) {
    // The words are read as hash size, threads, limit, position source, limit type and evaluation.
    // "current" takes the FEN handed in by the caller in place of the built-in list, which leaves
    // a single position.
    const std::vector<std::string> cmds =
        commands_for("64 4 5000 current movetime NNUE", "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    // The last line is there although the network is already on: the closing switch is added
    // whatever evaluation was chosen.
    const std::vector<std::string> expected = {
        "setoption name Threads value 4",
        "setoption name Hash value 64",
        "ucinewgame",
        "setoption name Use NNUE value true",
        "position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "go movetime 5000",
        "setoption name Use NNUE value true",
    };
    EXPECT_EQ(cmds, expected);
}

TEST(BenchCommands, EvaluationChoices) {
    // classical: every position switches the network off; it is switched on only at the end.
    const std::vector<std::string> classical = commands_for("16 1 13 default depth classical");
    EXPECT_EQ(starting_with(classical, "setoption name Use NNUE value false").size(), 47u);
    EXPECT_EQ(starting_with(classical, "setoption name Use NNUE value true").size(), 1u);

    // An unknown evaluation word switches nothing per position.
    const std::vector<std::string> other = commands_for("16 1 13 default depth whatever");
    // The one match left is the closing switch that ends the list.
    EXPECT_EQ(starting_with(other, "setoption name Use NNUE").size(), 1u);

    // "eval" as the limit type evaluates instead of searching.
    const std::vector<std::string> eval = commands_for("16 1 1 default eval");
    EXPECT_TRUE(starting_with(eval, "go").empty());
    // One per position, which shows that the number 1 given as the limit does not appear in the
    // command.
    EXPECT_EQ(std::count(eval.begin(), eval.end(), "eval"), 47);
}

TEST(BenchCommands, PositionFileSkipsEmptyLines) {
    // The process id keeps test processes running at the same time from writing the same file.
    const std::string path = testing::TempDir() + "varnok_bench_positions_" + std::to_string(::getpid()) + ".txt";
    {
        // The inner scope closes the stream, so the text is on disk before the bench opens the
        // file.
        std::ofstream file(path);
        file << "4k3/8/8/8/8/8/8/4K3 w - - 0 1\n\n"
                "setoption name UCI_Chess960 value true\n"
                "\n8/8/8/8/8/8/8/K6k w - - 0 1 moves a1b1\n";
    }
    const std::vector<std::string> cmds = commands_for("16 1 7 " + path + " nodes mixed");
    std::remove(path.c_str());
    // The setoption line from the file is passed through as it stands: it gets no evaluation
    // switch and no go command, and it does not advance the alternation. The first position runs
    // with the network off and the second with it on; had the option line been counted, the second
    // position would have been switched off as well.
    const std::vector<std::string> expected = {
        "setoption name Threads value 1",
        "setoption name Hash value 16",
        "ucinewgame",
        "setoption name Use NNUE value false",
        "position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "go nodes 7",
        "setoption name UCI_Chess960 value true",
        "setoption name Use NNUE value true",
        "position fen 8/8/8/8/8/8/8/K6k w - - 0 1 moves a1b1",
        "go nodes 7",
        "setoption name Use NNUE value true",
    };
    EXPECT_EQ(cmds, expected);
}

// Arguments under which the bench would never end, and a position file that
// cannot be read, are refused with the reason: no commands at all.
TEST(BenchCommands, RefusesWhatWouldNotEndAndUnreadableFiles) {
    // One argument string and the part of the message that depends on it, written as limit type
    // and then limit value, the reverse of their order in the arguments.
    struct Case {
        const char* args;
        const char* refusal;  // nullptr: accepted
    };
    // Starts with the quote that closes the limit, so that joining "Bench limit \"", "infinite 1"
    // and this text gives the whole sentence.
    const std::string never = "\" would not end by itself: use a number with depth, nodes, movetime, perft, "
                              "wtime or btime, or eval";
    // A limit has to be a number, not a positive one: 0 and -3 pass, while "abc" and a lone "-" do
    // not. "x" passes with eval, which needs no limit. The type is compared with case, so "Depth
    // 13" is refused where "depth 13" would run.
    const Case cases[] = {
        {"16 1 0", nullptr},  // "go depth 0" searches depth 1
        {"16 1 -3 default nodes", nullptr},
        {"16 1 500 default wtime", nullptr},
        {"16 1 x default eval", nullptr},
        {"16 1 1 default infinite", "infinite 1"},
        {"16 1 1 default ponder", "ponder 1"},
        {"16 1 1 default mate", "mate 1"},
        {"16 1 100 default winc", "winc 100"},
        {"16 1 abc", "depth abc"},
        {"16 1 - default nodes", "nodes -"},
        {"16 1 13 default Depth", "Depth 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The stream is read by the call, so each case needs a fresh one.
        std::istringstream words(c.args);
        std::string refusal;
        const std::vector<std::string> commands = build_bench_commands("4k3/8/8/8/8/8/8/4K3 w - - 0 1", words, refusal);
        if (c.refusal) {
            EXPECT_EQ(refusal, "Bench limit \"" + std::string(c.refusal) + never);
            EXPECT_TRUE(commands.empty());
        } else {
            EXPECT_EQ(refusal, "");
            EXPECT_FALSE(commands.empty());
        }
    }

    // The limit itself is fine here, so the refusal can come only from the position file.
    std::istringstream words("16 1 13 no/such/file.epd");
    std::string refusal;
    EXPECT_TRUE(build_bench_commands("", words, refusal).empty());
    EXPECT_EQ(refusal, "Unable to open file no/such/file.epd");
}

// A refused bench is one line, and the engine goes on reading commands.
TEST(BenchCommand, RefusalIsAnsweredAndTheEngineRunsOn) {
    Varnok::Test::EngineProcess engine;
    const std::vector<std::string> answer = engine.ask("bench 16 1 1 default infinite");
    // answer[0] is read next, so an empty answer has to end the test here.
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].rfind("info string Bench limit \"infinite 1\" would not end by itself", 0), 0u) << answer[0];
    EXPECT_EQ(engine.ask("bench 16 1 13 no/such/file.epd"),
              std::vector<std::string>{"info string Unable to open file no/such/file.epd"});
    // A zero limit is a limit: depth 1, and the bench ends by itself.
    engine.send("bench 16 1 0 current");
    // Waiting for the move first means that the search is over when isready is sent.
    EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
    EXPECT_EQ(engine.ask("isready"), std::vector<std::string>{"readyok"});
}

// Runs a short list against fake hooks. A position command changes the FEN that the hook reports,
// and each go adds 100 to a node counter that is never reset.
TEST(BenchRun, HeadersNodesAndTotals) {
    std::vector<std::string> executed;
    std::string fen = "start";
    std::uint64_t next_nodes = 0;
    BenchHooks hooks;
    hooks.execute = [&](const std::string& c) {
        executed.push_back(c);
        // The prefix is 13 characters long, so substr(13) leaves just the name of the position:
        // "A", "B" or "C".
        if (c.rfind("position fen ", 0) == 0)
            fen = c.substr(13);
        if (c.rfind("go ", 0) == 0)
            next_nodes += 100;
    };
    hooks.current_fen = [&] { return fen; };
    int waits = 0;
    hooks.wait_for_search = [&] { ++waits; };
    hooks.searched_nodes = [&] { return next_nodes; };

    // Three positions, two with a search and one with an evaluation in between, so that waiting
    // and node counting can be told apart from plain execution.
    const std::vector<std::string> commands = {
        "setoption name Hash value 16",
        "ucinewgame",
        "position fen A",
        "go depth 3",
        "position fen B",
        "eval",
        "position fen C",
        "go nodes 9",
    };
    std::ostringstream err;
    const BenchResult result = run_benchmark(commands, hooks, err);

    EXPECT_EQ(executed, commands);  // every line goes through the loop's handlers, in order
    EXPECT_EQ(waits, 2);            // each search is waited for; an evaluation is not
    // The counter reads 100 after the first search and 200 after the second, giving 300. Reading
    // it after the evaluation too would add another 100.
    EXPECT_EQ(result.nodes, 100u + 200u);
    // The fake hooks take almost no time, yet the result must not be 0, because the report turns
    // it into nodes per second.
    EXPECT_GE(result.elapsed_ms, 1);
    const std::string text = err.str();
    // The total of 3 counts position commands, not searches, and each header shows the FEN in
    // force after its position command was executed.
    EXPECT_EQ(text.rfind("\nPosition: 1/3 (A)\n\nPosition: 2/3 (B)\n\nPosition: 3/3 (C)\n", 0), 0u) << text;
    // Everything from the separator line on must be the report for these totals, with nothing
    // after it.
    EXPECT_EQ(text.substr(text.find("\n===")), bench_report(result.elapsed_ms, 300));
}

TEST(BenchReport, TotalsBlock) {
    // 3000000 nodes in 2000 ms make 3000000 * 1000 / 2000 = 1500000 nodes per second.
    EXPECT_EQ(bench_report(2000, 3000000),
              "\n===========================\nTotal time (ms) : 2000\nNodes searched  : 3000000\n"
              "Nodes/second    : 1500000\n");
}

TEST(BenchCommand, RunsAllPositionsAndLeavesTheLastOne) {
    const Varnok::Test::EngineRun run = Varnok::Test::run_engine({"bench 16 1 1", "d"});
    ASSERT_EQ(run.exit_status, 0) << run.error_text;

    // Each lookup starts where the previous header was found, so the 47 headers must come in
    // rising order and not merely be present.
    std::size_t at = 0;
    for (int i = 1; i <= 47; ++i) {
        SCOPED_TRACE(i);
        at = run.error_text.find("\nPosition: " + std::to_string(i) + "/47 (", at);
        ASSERT_NE(at, std::string::npos) << run.error_text;
    }
    // Found at offset 0: nothing is written to the error text before the first header.
    EXPECT_EQ(run.error_text.find("\nPosition: 1/47 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)\n"), 0u);
    // Headers show the position after its moves were played.
    EXPECT_NE(
        run.error_text.find("\nPosition: 47/47 (bb1n1rkr/ppp1Q1pp/3n1p2/3p4/3P4/6Pq/PPP1PP1P/BB1NNRKR w HFhf - 0 5)\n"),
        std::string::npos);
    // at still points to header 47, so the totals must follow the last position.
    EXPECT_NE(run.error_text.find("\n===========================\nTotal time (ms) : ", at), std::string::npos);
    EXPECT_NE(run.error_text.find("\nNodes searched  : "), std::string::npos);

    const auto answered = std::count_if(run.lines.begin(), run.lines.end(),
                                        [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; });
    EXPECT_EQ(answered, 47);

    // The d command is sent after the bench and prints the board, which must still hold the last
    // position with its moves played.
    const auto fen = std::find(run.lines.begin(), run.lines.end(),
                               "Fen: bb1n1rkr/ppp1Q1pp/3n1p2/3p4/3P4/6Pq/PPP1PP1P/BB1NNRKR w HFhf - 0 5");
    EXPECT_NE(fen, run.lines.end());
}

TEST(BenchCommand, EvalModeEvaluatesWithoutSearching) {
    using Varnok::Test::EngineProcess;
    // The bench is given as program arguments here and not as a command on the input, so this also
    // covers that way of starting it.
    const Varnok::Test::EngineRun run = Varnok::Test::run_engine(
        {}, EngineProcess::Launch::with_arguments({"bench", "16", "1", "1", "default", "eval"}));
    ASSERT_EQ(run.exit_status, 0) << run.error_text;
    EXPECT_NE(run.error_text.find("\nPosition: 47/47 ("), std::string::npos);
    EXPECT_NE(run.error_text.find("\nNodes searched  : 0\n"), std::string::npos) << run.error_text;
    // Lines starting with "info string" are allowed, as they can be plain messages. Other info
    // lines and bestmove would come from a search.
    EXPECT_TRUE(std::none_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
        return l.rfind("bestmove", 0) == 0 || (l.rfind("info", 0) == 0 && l.rfind("info string", 0) != 0);
    }));
}

// The single-threaded node count of the default bench is the search's fingerprint:
// any change to search or evaluation shows up here and must be recorded.
TEST(BenchSignature, DefaultBenchMatchesTheRecordedCount) {
    // Two parent steps lead from this source file through tests to the project folder, so the
    // recorded count is found relative to the source and not to the working directory.
    const std::filesystem::path file =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "bench" / "signature.txt";
    std::ifstream in(file);
    std::uint64_t expected = 0;
    // Fails both when the file cannot be opened and when it does not start with a number.
    ASSERT_TRUE(in >> expected) << "cannot read " << file;

    using Varnok::Test::EngineProcess;
    const Varnok::Test::EngineRun run =
        Varnok::Test::run_engine({}, EngineProcess::Launch::with_arguments({"bench"}), 120s);
    ASSERT_EQ(run.exit_status, 0) << run.error_text;
    const std::string label = "\nNodes searched  : ";
    const std::size_t at = run.error_text.find(label);
    ASSERT_NE(at, std::string::npos) << run.error_text;
    // stoull stops at the first character that is not a digit, so the text after the count need
    // not be cut off.
    EXPECT_EQ(std::stoull(run.error_text.substr(at + label.size())), expected)
        << "the bench node count changed: if that is intended, write the new count into bench/signature.txt "
           "and end the commit message with \"Bench: <nodes>\"";
}

}  // namespace
}  // namespace Varnok
