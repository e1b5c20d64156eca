#pragma once

// For death tests of the engine's fatal paths, in the child process: what an
// exit through std::exit would do wrong while search threads are alive.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Varnok::Test {

// Static destructors must not run at a fatal exit (they would tear down what
// live threads use): one that ran turns the exit status into 3.
inline void arm_destructor_sentinel() {
    struct DestructorSentinel {
        ~DestructorSentinel() { std::_Exit(3); }
    };
    static DestructorSentinel sentinel;
}

// A thread that stays blocked, as an idle search thread does, until the process ends.
// Its mutex and condition are never destroyed, so that only the sentinel can tell.
inline void start_idle_thread() {
    static auto* mutex = new std::mutex;
    static auto* never = new std::condition_variable;
    std::thread([] {
        std::unique_lock<std::mutex> lock(*mutex);
        never->wait(lock, [] { return false; });
    }).detach();
}

}  // namespace Varnok::Test
