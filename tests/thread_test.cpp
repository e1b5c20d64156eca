#include "thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "output.h"
#include "support/engine_process.h"
#include "tt.h"

namespace Varnok {
namespace {

// A thread whose search is a counter, to exercise the sleep/wake protocol alone.
class CountingThread : public Thread {
public:
    using Thread::Thread;
    void run_search() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

TEST(ThreadLifecycle, EveryWakeRunsOneSearchAndReturnsToSleep) {
    CountingThread thread(3);
    EXPECT_EQ(thread.runs.load(), 0);  // constructed asleep, nothing run
    for (int i = 1; i <= 100; ++i) {
        thread.wake_for_search();
        thread.wait_until_idle();
        ASSERT_EQ(thread.runs.load(), i);
    }
}

// Counts into a counter that outlives the thread, so the count can be read
// after the thread is gone.
class OutsideCountingThread : public Thread {
public:
    OutsideCountingThread(std::size_t thread_index, std::atomic<int>& counter) : Thread(thread_index), runs(counter) {}
    void run_search() override { runs.fetch_add(1); }
    std::atomic<int>& runs;
};

TEST(ThreadLifecycle, DestroyingASleepingThreadRunsNoSearch) {
    for (int searches : {0, 1, 3}) {
        SCOPED_TRACE(searches);
        std::atomic<int> runs{0};
        auto* thread = new OutsideCountingThread(1, runs);
        for (int i = 0; i < searches; ++i) {
            thread->wake_for_search();
            thread->wait_until_idle();
        }
        delete thread;  // joins; would hang if the exit request were lost
        EXPECT_EQ(runs.load(), searches);
    }
}

TEST(ThreadGroupCount, RecreatesThreadsWithMainFirst) {
    for (std::size_t n : {1u, 4u, 2u, 1u}) {
        SCOPED_TRACE(n);
        thread_group.set_count(n);
        ASSERT_EQ(thread_group.size(), n);
        std::size_t i = 0;
        for (Thread* thread : thread_group)
            EXPECT_EQ(thread->index, i++);
        EXPECT_NE(dynamic_cast<MainThread*>(*thread_group.begin()), nullptr);
        EXPECT_EQ(thread_group.main()->previous_best_score, InfiniteValue);
        EXPECT_EQ(thread_group.main()->check_countdown, 0);
    }
    thread_group.set_count(0);
    EXPECT_TRUE(thread_group.empty());
}

std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    return 0;
}

// Every thread holds some 21 MB of tables; going back to fewer threads must
// give that memory back, not keep it for a reuse that may never come.
TEST(ThreadGroupCount, FewerThreadsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators hold freed memory back by design";
#endif
    Varnok::Test::EngineProcess engine;
    engine.ask("isready");
    const std::size_t before = resident_kib(engine.pid());
    engine.ask("setoption name Threads value 16");
    const std::size_t with_16 = resident_kib(engine.pid());
    engine.ask("setoption name Threads value 1");
    const std::size_t after = resident_kib(engine.pid());
    ASSERT_GT(with_16, before + 16 * 15 * 1024) << "16 threads should hold at least 15 MB each";
    EXPECT_LT(after, before + 2 * 21 * 1024) << before << " KiB, then " << with_16 << " KiB with 16 threads";
}

}  // namespace
}  // namespace Varnok

namespace Varnok {
namespace {

struct VoteCase {
    const char* name;
    std::vector<ThreadResult> results;
    std::size_t chosen;
};

TEST(ThreadVote, ChoosesTheReportedThread) {
    const Move a = encode_move(E2, E4), b = encode_move(D2, D4), c = encode_move(G1, F3);
    const Value win = MateValue - 9, faster_win = MateValue - 5, loss = -(MateValue - 5),
                slower_loss = -(MateValue - 9);
    const VoteCase cases[] = {
        {"single thread", {{a, 30, 10}}, 0},
        {"equal votes keep the earlier thread", {{a, 10, 10}, {b, 10, 10}}, 0},
        {"deeper search outvotes", {{a, 20, 5}, {b, 20, 12}}, 1},
        {"votes add up per move; the first thread to lead wins", {{a, 50, 10}, {b, 40, 10}, {b, 40, 10}}, 2},
        {"higher score outvotes at equal depth", {{a, 10, 10}, {b, 30, 10}}, 1},
        {"a proven win beats any vote", {{a, 100, 30}, {b, win, 2}}, 1},
        {"among wins the fastest", {{a, win, 10}, {b, faster_win, 3}, {c, MateValue - 7, 30}}, 1},
        {"among losses the slowest", {{a, loss, 10}, {b, slower_loss, 1}}, 1},
    };
    for (const VoteCase& vc : cases) {
        SCOPED_TRACE(vc.name);
        EXPECT_EQ(choose_best_result(vc.results), vc.chosen);
    }
}

}  // namespace
}  // namespace Varnok

namespace Varnok {
namespace {

// Static destructors must not run while search threads live: a destructor that
// ran would turn the exit status into 3. Buffered output must not be lost.
TEST(FatalExitDeathTest, FromASearchThreadFlushesAndKeepsStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct DestructorSentinel {
                ~DestructorSentinel() { std::_Exit(3); }
            };
            static DestructorSentinel sentinel;
            static char buffer[4096];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::fputs("pending message", stderr);
            std::thread([] { fatal_exit(); }).join();
        },
        testing::ExitedWithCode(1), "pending message");
}

}  // namespace
}  // namespace Varnok

namespace Varnok {
namespace {

// The second move of a one-move line comes from the table, and only if legal.
TEST(PonderMove, TakenFromTheTableOnlyWhenLegal) {
    transposition_table.set_size_mb(1);
    const Move e2e4 = encode_move(E2, E4), e7e5 = encode_move(E7, E5);
    struct Case {
        const char* name;
        Move stored;  // NoMove: nothing stored
        bool extended;
    };
    const Case cases[] = {
        {"legal reply", e7e5, true},
        {"move of the wrong side", encode_move(D2, D4), false},
        {"nothing stored", NoMove, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transposition_table.clear(1);
        PlyState root{}, prior{};
        Position pos;
        pos.set_from_fen(std::string(StartFen), false, &root, nullptr, &prior);
        if (c.stored != NoMove) {
            PlyState after;
            pos.make_move(e2e4, after);
            bool found;
            transposition_table.lookup(pos.adjusted_key(), found)
                ->store(pos.adjusted_key(), 0, false, ExactBound, 5, c.stored, 0);
            pos.unmake_move(e2e4);
        }
        RootLine line(e2e4);
        EXPECT_EQ(ponder_move_from_table(line, pos), c.extended);
        EXPECT_EQ(line.line.size(), c.extended ? 2 : 1);
        if (c.extended) {
            EXPECT_EQ(line.line[1], c.stored);
        }
        EXPECT_EQ(pos.to_fen(), std::string(StartFen));  // the move is taken back
    }
    RootLine none(NoMove);
    PlyState root{}, prior{};
    Position pos;
    pos.set_from_fen(std::string(StartFen), false, &root, nullptr, &prior);
    EXPECT_FALSE(ponder_move_from_table(none, pos));
}

}  // namespace
}  // namespace Varnok
