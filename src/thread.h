#pragma once

// The search threads. Every search thread is a native thread with an 8 MiB
// stack that sleeps in worker_loop between searches; a search wakes the main
// thread, and the main thread wakes the others. Each thread's mutex and
// condition variable guard only its two sleep/wake flags, so the search itself
// never locks: everything a search writes is either private to its thread or
// an atomic (the SearchWorker counters, the group's stop flags) or the shared
// transposition table.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <span>
#include <vector>

#include "position.h"
#include "root_line.h"
#include "search.h"
#include "search_limits.h"
#include "types.h"

namespace Varnok {

// A search thread: a native thread that sleeps between searches, and the
// search state (SearchWorker) it searches with.
class alignas(64) Thread : public SearchWorker {
public:
    explicit Thread(std::size_t thread_index);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // What a woken thread does: the iterative deepening for a helper thread,
    // the control of the whole search for the main thread (both in iterate.cpp).
    virtual void run_search();

    void wake_for_search();
    void wait_until_idle();

private:
    friend void* thread_entry(void*);
    void worker_loop();

    std::mutex mutex;
    std::condition_variable wake_signal;
    bool exit_requested = false;
    bool searching = true;  // true until the native thread first goes to sleep
    pthread_t native_handle{};
};

class MainThread final : public Thread {
public:
    explicit MainThread(std::size_t thread_index);

    void run_search() override;
    // The stop test against the clock and the node limit (not while pondering):
    // the search's poll hook.
    void check_clock();

    double previous_time_reduction = 1.0;
    Value previous_best_score = InfiniteValue;
    Value recent_scores[4] = {};

    // Written by start_search while this thread sleeps, otherwise only by
    // this thread; "ponderhit" clears `pondering` from the command loop.
    bool stop_on_ponderhit = false;
    std::atomic<bool> pondering{false};
};

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Destroys the current threads (after the running search, if any, has
    // ended) and creates n new ones; 0 only destroys.
    void set_count(std::size_t n);

    void reset_all_threads();

    // Searches pos on every thread, after stopping the search still running,
    // if any. The game records behind pos come in states; an empty handle (a
    // second "go" without "position") keeps those of the previous search.
    void start_search(const Position& pos, PlyStateListHandle& states, const SearchLimits& limits, bool ponder);

    // Waits until the main thread is idle. A search that would only end on
    // "stop" (infinite or pondering) is stopped first: the caller is the
    // command loop, the only reader of that "stop".
    void wait_for_search_to_end();

    MainThread* main() const { return static_cast<MainThread*>(threads.front()); }
    std::size_t size() const { return threads.size(); }
    bool empty() const { return threads.empty(); }
    auto begin() const { return threads.begin(); }
    auto end() const { return threads.end(); }

    std::uint64_t total_nodes() const;
    std::uint64_t total_tb_hits() const;

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> increase_depth{true};

private:
    std::vector<Thread*> threads;
    // The records of the searched game; every root record links back into it.
    PlyStateListHandle search_start_states;
    // The last search ends only on "stop": "go infinite", or a "go" without
    // any limit (no clock, depth, nodes, move time, mate or perft).
    bool search_held_until_stop = false;
};

extern ThreadGroup thread_group;

// Tries to extend a one-move line by a second move from the hash table, kept
// only if legal. Returns whether the line has two moves now.
bool ponder_move_from_table(RootLine& line, Position& pos);

// Handler of "ucinewgame" and "Clear Hash".
void clear_for_new_game();

// Connects the handlers of "Threads", "Hash" and "Clear Hash".
void install_search_option_handlers();

// One thread's result as the vote sees it.
struct ThreadResult {
    Move move;
    Value score;
    int depth;
};

// The index of the result to report: the move with the most votes (score
// above the worst, times depth), or among proven wins the fastest.
std::size_t choose_best_result(std::span<const ThreadResult> results);

}  // namespace Varnok
