#include "thread.h"

#include <atomic>

#include <gtest/gtest.h>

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

TEST(ThreadLifecycle, DestroyingASleepingThreadRunsNoSearch) {
    auto* thread = new CountingThread(1);
    delete thread;  // joins; would hang if the exit request were lost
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

}  // namespace
}  // namespace Varnok
