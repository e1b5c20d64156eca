// The built varnok-analyse end to end: input errors, shards and their merge,
// resume after an earlier run and after Ctrl-C, and annotated games.
// The tool reads no input, so its output goes to files that the test reads
// once it has ended (or, for Ctrl-C, while it runs).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "pgn.h"
#include "records.h"

namespace Varnok::Analyse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built tool as a child process and judges it by exit status, captured output and the
// files it writes. The fixture gives each test a folder of its own; start() launches the tool with
// its output going there, finish() waits for it and gathers a Result, and run() does both in turn.
// Both output files are truncated by the next start(), so a run has to be finished before another
// begins in the same test. Output records are read back through the tool's own readers, while byte
// comparisons use read_text().
std::string data_path(const std::string& name) { return std::string(VARNOK_ANALYSE_DATA) + "/" + name; }

// Binary mode keeps every byte, which the before-and-after comparisons need. A file that does not
// exist gives an empty string instead of an error, so a test can poll for output that has not been
// created yet.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a tool started next can read it. Earlier content is replaced.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class AnalyseRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run at the same time out of each other's
        // folders. A folder left by an earlier process with the same id is cleared first, as old
        // output would otherwise be taken for a run to resume.
        dir = fs::path(::testing::TempDir())
              / ("varnok-analyse-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // After a failure the folder stays, so the captured output and the record files can still
        // be looked at.
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // What one finished run left behind. On a timeout status is empty and both texts stay empty;
    // an empty status equals no number, so comparing it with an expected code fails without a
    // separate check.
    struct Result {
        std::optional<int> status;  // nothing if it did not end in time
        std::string out, err;
    };

    // Starts the tool with its standard output and error in files of the test folder.
    pid_t start(const std::vector<std::string>& args) {
        // This vector owns the characters that argv points into, so it must be complete before the
        // pointers are taken and must outlive the execv call. execv also needs the closing null
        // pointer.
        std::vector<std::string> texts{VARNOK_ANALYSE_PATH};
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        // The paths are built before the fork, which leaves the child with little more than system
        // calls to make before it becomes the tool.
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        const pid_t pid = fork();
        if (pid == 0) {
            // Truncating means that a second run in the same test starts with empty files, so its
            // Result never contains text from the run before.
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            dup2(o, STDOUT_FILENO), dup2(e, STDERR_FILENO), dup2(in, STDIN_FILENO);
            // The test's own process group: a Ctrl-C sent to the tool is the test's doing.
            setpgid(0, 0);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, and finish() then reports status 127, which no test
            // expects.
            _exit(127);
        }
        return pid;
    }

    // Polls instead of blocking, so that a tool that hangs fails its test after the timeout and
    // does not stall the whole suite.
    Result finish(pid_t pid, std::chrono::seconds timeout = 60s) {
        Result r;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended;
        // only then does status hold the outcome.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // The negative pid addresses the process group that the child made for itself in
                // start(), so processes it launched within that group die with it. The waitpid
                // after it collects the killed child.
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                return r;
            }
            std::this_thread::sleep_for(20ms);
        }
        // A death by signal is mapped as shells do it: SIGKILL (9) becomes 137. SIGINT (2) becomes
        // 130, the same as a plain exit with code 130.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_text(dir / "stdout");
        r.err = read_text(dir / "stderr");
        return r;
    }

    Result run(const std::vector<std::string>& args) { return finish(start(args)); }

    // Parses an output file in the format its path calls for. A read error is recorded with
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<EpdRecord> records(const fs::path& path) {
        std::ifstream in(path);
        RecordFile file = read_records(in, format_for_path(path.string()));
        EXPECT_EQ(file.error, "") << path;
        return file.records;
    }

    fs::path dir;
};

// Keeps the order of the file, so comparing the result with a list checks the sequence of the
// records as well as which ones are there.
std::vector<int> items_of(const std::vector<EpdRecord>& records) {
    std::vector<int> items;
    for (const EpdRecord& r : records)
        items.push_back(r.item);
    return items;
}

// Everything but the time, which no two runs share.
std::string without_time(std::vector<EpdRecord> records) {
    std::string text;
    for (EpdRecord& r : records) {
        // The records were passed by value, so clearing the time leaves the caller's copy as it
        // was.
        r.time_ms = 0;
        text += format_record(r, RecordFormat::JsonLines) + "\n";
    }
    return text;
}

TEST_F(AnalyseRun, BadArgumentsStopItBeforeAnyWork) {
    const std::string epd = data_path("suite.epd"), out = (dir / "out.jsonl").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"epd", epd, "-o", out}, "no limit"},
        {{"epd", epd, "--nodes", "10"}, "no output file"},
        {{"epd", epd, "-o", out, "--nodes", "10", "--shard", "4/3"}, "--shard needs K/N"},
        {{"epd", epd, "-o", out, "--depth", "0"}, "--depth needs a number from 1"},
        {{"epd", epd, "-o", out, "--nodes", "10", "--option", "NoSuch=1"}, "the engine has no option 'NoSuch'"},
        {{"pgn", epd, "-o", out, "--depth", "3", "--mistake", "20"}, "the thresholds must grow"},
        {{"analyse", epd}, "unknown command analyse"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = run(args);
        // Status 2 stands for a command line that was refused; the tests below expect 1 when the
        // arguments were accepted but the run failed.
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // All cases that name an output use this one path, so a single check after the loop covers
    // them.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(AnalyseRun, HelpPrintsTheUsageOnStandardOutput) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"epd", "--help"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 0) << args.back();
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // test. The same idiom is used further down for log lines and principal variations.
        EXPECT_EQ(r.out.rfind("usage: varnok-analyse epd", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(AnalyseRun, AnOptionTheEngineRefusesStopsTheRunBeforeAnySearch) {
    const fs::path out = dir / "out.jsonl";
    // Each case pairs extra arguments with the texts that must all appear on standard error. In
    // the second, two workers of 1048576 MB make 2097152 MB of hash, and the warning's total is
    // 140 MB above that.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"--option", "Hash=abc"}, {"engine: info string Invalid value \"abc\" for option Hash"}},
        // Two workers of a terabyte each: more than the memory, and more than the engine can allocate.
        {{"--hash", "1048576", "--jobs", "2"},
         {"warning: 2 workers need about 2097292 MB", "engine: info string Unable to allocate 1048576 MB"}},
    };
    for (const auto& [extra, messages] : cases) {
        std::vector<std::string> args = {"epd", data_path("suite.epd"), "-o", out.string(), "--nodes", "100"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << extra[0];
        for (const std::string& m : messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the engine refused an option (above); nothing was searched"), std::string::npos) << r.err;
        EXPECT_TRUE(records(out).empty());
    }
}

TEST_F(AnalyseRun, AFatalEngineErrorEndsTheRunWithTheEnginesWords) {
    // Every worker dies on the first search (or hangs, and is stopped), or the
    // engine refuses the file at once: the run ends, naming it, and does not
    // start worker after worker.
    const fs::path out = dir / "out.jsonl";
    const Result r = run({"epd", data_path("suite.epd"), "-o", out.string(), "--movetime", "100", "--jobs", "2",
                          "--option", "EvalFile=/nonexistent.nnue"});
    // Has to be an ASSERT: the next line dereferences the status, which is empty after a timeout.
    ASSERT_TRUE(r.status) << "the run hung";
    EXPECT_EQ(*r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent.nnue"), std::string::npos) << r.err;
    // Both endings are accepted. If failed items are reported, the run must have given up after
    // two in a row; if the engine refused the file at once, there is no such line to look for.
    if (r.err.find("item ") != std::string::npos) {
        EXPECT_NE(r.err.find("stopping: 2 failures in a row"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(records(out).empty());
}

TEST_F(AnalyseRun, ARerunWithOtherSettingsIsRefused) {
    const std::string suite = data_path("suite.epd"), games = data_path("two-games.pgn");
    const std::string epd = (dir / "out.jsonl").string(), pgn = (dir / "out.pgn").string();
    // These two runs only produce the outputs that the cases then try to continue. Their status is
    // not checked here; the EPD one is 1 anyway because of the suite's bad lines.
    run({"epd", suite, "-o", epd, "--nodes", "100"});
    run({"pgn", games, "-o", pgn, "--depth", "2"});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"epd", suite, "-o", epd, "--depth", "3"},
         "item 1 was made with other settings (nodes 100; Threads=1 Hash=16) than these (depth 3; Threads=1 Hash=16)"},
        {{"epd", suite, "-o", epd, "--nodes", "100", "--option", "Contempt=0"},
         "than these (nodes 100; Threads=1 Hash=16 Contempt=0)"},
        {{"pgn", games, "-o", pgn, "--depth", "2", "--blunder", "400"},
         "(depth 2; Threads=1 Hash=16; inaccuracy=50 mistake=100 blunder=300) than these (depth 2; Threads=1 "
         "Hash=16; inaccuracy=50 mistake=100 blunder=400)"},
    };
    for (const Case& c : cases) {
        // Every case puts its output path right after "-o", at index 3. Keep that order when
        // adding one, as the file found there is compared before and after the refused run.
        const std::string& path = c.args[3];
        const std::string before = read_text(path);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("run with those settings to go on"), std::string::npos) << r.err;
        EXPECT_EQ(read_text(path), before);
    }
}

TEST_F(AnalyseRun, EachWorkerWritesItsOwnDebugLog) {
    const fs::path log = dir / "log";
    const Result r = run({"epd", data_path("openings.epd"), "-o", (dir / "out.jsonl").string(), "--nodes", "2000",
                          "--jobs", "2", "--option", "Debug Log File=" + log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name given in the option must stay unused: each worker adds its own number to it, giving
    // log.1 and log.2.
    EXPECT_FALSE(fs::exists(log));
    // Whole lines of one conversation each: every search asked for is answered in the same file.
    int searches = 0;
    for (const char* own : {"log.1", "log.2"}) {
        SCOPED_TRACE(own);
        std::istringstream in(read_text(dir / own));
        int asked = 0, answered = 0;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(line.rfind(">> ", 0) == 0 || line.rfind("<< ", 0) == 0) << line;
            asked += line == ">> go nodes 2000";
            answered += line.rfind("<< bestmove ", 0) == 0;
        }
        // If two workers shared a file or swapped lines, the searches asked for and the answers
        // received would no longer balance within each log.
        EXPECT_EQ(asked, answered);
        searches += asked;
    }
    // Only the sum is fixed. How the four positions are split between the two workers depends on
    // which one is free first.
    EXPECT_EQ(searches, 4) << "the four positions";
}

TEST_F(AnalyseRun, EpdSkipsBadLinesWithTheirPlaceAndCountsSolutions) {
    const fs::path out = dir / "suite.csv";
    const Result r = run({"epd", data_path("suite.epd"), "-o", out.string(), "--nodes", "5000", "--jobs", "2"});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(*r.status, 1) << "input errors make the run fail";
    EXPECT_NE(r.err.find("suite.epd:5: invalid FEN"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("suite.epd:6: unreadable move 'Rd9'; skipped"), std::string::npos) << r.err;

    const std::vector<EpdRecord> found = records(out);
    // The two bad lines still use up item numbers 3 and 4, so the numbers of later positions do
    // not depend on whether earlier ones could be read.
    EXPECT_EQ(items_of(found), (std::vector<int>{1, 2, 5, 6, 7}));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].best, "Rd8#");
    EXPECT_EQ(found[0].score, "mate 1");
    EXPECT_EQ(found[0].solved, true);
    EXPECT_EQ(found[1].best, "Qxf7#");
    EXPECT_EQ(found[4].am, "Qh5");
    // The position names a move to avoid, so it counts as solved when the engine chose anything
    // else. The test accepts either choice and checks only that the verdict agrees with it.
    EXPECT_EQ(found[4].solved, found[4].best != "Qh5");
    for (const EpdRecord& rec : found) {
        EXPECT_GT(rec.depth, 0);
        EXPECT_GT(rec.nodes, 0u);
        EXPECT_EQ(rec.pv.rfind(rec.best, 0), 0u) << rec.pv;  // the line starts with the move
    }
    EXPECT_NE(r.out.find("suite.epd: 5 positions, solved "), std::string::npos) << r.out;
}

TEST_F(AnalyseRun, ShardsMergedEqualTheWholeRun) {
    // A node limit, unlike a time limit, lets separate runs reach the same result, which the
    // comparison of shards with the whole run relies on.
    const std::vector<std::string> limits = {"--nodes", "3000", "--jobs", "2"};
    const auto epd = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"epd", data_path("suite.epd"), "-o", (dir / out).string()};
        args.insert(args.end(), limits.begin(), limits.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    };
    ASSERT_EQ(epd("all.jsonl", {}).status, 1);  // the suite's two bad lines
    std::vector<std::string> merge_args = {"merge", "-o", (dir / "merged.jsonl").string()};
    // Items are dealt out in turn: shard 1 of 3 takes 1, 4 and 7, shard 2 takes 2 and 5, shard 3
    // takes 3 and 6. As 3 and 4 are the bad lines, the shards hold 1 and 7, then 2 and 5, then 6.
    for (int k = 1; k <= 3; ++k) {
        const std::string name = "shard" + std::to_string(k) + ".jsonl";
        epd(name, {"--shard", std::to_string(k) + "/3"});
        for (const EpdRecord& rec : records(dir / name))
            EXPECT_EQ((rec.item - 1) % 3, k - 1) << name;
        merge_args.push_back((dir / name).string());
    }
    const Result merged = run(merge_args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The shards arrive as 1, 7, 2, 5, 6, so equality also shows that the merge puts the records
    // back into item order.
    EXPECT_EQ(without_time(records(dir / "merged.jsonl")), without_time(records(dir / "all.jsonl")));
    EXPECT_NE(merged.out.find("suite.epd: 5 positions"), std::string::npos) << merged.out;

    // A shard's output written twice into the merge is refused.
    const Result twice = run({"merge", "-o", (dir / "bad.jsonl").string(), (dir / "shard1.jsonl").string(),
                              (dir / "shard1.jsonl").string()});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("item 1 is also in an earlier input"), std::string::npos) << twice.err;
}

TEST_F(AnalyseRun, ARerunKeepsFinishedRecordsAndRefusesOtherInput) {
    const fs::path out = dir / "out.jsonl";
    const std::vector<std::string> args = {"epd", data_path("suite.epd"), "-o", out.string(), "--nodes", "2000"};
    run(args);
    std::vector<EpdRecord> first = records(out);
    ASSERT_EQ(first.size(), 5u);

    // Keep items 2 and 6 with a mark no search writes; the rerun must not search them again.
    std::string kept;
    // The loop works on copies, so first keeps the real node counts and can still supply the
    // stranger record below.
    for (EpdRecord rec : first)
        if (rec.item == 2 || rec.item == 6) {
            rec.nodes = 1;
            kept += format_record(rec, RecordFormat::JsonLines) + "\n";
        }
    write_text(out, kept);
    const Result again = run(args);
    EXPECT_NE(again.err.find("(+2 earlier)"), std::string::npos) << again.err;
    const std::vector<EpdRecord> second = records(out);
    EXPECT_EQ(items_of(second), (std::vector<int>{1, 2, 5, 6, 7}));
    for (const EpdRecord& rec : second)
        EXPECT_EQ(rec.nodes == 1, rec.item == 2 || rec.item == 6) << rec.item;

    // The output of another input is left alone.
    EpdRecord stranger = first[0];
    // Item number and settings stay those of the real first record; only the position differs, so
    // it is the position that must cause the refusal.
    stranger.fen = "8/8/8/8/8/8/8/K6k w - - 0 1";
    const std::string foreign = format_record(stranger, RecordFormat::JsonLines) + "\n";
    write_text(out, foreign);
    const Result refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("item 1 differs from the input"), std::string::npos) << refused.err;
    EXPECT_EQ(read_text(out), foreign);
}

TEST_F(AnalyseRun, CtrlCKeepsFinishedPositionsAndTheRerunCompletes) {
    const fs::path out = dir / "out.jsonl";
    // One worker at half a second per position needs about two seconds for the four, which leaves
    // time to interrupt after the first.
    const std::vector<std::string> args = {
        "epd", data_path("openings.epd"), "-o", out.string(), "--movetime", "500", "--jobs", "1"};
    const pid_t pid = start(args);
    // Wait for the first finished position in the output, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // A newline marks a complete record, and read_text() gives an empty string until the file
    // exists. If the deadline passes first, the signal is sent all the same and the checks below
    // fail.
    while (read_text(out).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The positive pid signals the tool alone, not its group as a terminal would, so the tool
    // itself has to see to its workers.
    kill(pid, SIGINT);
    const Result stopped = finish(pid);
    ASSERT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("interrupted"), std::string::npos) << stopped.err;
    const std::vector<EpdRecord> kept = records(out);
    ASSERT_GE(kept.size(), 1u);
    // With all four done, the interruption would have come too late and the rerun would have
    // nothing left to prove.
    ASSERT_LT(kept.size(), 4u);

    const Result rest = run(args);
    EXPECT_EQ(rest.status, 0) << rest.err;
    const std::vector<EpdRecord> all = records(out);
    EXPECT_EQ(items_of(all), (std::vector<int>{1, 2, 3, 4}));
    // The time is left in this comparison on purpose: a kept position that was searched again
    // would hardly come back with the same one.
    std::map<int, std::string> by_item;
    for (const EpdRecord& rec : all)
        by_item[rec.item] = format_record(rec, RecordFormat::JsonLines);
    for (const EpdRecord& k : kept)
        EXPECT_EQ(by_item[k.item], format_record(k, RecordFormat::JsonLines));
}

TEST_F(AnalyseRun, PgnGamesComeBackAnnotatedAndReadable) {
    const fs::path out = dir / "games.pgn";
    const Result r = run({"pgn", data_path("two-games.pgn"), "-o", out.string(), "--depth", "4", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::ifstream in(out);
    PgnReader reader(in);
    std::vector<PgnGame> games;
    for (PgnGame g; reader.next(g);)
        games.push_back(g);
    // Stops here on a wrong count, because the checks after the loop index both games directly.
    ASSERT_EQ(games.size(), 2u) << read_text(out);
    const std::size_t plies[] = {4, 3};
    for (std::size_t i = 0; i < games.size(); ++i) {
        SCOPED_TRACE(i);
        const PgnGame& g = games[i];
        EXPECT_EQ(g.error, "");
        EXPECT_EQ(g.tag("Item"), std::to_string(i + 1));
        EXPECT_EQ(g.tag("Annotator"), "Varnok depth 4");
        EXPECT_NE(g.opening_comment.find("White average loss"), std::string::npos);
        ASSERT_EQ(g.moves.size(), plies[i]);
        EXPECT_EQ(play_game(g).error, "");
        // The last move is left out, since the first game ends in mate and its final move has no
        // search result to show. Writing m + 1 on the left avoids wrapping below zero for a game
        // without moves.
        for (std::size_t m = 0; m + 1 < g.moves.size(); ++m)
            EXPECT_NE(g.moves[m].comment.find("/4"), std::string::npos) << g.moves[m].san;
    }
    EXPECT_EQ(games[0].moves[2].san.substr(0, 4), "g4??");
    EXPECT_EQ(games[0].moves[3].san, "Qh4#");
    EXPECT_EQ(games[0].moves[3].comment, "");  // nothing to search after mate
    EXPECT_EQ(games[0].result, "0-1");
    EXPECT_EQ(games[1].result, "*");
}

TEST_F(AnalyseRun, PgnShardsMergedEqualTheWholeRunByteForByte) {
    const auto pgn = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {"pgn",
                                         data_path("two-games.pgn"),
                                         data_path("awkward.pgn"),
                                         "-o",
                                         (dir / out).string(),
                                         "--nodes",
                                         "2000",
                                         "--jobs",
                                         "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    };
    const Result whole = pgn("all.pgn", {});
    EXPECT_EQ(whole.status, 1);  // the awkward file's bad games
    // Game numbers run on over both files: the awkward file's fourth game is item 6.
    EXPECT_NE(whole.err.find("awkward.pgn: line 28: illegal move 'Ke3'; game 6 skipped"), std::string::npos)
        << whole.err;
    pgn("1.pgn", {"--shard", "1/2"});
    pgn("2.pgn", {"--shard", "2/2"});
    // The shards are handed over in reverse, so the merge has to order games by item number and
    // not by argument.
    const Result merged =
        run({"merge", "-o", (dir / "merged.pgn").string(), (dir / "2.pgn").string(), (dir / "1.pgn").string()});
    ASSERT_EQ(merged.status, 0) << merged.err;
    // Nothing is stripped before this comparison, so the annotations must not contain anything
    // that changes from run to run, such as elapsed time.
    EXPECT_EQ(read_text(dir / "merged.pgn"), read_text(dir / "all.pgn"));
    // Missing files read as empty strings and would compare equal, so this makes sure there was
    // real content. Item 5 is the awkward file's third game, after the two of the first file.
    EXPECT_NE(read_text(dir / "all.pgn").find("[Item \"5\"]"), std::string::npos);
}

}  // namespace
}  // namespace Varnok::Analyse
