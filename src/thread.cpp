#include "thread.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "movegen.h"
#include "options.h"
#include "output.h"
#include "syzygy/tbprobe.h"
#include "timeman.h"
#include "tt.h"

namespace Varnok {

SearchLimits search_limits;
ThreadGroup thread_group;

namespace {

[[maybe_unused]] constexpr std::size_t SearchStackBytes = 8 * 1024 * 1024;  // unused without threads
// Added to every vote so that the worst thread's move still counts.
constexpr std::int64_t VoteFloor = 14;

// A thread's tables (about 21 MB) are freed with it, but glibc keeps freed
// blocks below the top of its heap, and the arenas of exited threads, for
// reuse: "Threads" 512 then 1 would keep some 10 GB. Give them back.
void return_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

void* thread_entry(void* thread) {
    static_cast<Thread*>(thread)->worker_loop();
    return nullptr;
}

#if defined(VARNOK_NO_THREADS)
// A build without threads (WebAssembly outside a cross-origin isolated page):
// a woken thread searches at once on the caller's thread, so "go" returns
// only after "bestmove", and "stop" cannot reach a running search.
Thread::Thread(std::size_t thread_index) : SearchWorker(thread_index, thread_group.stop_requested) { searching = false; }

Thread::~Thread() = default;

void Thread::wake_for_search() {
    searching = true;
    run_search();
    searching = false;
}

void Thread::wait_until_idle() {}
#else
Thread::Thread(std::size_t thread_index) : SearchWorker(thread_index, thread_group.stop_requested) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, SearchStackBytes);
    int failed = pthread_create(&native_handle, &attributes, thread_entry, this);
    pthread_attr_destroy(&attributes);
    if (failed) {
        std::fprintf(stderr, "Failed to create search thread %zu.\n", index);
        std::_Exit(1);
    }
    wait_until_idle();
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        exit_requested = true;
        searching = true;
    }
    wake_signal.notify_all();
    pthread_join(native_handle, nullptr);
}

void Thread::worker_loop() {
    while (true) {
        std::unique_lock<std::mutex> lock(mutex);
        searching = false;
        wake_signal.notify_all();
        wake_signal.wait(lock, [this] { return searching; });
        if (exit_requested)
            return;
        lock.unlock();
        run_search();
    }
}

void Thread::wake_for_search() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        searching = true;
    }
    wake_signal.notify_all();
}

void Thread::wait_until_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    wake_signal.wait(lock, [this] { return !searching; });
}

#endif

MainThread::MainThread(std::size_t thread_index) : Thread(thread_index) {
    poll_hook = [](SearchWorker& worker) { static_cast<MainThread&>(worker).check_clock(); };
    elapsed_hook = [](const SearchWorker&) { return time_budget.elapsed_ms(search_limits, thread_group.total_nodes()); };
}

void MainThread::check_clock() {
    check_countdown = TimeBudget::poll_interval(search_limits);
    if (pondering)
        return;
    const std::uint64_t nodes = thread_group.total_nodes();
    const std::int64_t elapsed =
        TimeBudget::needs_elapsed(search_limits) ? time_budget.elapsed_ms(search_limits, nodes) : 0;
    if (time_budget.out_of_time(search_limits, elapsed, nodes, stop_on_ponderhit, finished_depth > 0))
        thread_group.stop_requested = true;
}

bool ponder_move_from_table(RootLine& line, Position& pos) {
    if (line.line[0] == NoMove)
        return false;
    PlyState state;
    pos.make_move(line.line[0], state);
    bool found;
    const HashEntry* entry = transposition_table.lookup(pos.adjusted_key(), found);
    if (found && LegalMoves(pos).contains_move(entry->move()))
        line.line.push_back(entry->move());
    pos.unmake_move(line.line[0]);
    return line.line.size() > 1;
}

void ThreadGroup::set_count(std::size_t n) {
    if (!threads.empty()) {
        wait_for_search_to_end();
        for (Thread* thread : threads)
            thread->wait_until_idle();
        while (!threads.empty()) {
            delete threads.back();
            threads.pop_back();
        }
    }
    if (n > 0) {
        threads.push_back(new MainThread(0));
        for (std::size_t i = 1; i < n; ++i)
            threads.push_back(new Thread(i));
        reset_all_threads();
        // Reallocated, so that the clearing is spread over the new thread count.
        transposition_table.set_size_mb(std::size_t(Options["Hash"].as_number()));
        init_reductions(int(n));
    }
    return_freed_memory();
}

void ThreadGroup::reset_all_threads() {
    for (Thread* t : threads)
        clear_search_tables(t->history);
    MainThread* mt = main();
    mt->check_countdown = 0;
    mt->previous_best_score = InfiniteValue;
    mt->previous_time_reduction = 1.0;
}

void ThreadGroup::wait_for_search_to_end() {
    if (threads.empty())
        return;
    if (search_held_until_stop || main()->pondering)
        stop_requested = true;
    main()->wait_until_idle();
}

void ThreadGroup::start_search(const Position& pos, PlyStateListHandle& states, const SearchLimits& limits,
                               bool ponder) {
    // A search still running is stopped (its "bestmove" comes first) rather
    // than awaited, so that the command loop answers "stop" and "isready" on.
    stop_requested = true;
    main()->wait_until_idle();

    MainThread* mt = main();
    stop_requested = false;
    mt->stop_on_ponderhit = false;
    increase_depth = true;
    mt->pondering = ponder;
    search_held_until_stop =
        limits.infinite
        || !(limits.uses_clock() || limits.move_time || limits.depth || limits.nodes || limits.mate || limits.perft);

    search_limits = limits;

    RootLines lines;
    for (const ScoredMove& sm : LegalMoves(pos))
        if (limits.search_moves.empty()
            || std::find(limits.search_moves.begin(), limits.search_moves.end(), sm.move) != limits.search_moves.end())
            lines.emplace_back(sm.move);

    // Only the moves that keep the best tablebase result compete first.
    if (!lines.empty()) {
        Position root = pos;
        Tablebases::rank_tablebase_root(root, lines);
    }

    if (states)
        search_start_states = std::move(states);

    const std::string fen = pos.to_fen();
    for (Thread* thread : threads) {
        thread->node_count = 0;
        thread->tb_hit_count = 0;
        thread->best_move_switches = 0;
        thread->verify_min_ply = 0;
        thread->iteration_depth = thread->finished_depth = 0;
        thread->root_lines = lines;
        thread->root_position.set_from_fen(fen, pos.is_chess960(), &thread->root_state, thread);
        // Restores what a FEN cannot carry: the link to earlier plies, the
        // plies since the last null move, the captured piece.
        if (search_start_states)
            thread->root_state = search_start_states->back();
    }

    mt->wake_for_search();
}

void clear_for_new_game() {
    thread_group.wait_for_search_to_end();
    time_budget.available_nodes = 0;
    transposition_table.clear();
    thread_group.reset_all_threads();
    Tablebases::init(Options["SyzygyPath"].as_text());
}

void install_search_option_handlers() {
    Options.set_handler("Threads", [](const EngineOption& o) { thread_group.set_count(std::size_t(o.as_number())); });
    Options.set_handler("Hash", [](const EngineOption& o) {
        thread_group.wait_for_search_to_end();
        // A size the machine cannot give must not end the engine inside its interface.
        const std::uint64_t kept_mb = transposition_table.size_in_clusters() * sizeof(HashCluster) / (1024 * 1024);
        if (!transposition_table.set_size_mb(std::size_t(o.as_number())))
            sync_println("info string Unable to allocate " + o.as_text() + " MB for the hash table; it stays at "
                         + std::to_string(kept_mb) + " MB");
    });
    Options.set_handler("Clear Hash", [](const EngineOption&) { clear_for_new_game(); });
    Options.set_handler("SyzygyPath", [](const EngineOption& o) {
        thread_group.wait_for_search_to_end();
        Tablebases::init(o.as_text());
    });
}

std::size_t choose_best_result(std::span<const ThreadResult> results) {
    Value worst = NoneValue;
    for (const ThreadResult& r : results)
        worst = std::min(worst, r.score);

    // At most one entry per thread, so a linear list beats a map.
    std::vector<std::pair<Move, std::int64_t>> votes;
    votes.reserve(results.size());  // references into it must stay valid
    auto votes_of = [&](Move m) -> std::int64_t& {
        for (auto& [move, total] : votes)
            if (move == m)
                return total;
        return votes.emplace_back(m, 0).second;
    };

    std::size_t best = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ThreadResult& r = results[i];
        votes_of(r.move) += (r.score - worst + VoteFloor) * r.depth;
        const ThreadResult& b = results[best];
        if (std::abs(b.score) >= TbWinInMaxPly) {
            // Among proven wins the fastest, among proven losses the slowest.
            if (r.score > b.score)
                best = i;
        } else if (r.score >= TbWinInMaxPly || (r.score > -TbWinInMaxPly && votes_of(r.move) > votes_of(b.move)))
            best = i;
    }
    return best;
}

std::uint64_t ThreadGroup::total_nodes() const {
    std::uint64_t sum = 0;
    for (const Thread* thread : threads)
        sum += thread->node_count.load(std::memory_order_relaxed);
    return sum;
}

std::uint64_t ThreadGroup::total_tb_hits() const {
    std::uint64_t sum = 0;
    for (const Thread* thread : threads)
        sum += thread->tb_hit_count.load(std::memory_order_relaxed);
    return sum;
}

}  // namespace Varnok
