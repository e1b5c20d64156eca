/*
 * Checks a stream buffer wrapper that copies a conversation into a log, first on string buffers
 * and then through a real engine process. In the first part an input tie and an output tie share
 * one log buffer, so prefixes and the order of lines can be compared as a single string. In the
 * second part the tests give the engine option lines and commands, let it run to its exit and then
 * read back the file or FIFO it logged to. A fixture supplies a fresh temporary directory for
 * these files and removes it afterwards.
 */
#include "debug_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/engine_process.h"

namespace Varnok {
namespace {

TEST(Tie, MarksEachLineWithItsDirection) {
    // The ties hold pointers to these buffers, so the buffers are declared first and destroyed
    // last.
    std::stringbuf input("isready\ngo depth 1\n"), output, log;
    Tie in_tie(&input, &log), out_tie(&output, &log);
    std::istream in(&in_tie);
    std::ostream out(&out_tie);

    std::string line;
    std::getline(in, line);
    out << "read";  // a line written in two parts keeps one prefix
    out << "yok\n";
    // Reads and writes alternate on purpose: the whole input is available from the start, yet its
    // second line may reach the log only when it is consumed, after "readyok".
    std::getline(in, line);
    EXPECT_EQ(line, "go depth 1");
    out << "bestmove e2e4\n" << std::flush;
    // At the end of input nothing more is logged.
    EXPECT_FALSE(std::getline(in, line));

    // The prefixes belong to the log alone; the real output must pass through unchanged.
    EXPECT_EQ(output.str(), "readyok\nbestmove e2e4\n");
    EXPECT_EQ(log.str(), ">> isready\n<< readyok\n>> go depth 1\n<< bestmove e2e4\n");
}

TEST(Tie, PeekingLogsNothing) {
    std::stringbuf input("ab\n"), log;
    Tie tie(&input, &log);
    std::istream in(&tie);
    // A peek fetches a character without consuming it. Logging at that point would either record
    // input nobody has read or record the 'a' twice once getline takes it.
    EXPECT_EQ(in.peek(), 'a');
    EXPECT_EQ(log.str(), "");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(log.str(), ">> ab\n");
}

// The loop thread reads through one tie while a search thread writes through
// the other; both log into one buffer, and no character may be lost.
TEST(Tie, ConcurrentReadingAndWritingLoseNothing) {
    constexpr int Lines = 20000;
    // The input holds only 'a' and newline and the writer sends only 'b' and newline, so the
    // letters in the log tell which side they came from.
    std::string text;
    for (int i = 0; i < Lines; ++i)
        text += "aaaaaaa\n";
    std::stringbuf input(text), output, log;
    Tie in_tie(&input, &log), out_tie(&output, &log);

    // The output stream and its tie are used by this thread alone and the input tie by the main
    // thread, which leaves the log buffer as the one object both touch.
    std::thread writer([&] {
        std::ostream out(&out_tie);
        for (int i = 0; i < Lines; ++i)
            out << "bbbbbbb\n";
    });
    std::istream in(&in_tie);
    std::string line;
    while (std::getline(in, line)) {}
    // The log may be examined only after the writer has finished; reading it earlier would race
    // with the last writes.
    writer.join();

    const std::string logged = log.str();
    // Only totals are compared, since the interleaving differs from run to run. Both letters must
    // appear 7 * 20000 = 140000 times and newlines 40000 times; the prefixes contain none of these
    // characters.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 'a'), 7 * Lines);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 'b'), 7 * Lines);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2 * Lines);
}

}  // namespace

namespace Test {
namespace {

class DebugLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests apart when several test processes
        // run at once.
        directory = std::filesystem::temp_directory_path()
                    / ("varnok_log_" + std::to_string(getpid()) + "_"
                       + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory with this name can remain from a run that ended before TearDown, and its old
        // logs would spoil the comparisons.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Returns the whole file as text. A file that is missing or cannot be opened gives an empty
    // string, just like an empty one, so a test for absence has to ask the file system instead.
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path directory;
};

TEST_F(DebugLogFile, CopiesTheConversationAfterTheOptionIsSet) {
    const auto log = directory / "engine.log";
    // The option line itself is not in the expected log, because the log is opened only by
    // carrying it out. The lower-case option name must be accepted, while "Go" with a capital must
    // be refused as a command.
    const EngineRun run = run_engine({"setoption name debug log file value " + log.string(), "isready", "Go", "quit"});
    ASSERT_EQ(run.exit_status, 0) << run.error_text;
    EXPECT_EQ(read_file(log), ">> isready\n<< readyok\n>> Go\n<< Unknown command: Go\n>> quit\n");
    // The engine's own output is unchanged by the log.
    ASSERT_GE(run.lines.size(), 3u);
    // The answers start at index 1, after one line the engine prints ahead of them.
    EXPECT_EQ(run.lines[1], "readyok");
    EXPECT_EQ(run.lines[2], "Unknown command: Go");
}

TEST_F(DebugLogFile, SwitchedOffOrMovedToAnotherFile) {
    const std::string first = (directory / "first.log").string(), second = (directory / "second.log").string();
    struct Case {
        const char* what;
        std::string off_or_move;  // the setoption line after the first file has logged "isready"
        std::string first_log, second_log;  // "-": the file must not exist
    };
    // What the first file holds in every case before the switch is attempted.
    const std::string opened = ">> isready\n<< readyok\n";
    // The switching line still goes to the old file, because it is read before it takes effect.
    // Naming the same file again must keep the earlier text and continue after it, and a failed
    // open must leave the old log running, so the complaint itself is logged there.
    const Case cases[] = {
        {"empty value", "setoption name Debug Log File value", opened + ">> setoption name Debug Log File value\n", "-"},
        {"<empty>", "setoption name Debug Log File value <empty>",
         opened + ">> setoption name Debug Log File value <empty>\n", "-"},
        {"another file", "setoption name Debug Log File value " + second,
         opened + ">> setoption name Debug Log File value " + second + "\n", ">> isready\n<< readyok\n>> quit\n"},
        {"the same file again", "setoption name Debug Log File value " + first,
         opened + ">> setoption name Debug Log File value " + first + "\n>> isready\n<< readyok\n>> quit\n", "-"},
        {"a file that cannot be opened: the log stays", "setoption name Debug Log File value /no/such/dir/x.log",
         opened + ">> setoption name Debug Log File value /no/such/dir/x.log\n"
                  "<< info string Unable to open debug log file /no/such/dir/x.log\n>> isready\n<< readyok\n>> quit\n",
         "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, so files from the previous case could falsify both the
        // exact contents and the check that the second file is absent.
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        const EngineRun run =
            run_engine({"setoption name Debug Log File value " + first, "isready", c.off_or_move, "isready", "quit"});
        ASSERT_EQ(run.exit_status, 0) << run.error_text;
        EXPECT_EQ(read_file(first), c.first_log);
        if (c.second_log == "-")
            EXPECT_FALSE(std::filesystem::exists(second));
        else
            EXPECT_EQ(read_file(second), c.second_log);
        // No refusal: an empty value is taken.
        for (const std::string& line : run.lines)
            EXPECT_FALSE(line.starts_with("info string Invalid value")) << line;
    }
}

TEST_F(DebugLogFile, LogsWhatSearchThreadsWrite) {
    const auto log = directory / "search.log";
    EngineProcess engine;
    engine.send("setoption name Debug Log File value " + log.string());
    engine.send("go depth 2");
    // Waiting for the move before sending quit fixes the order of the last two log lines and lets
    // the search run to its full depth.
    const auto bestmove = engine.wait_for_prefix("bestmove ");
    ASSERT_TRUE(bestmove);
    engine.send("quit");
    ASSERT_EQ(engine.wait_exit(), 0);

    const std::string text = read_file(log);
    EXPECT_TRUE(text.starts_with(">> go depth 2\n<< info string NNUE evaluation using " VARNOK_DEFAULT_NETWORK_NAME
                                 " enabled\n<< info depth 1 "))
        << text;
    // The leading newline anchors the match to the start of a line, and the move must be the very
    // text received on the engine's output.
    EXPECT_NE(text.find("\n<< " + *bestmove + "\n>> quit\n"), std::string::npos) << text;
}

TEST_F(DebugLogFile, ValueWordsAreJoinedBySingleBlanks) {
    // The words are separated by runs of blanks and a tab. The path is given with three blanks
    // between "two" and "words", but the file that appears has one.
    const EngineRun run =
        run_engine({"setoption  name  Debug   Log\tFile  value  " + directory.string() + "/two   words.log", "quit"});
    ASSERT_EQ(run.exit_status, 0) << run.error_text;
    EXPECT_EQ(read_file(directory / "two words.log"), ">> quit\n");
}

// A path that cannot be opened is answered; the engine runs on without a log,
// and a later good name still opens one.
TEST_F(DebugLogFile, UnopenablePathIsAnsweredAndSurvived) {
    const std::string path = (directory / "missing" / "x.log").string();
    const auto log = directory / "later.log";
    // There is no quit here, so the expected log ends with the second "readyok". The first
    // "readyok" is missing from it because no log was open yet.
    const EngineRun run = run_engine({"setoption name Debug Log File value " + path, "isready",
                                      "setoption name Debug Log File value " + log.string(), "isready"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.error_text, "");
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[1], "info string Unable to open debug log file " + path);
    EXPECT_EQ(run.lines[2], "readyok");
    EXPECT_EQ(run.lines[3], "readyok");
    EXPECT_EQ(read_file(log), ">> isready\n<< readyok\n");
}

using namespace std::chrono_literals;

TEST_F(DebugLogFile, FifoWithoutReaderIsAnsweredWithoutWaitingAndOneWithAReaderIsWrittenTo) {
    const std::string fifo = (directory / "log.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until another process opens the reading end, so a
    // plain open would hang the engine in the first run.
    const std::vector<std::string> commands = {"setoption name Debug Log File value " + fifo, "isready"};
    const EngineRun alone = run_engine(commands, {}, 5s);
    ASSERT_EQ(alone.exit_status, 0) << "the open waited for a reader";
    ASSERT_EQ(alone.lines.size(), 3u);
    EXPECT_EQ(alone.lines[1], "info string Unable to open debug log file " + fifo);
    EXPECT_EQ(alone.lines[2], "readyok");

    // O_NONBLOCK lets the reading end open before there is a writer; without it the test would
    // wait here and never start the engine.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const EngineRun read = run_engine(commands, {}, 5s);
    std::string logged(4096, '\0');
    // The text stays in the pipe after the engine exits, as long as this reader is open. The
    // expected 22 bytes fit the buffer easily, so one read is enough.
    const ssize_t n = ::read(reader, logged.data(), logged.size());
    ::close(reader);
    EXPECT_EQ(read.exit_status, 0);
    // Must hold before the resize: a result of -1 would turn into a huge size, and 0 would mean
    // that nothing was written.
    ASSERT_GT(n, 0);
    logged.resize(std::size_t(n));
    EXPECT_EQ(logged, ">> isready\n<< readyok\n");
}

}  // namespace
}  // namespace Test
}  // namespace Varnok
