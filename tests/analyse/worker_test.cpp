// The engine workers' failure handling, against small stand-in engines
// (shell scripts that answer the protocol and then die, hang or go slowly),
// and the bounds and worker counts the tool derives from its settings.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "worker.h"

namespace Varnok::Analyse {
namespace {

namespace fs = std::filesystem;

fs::path scripts() { return fs::path(::testing::TempDir()) / ("varnok-worker-test-" + std::to_string(getpid())); }

// A stand-in engine: answers "isready" at once and does what `on_go` says on "go".
fs::path stand_in(const std::string& name, const std::string& on_go, const std::string& on_start = "") {
    const fs::path dir = scripts();
    fs::create_directories(dir);
    const fs::path path = dir / (name + ".sh");
    std::ofstream(path) << "#!/bin/sh\n"
                        << on_start << "\n"
                        << "while read -r line; do\n"
                        << "  case \"$line\" in\n"
                        << "    isready) echo readyok ;;\n"
                        << "    setoption*abc*) echo 'info string Invalid value \"abc\" for option Hash' ;;\n"
                        << "    go*) " << on_go << " ;;\n"
                        << "    stop) echo 'bestmove e2e4' ;;\n"
                        << "    quit) exit 0 ;;\n"
                        << "  esac\n"
                        << "done\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

bool has_message(const EngineWorker& worker, const std::string& text) {
    for (const std::string& m : worker.last_messages())
        if (m == text)
            return true;
    return false;
}

// As in the tool: a write to a worker that ended must not end the program.
const bool ignores_broken_pipes = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Short bounds, so that a hang is found within a second.
WorkerTimeouts quick() {
    EXPECT_TRUE(ignores_broken_pipes);
    WorkerTimeouts t;
    t.silence_ms = 200, t.answer_ms = 300, t.search_ms = 1500, t.start_ms = 2000;
    return t;
}

class EngineWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(scripts()); }
};

TEST_F(EngineWorkerTest, ADeadOrHungWorkerEndsTheSearchWithWhatItLastSaid) {
    struct Case {
        const char* name;
        std::string on_go;
        bool bounded;    // with a bound on the whole search
        bool abandoned;  // the run gives up (or Ctrl-C) during the search
        bool found;      // the search gives its bestmove
        std::string failure;
    };
    const Case cases[] = {
        {"dies", "echo 'info string table broken'; echo 'fatal: corrupt file' >&2; exit 3", true, false, false,
         "ended during the search (exit status 3)"},
        {"hangs", "exec sleep 60", false, false, false,
         "was silent for 1 s and gave no \"readyok\" within 1 s; it was stopped"},
        {"answers but never moves", ":", true, false, false, "gave no bestmove within 2 s of the go; it was stopped"},
        // Silent for longer than the silence, but it answers "isready": alive.
        {"slow", "(sleep 0.7; echo 'info depth 1 score cp 5 pv e2e4'; echo 'bestmove e2e4') &", false, false, true, ""},
        {"stops when asked", ":", false, true, true, ""},
        {"does not stop", "exec sleep 60", false, true, false,
         "gave no bestmove within 3 s of \"stop\"; it was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerTimeouts t = quick();
        if (!c.bounded)
            t.search_ms = 0;
        const std::atomic<bool> abandon{c.abandoned};
        EngineWorker worker(stand_in(c.name, c.on_go).string(), {}, t, &abandon);
        ASSERT_TRUE(worker.wait_ready()) << worker.failure();
        SearchResult result;
        EXPECT_EQ(worker.search({"position startpos", "go depth 5"}, result), c.found);
        EXPECT_EQ(worker.failure(), c.failure);
        EXPECT_EQ(worker.alive(), c.found);
        EXPECT_EQ(result.best_move, c.found ? "e2e4" : "");
    }
    EngineWorker dead(stand_in("dies", cases[0].on_go).string(), {}, quick());
    ASSERT_TRUE(dead.wait_ready());
    SearchResult result;
    EXPECT_FALSE(dead.search({"go depth 5"}, result));
    EXPECT_TRUE(has_message(dead, "info string table broken"));
    EXPECT_TRUE(has_message(dead, "fatal: corrupt file")) << "standard error is kept";
}

TEST_F(EngineWorkerTest, StartUpAnswersAndFailuresAreKept) {
    EngineWorker refusing(stand_in("refuses", "echo 'bestmove e2e4'").string(), {{"Hash", "abc"}}, quick());
    ASSERT_TRUE(refusing.wait_ready());
    ASSERT_EQ(refusing.startup_messages().size(), 1u);
    EXPECT_TRUE(is_refusal(refusing.startup_messages()[0]));

    EngineWorker dying(stand_in("dies at start", ":", "echo 'info string cannot start'; exit 4").string(), {}, quick());
    EXPECT_FALSE(dying.wait_ready());
    EXPECT_EQ(dying.failure(), "ended while starting (exit status 4)");
    EXPECT_TRUE(has_message(dying, "info string cannot start"));
}

TEST(EngineWorker, RefusalsAreTheAnswersThatSayAValueWasNotTaken) {
    const std::pair<const char*, bool> cases[] = {
        {"info string Invalid value \"abc\" for option Hash: it takes a number from 1 to 33554432", true},
        {"info string Unable to allocate 1048576 MB for the hash table; it stays at 16 MB", true},
        {"info string Unable to open debug log file /no/such/dir/log", true},
        {"info string ERROR: The network file /x.nnue was not loaded successfully.", true},
        {"No such option: Hashh", true},
        {"info string Found 510 tablebases", false},
        {"info string NNUE evaluation using " VARNOK_DEFAULT_NETWORK_NAME " enabled", false},
        {"readyok", false},
    };
    for (const auto& [line, refusal] : cases)
        EXPECT_EQ(is_refusal(line), refusal) << line;
}

TEST(WorkerBounds, ASearchMayTakeWhatItsLimitsAllowOnASlowMachine) {
    struct Case {
        int depth;
        std::int64_t nodes, movetime;
        std::int64_t search_ms;
    };
    const Case cases[] = {
        {12, 0, 0, 0},  // a depth has no bound: only the "isready" check
        {0, 0, 100, 10100},        // at least 10 s more
        {0, 0, 60000, 120000},     // as much again
        {0, 1000000, 0, 160000},   // 10 000 nodes a second and a minute
        {8, 1000000, 100, 10100},  // the first limit reached ends the search
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeouts_for_limits(c.depth, c.nodes, c.movetime).search_ms, c.search_ms)
            << c.depth << " " << c.nodes << " " << c.movetime;
}

TEST(WorkerBounds, TheDefaultWorkersFitTheMemoryAndTooManyAreNamed) {
    EXPECT_EQ(default_workers(16, 1, 16, 0), 16) << "memory unknown";
    EXPECT_EQ(default_workers(16, 2, 16, 64000), 8);
    EXPECT_EQ(default_workers(64, 1, 914, 4000), 4) << "4000 MB hold 4 workers of 984 MB";
    EXPECT_EQ(default_workers(8, 1, 16, 10), 1);

    EXPECT_EQ(memory_warning(4, 16, 4000), "");
    EXPECT_EQ(memory_warning(1000, 16, 0), "");
    EXPECT_EQ(memory_warning(1000, 16, 24000),
              "warning: 1000 workers need about 86000 MB (70 MB each and its hash), more than the 24000 MB of memory "
              "available");
}

}  // namespace
}  // namespace Varnok::Analyse
