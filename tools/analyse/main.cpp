// varnok-analyse: the engine over a file of positions (EPD) or games (PGN).
// See the "Batch analysis" section of the README; its command line is settings.cpp.


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "annotate.h"
#include "atomic_file.h"
#include "epd.h"
#include "misc.h"
#include "movegen.h"
#include "options.h"
#include "output.h"
#include "pgn.h"
#include "position.h"
#include "records.h"
#include "san.h"
#include "settings.h"
#include "startup.h"
#include "uci.h"
#include "worker.h"

using namespace Varnok;
using namespace Varnok::Analyse;

namespace {

constexpr std::int64_t ProgressIntervalMs = 1000;
constexpr std::int64_t LogProgressIntervalMs = 10000;  // when standard error is no terminal
constexpr std::int64_t SaveIntervalMs = 1000;
// 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
constexpr int ExitInterrupted = 130;

// Set by the signal handler and polled by the main loop and the worker threads.
std::atomic<bool> interrupted{false};

// Does no more than set the flag and restore the default action, since little else is allowed in a
// signal handler. Saving and stopping the workers is left to the loop in Run::execute.
extern "C" void on_interrupt(int) {
    interrupted = true;
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// False means that the file could not be opened, and text is then unchanged. For an output file
// the callers take this as "no earlier run". An empty file gives true and an empty text.
bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock_text(double seconds) {
    // Adding 0.5 rounds to the nearest second: 59.6 gives "1:00", and 3725 gives "1:02:05".
    const long long s = (long long)(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Standard error carries the progress line and one line per input error.
class Reporter {
public:
    Reporter() : terminal_(isatty(STDERR_FILENO)) {}

    // Erases a progress line in place first, so that the message does not run into it; a later
    // call of progress draws it again.
    void line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear_progress();
        std::cerr << text << std::endl;
    }
    // The main loop calls this about ten times a second, and calls that come too early are
    // dropped. A final text is printed whatever the time.
    void progress(const std::string& text, bool final) {
        std::lock_guard<std::mutex> lock(mutex_);
        const TimePoint t = now();
        if (!final && t - last_ < (terminal_ ? ProgressIntervalMs : LogProgressIntervalMs))
            return;
        last_ = t;
        if (terminal_) {
            // "\r\033[K" goes back to the start of the line and erases it, so the new text
            // replaces the old one. The final text gets a line end and is no longer subject to
            // erasing, hence shown_ = !final.
            std::cerr << "\r\033[K" << text << (final ? "\n" : "") << std::flush;
            shown_ = !final;
        } else
            std::cerr << text << std::endl;
    }

private:
    // The caller must hold mutex_. Locking it here would block, as a std::mutex cannot be taken
    // twice by one thread.
    void clear_progress() {
        if (terminal_ && shown_)
            std::cerr << "\r\033[K";
        shown_ = false;
    }
    std::mutex mutex_;
    bool terminal_;
    bool shown_ = false;
    TimePoint last_ = 0;
};

// One unit of work: an EPD position or a PGN game, by item number.
struct EpdItem {
    // Counted over all input files, including positions of other shards and lines that could not
    // be parsed.
    int item;
    std::string file;
    int line;
    EpdPosition position;
};

struct GameItem {
    int item;
    PgnGame game;
    PlayedGame played;
};

// Identifies a game by what is analysed, the start position and the moves. Games that differ in
// their tags alone have the same key.
std::string game_key(const PlayedGame& played) {
    std::string key = played.start_fen;
    for (Move m : played.moves) {
        key += ' ';
        key += format_move(m, false);
    }
    return key;
}

// Runs the work over the workers and keeps the output file current.
class Run {
public:
    // Keeps references, so the settings and the reporter must outlive the Run.
    Run(const Settings& settings, Reporter& reporter) : s_(settings), reporter_(reporter) {}

    // work(worker, index) analyses pending item index and returns its text,
    // or nullopt when it was interrupted or the worker failed; label(index)
    // names the item in a failure's report.
    template<typename Work, typename Label>
    int execute(std::size_t pending, const std::string& noun, Work work, Label label);

    // Items finished, by item number: their output text.
    std::map<int, std::string> finished;
    // Written in front of the items at every save; empty unless the format is CSV.
    std::string header;
    std::atomic<std::uint64_t> positions{0};  // searches done in this run
    std::atomic<std::int64_t> search_ms{0};   // their time as the engine reported it
    std::atomic<bool> failed{false};

private:
    // Once the worker threads run, the caller must hold mutex_, because they add to finished.
    void save();

    const Settings& s_;
    Reporter& reporter_;
    // Guards finished and, inside execute, the replacement of workers, the failure count and the
    // dirty flag. The reporter's mutex may be taken while this one is held. The reverse does not
    // happen, so the two cannot deadlock.
    std::mutex mutex_;
};

void Run::save() {
    // The whole file is built anew each time. The map is ordered by item number, so the output is
    // in input order whichever worker finishes first.
    std::string text = header;
    for (const auto& [item, t] : finished)
        text += t;
    if (!Tools::write_atomically(s_.output, text)) {
        reporter_.line("varnok-analyse: cannot write " + s_.output);
        failed = true;
    }
}

// Why a worker failed, with what it last said.
std::string failure_report(const EngineWorker& worker) {
    std::string text = "the engine worker " + worker.failure();
    const std::vector<std::string> messages = worker.last_messages();
    if (!messages.empty()) {
        text += "; its last messages:";
        for (const std::string& m : messages)
            text += "\n  " + m;
    }
    return text;
}

// Runs in stages: write what is already finished, start the workers, check the first one's answers
// to the options, then let one thread per worker take items until none is left. The calling thread
// meanwhile saves, shows progress and watches for Ctrl-C. Returns 0 when everything was done, 1
// after a failure and ExitInterrupted after Ctrl-C. Items finished earlier must be in finished
// before the call, since the first save replaces the output file.
template<typename Work, typename Label>
int Run::execute(std::size_t pending, const std::string& noun, Work work, Label label) {
    const std::size_t earlier = finished.size();
    save();  // the output exists from the start, so a rerun finds what an earlier run left
    if (failed)
        return 1;
    if (pending == 0) {
        reporter_.progress(noun + ": nothing to do, " + std::to_string(earlier) + " finished earlier", true);
        return 0;
    }

    std::vector<std::pair<std::string, std::string>> options = {{"Threads", std::to_string(s_.threads)},
                                                                {"Hash", std::to_string(s_.hash)}};
    options.insert(options.end(), s_.options.begin(), s_.options.end());
    char self[4096];
    // readlink does not end the text with a zero byte, so the string is built from the length. If
    // the link cannot be read, its own path serves as the program.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = length > 0 ? std::string(self, std::size_t(length)) : "/proc/self/exe";
    const WorkerTimeouts timeouts = timeouts_for_limits(s_.depth, s_.nodes, s_.movetime);

    // Every worker started gets a number of its own, for its own debug log:
    // one file written by many processes would interleave their lines, and a
    // restarted worker must not overwrite the log of the one that failed.
    std::atomic<int> started{0};
    // Set on Ctrl-C or when the run gives up: the searches in flight end.
    std::atomic<bool> abandon{false};
    const auto start_worker = [&] {
        // A copy for this worker, since the log name differs: for the third worker started, "log"
        // becomes "log.3". The counter is atomic because the worker threads call this too when
        // they replace a worker.
        std::vector<std::pair<std::string, std::string>> own = options;
        const int number = ++started;
        for (auto& [name, value] : own)
            if (Settings::is_debug_log(name) && !value.empty())
                value += "." + std::to_string(number);
        // The worker is handed the address of abandon, which is declared before the workers and
        // therefore outlives them.
        return std::make_unique<EngineWorker>(program, own, timeouts, &abandon);
    };

    // No more workers than items. pending is not 0 here, so with at least one job workers[0]
    // exists.
    const std::size_t jobs = std::min<std::size_t>(std::size_t(s_.jobs), pending);
    if (const std::string warning = memory_warning(jobs, s_.hash, available_memory_mb()); !warning.empty())
        reporter_.line("varnok-analyse: " + warning);
    std::vector<std::unique_ptr<EngineWorker>> workers;
    for (std::size_t i = 0; i < jobs; ++i)
        workers.push_back(start_worker());

    // The options are the same for every worker: the first one's answers
    // stand for all. A refused value would give results of other settings.
    if (!workers[0]->wait_ready()) {
        reporter_.line("varnok-analyse: " + failure_report(*workers[0]) + "\nvarnok-analyse: nothing was searched");
        return 1;
    }
    bool refused = false;
    // Goes on after a refusal so that the user sees the worker's other messages too.
    for (const std::string& m : workers[0]->startup_messages()) {
        reporter_.line("varnok-analyse: engine: " + m);
        refused = refused || is_refusal(m);
    }
    if (refused) {
        reporter_.line("varnok-analyse: the engine refused an option (above); nothing was searched");
        return 1;
    }

    // next is the index to hand out, done counts the results of this run, and running counts the
    // threads still in their loop.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> running{jobs};
    // Failures one after another, without a finished item between them: as
    // many as there are workers (at least 2) and the fault is not the items'.
    const int give_up_after = std::max<int>(2, int(jobs));
    // Guarded by mutex_ and set back to 0 by a finished item. With one worker two failures in a
    // row end the run, with eight workers it takes eight.
    int failures_in_a_row = 0;
    std::atomic<bool> give_up{false};
    std::condition_variable wake;
    // True while finished holds results that are not in the output file yet; guarded by mutex_.
    bool dirty = false;

    // Takes the lock itself, so it must be called without it. The test of give_up keeps the
    // closing message from being printed again by threads that fail later.
    const auto note_failure = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        reporter_.line("varnok-analyse: " + text);
        failed = true;
        if (++failures_in_a_row >= give_up_after && !give_up) {
            // Both flags are needed: give_up keeps the threads from taking items and starting
            // workers, abandon ends the searches in flight.
            give_up = true;
            abandon = true;
            reporter_.line("varnok-analyse: stopping: " + std::to_string(failures_in_a_row)
                           + " failures in a row (see above); run the same command again to go on");
        }
    };
    // A failed worker is replaced; the old one is already ended.
    const auto replace = [&](std::size_t w) {
        if (interrupted || give_up)
            return false;
        // The new worker is started before the lock is taken, so the other threads are not held
        // up. fresh is declared before the lock and thus destroyed after it, so the old worker
        // also goes away with the lock released.
        std::unique_ptr<EngineWorker> fresh = start_worker();
        std::lock_guard<std::mutex> lock(mutex_);
        workers[w].swap(fresh);
        return true;
    };

    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < jobs; ++w)
        threads.emplace_back([&, w] {
            // Only this thread replaces workers[w]; the main thread reads it under the lock.
            for (;;) {
                // Fetched anew in each round, because replace destroys the worker that the
                // previous reference stood for.
                EngineWorker& worker = *workers[w];
                // Asked before an index is taken, so a worker that fails to start does not cost an
                // item.
                if (!worker.wait_ready()) {
                    note_failure(failure_report(worker));
                    if (!replace(w))
                        break;
                    continue;
                }
                if (interrupted || give_up)
                    break;
                // The atomic increment gives each thread an index of its own. next may run past
                // pending, once for each thread that finds nothing left.
                const std::size_t index = next++;
                if (index >= pending)
                    break;
                // Runs without the lock, so the searches go on side by side.
                std::optional<std::pair<int, std::string>> result = work(worker, index);
                // A search stopped when the run gave up is no result.
                if (result && !abandon) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    finished[result->first] = result->second;
                    dirty = true;
                    failures_in_a_row = 0;
                    ++done;
                    continue;
                }
                // Without a result after Ctrl-C or giving up, the worker is not to blame: no
                // failure is noted and no new worker started.
                if (abandon || interrupted)
                    break;
                // The index is not handed out again in this run. The item stays missing from
                // finished, and that is how a rerun finds it.
                note_failure(label(index) + ": " + failure_report(worker) + "\n  (skipped; a rerun tries it again)");
                if (!replace(w))
                    break;
            }
            // running falls under the same lock that guards the results, so when the main loop
            // sees 0 the results of all threads are already in finished.
            std::lock_guard<std::mutex> lock(mutex_);
            --running;
            wake.notify_all();
        });

    const TimePoint start = now();
    TimePoint saved = start;
    bool stopping = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes after 100 ms at the latest, because the signal handler cannot notify a condition
        // variable and interrupted has to be polled.
        wake.wait_for(lock, std::chrono::milliseconds(100));
        // stopping makes this happen once. The lock is held here, so no thread can swap a worker
        // while stop() is called on it.
        if (interrupted && !stopping) {
            stopping = true;
            abandon = true;
            for (auto& w : workers)
                w->stop();
        }
        // Saves at most about once a second, since each save rewrites the file, but at once when
        // the last thread has ended. Otherwise the last results would not be written.
        if (dirty && (now() - saved >= SaveIntervalMs || running == 0)) {
            save();
            dirty = false;
            saved = now();
        }
        // At least one millisecond, so that the divisions below have no zero divisor.
        const double seconds = std::max<double>(1, double(now() - start)) / 1000;
        const double rate = double(done) / seconds;
        std::string text = noun + ": " + std::to_string(done) + "/" + std::to_string(pending) + " done";
        if (earlier)
            text += " (+" + std::to_string(earlier) + " earlier)";
        if (noun == "games")
            text += ", " + std::to_string(positions) + " positions";
        char rate_text[64];
        std::snprintf(rate_text, sizeof rate_text, ", %.2f/s", noun == "games" ? double(positions) / seconds : rate);
        text += rate_text;
        // The time left needs a rate above 0, hence the test of done. With 20 of 50 items done in
        // 10 seconds the rate is 2 per second, and the other 30 give "0:15 left". done cannot
        // change between these reads, as it is raised under the lock held here.
        text += done && done < pending ? ", " + clock_text(double(pending - done) / rate) + " left"
                                       : ", " + clock_text(seconds) + " elapsed";
        // Read before unlocking, so the last text is printed from the final counts. The terminal
        // is written to without the lock, so slow output does not hold up the workers.
        const bool last = running == 0;
        lock.unlock();
        reporter_.progress(text, last);
        lock.lock();
        if (last)
            break;
    }
    lock.unlock();
    // The threads use local variables of this function by reference, and destroying a std::thread
    // that was not joined would end the program.
    for (std::thread& t : threads)
        t.join();
    workers.clear();
    char figures[160];
    std::snprintf(figures, sizeof figures, "%llu searches in %.1f s wall time, %.1f s search time, %zu workers",
                  (unsigned long long)positions.load(), double(now() - start) / 1000, double(search_ms) / 1000, jobs);
    reporter_.line(figures);
    // Comes before the test of failed, so an interrupted run returns 130 even if items failed. The
    // count includes items from earlier runs.
    if (interrupted) {
        reporter_.line("varnok-analyse: interrupted; " + std::to_string(finished.size()) + " finished items are in "
                       + s_.output + ", run the same command again to go on");
        return ExitInterrupted;
    }
    return failed ? 1 : 0;
}

// A rerun with other settings must not resume: the file would mix results
// of two settings and the counts would take them as one.
std::string settings_error(int item, const std::string& found, const Settings& s) {
    // An empty text means that the settings agree, and is passed on without the advice.
    const std::string error = check_settings(item, found, s.record_settings());
    return error.empty() ? error : error + "; run with those settings to go on, or write to another output file";
}

// Reads the positions of the shard, takes over the results an earlier run left in the output, and
// searches the rest. Whatever makes the old output unusable is found before execute, whose first
// save would replace it.
int run_epd(const Settings& s, Reporter& reporter) {
    const RecordFormat format = s.format.value_or(format_for_path(s.output));
    std::vector<EpdItem> items;
    bool input_errors = false;
    int item = 0;
    for (const std::string& path : s.inputs) {
        std::ifstream in(path);
        if (!in) {
            reporter.line("varnok-analyse: cannot read " + path);
            return 1;
        }
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            if (!is_epd_position(text))
                continue;
            // The number is raised before the shard is tested and before the line is parsed. Every
            // shard therefore numbers the positions alike, and an unreadable line keeps its
            // number.
            if (!in_shard(++item, s.shard))
                continue;
            EpdParse parsed = parse_epd_line(text);
            if (!parsed.error.empty()) {
                reporter.line(path + ":" + std::to_string(line) + ": " + parsed.error + "; skipped");
                input_errors = true;
                continue;
            }
            items.push_back({item, base_name(path), line, parsed.position});
        }
    }

    Run run(s, reporter);
    run.header = format == RecordFormat::Csv ? csv_header() + "\n" : "";
    std::map<int, std::string> keys;
    for (const EpdItem& e : items)
        keys[e.item] = e.position.fen;
    std::string existing;
    if (read_file(s.output, existing)) {
        std::istringstream in(existing);
        const RecordFile file = read_records(in, format);
        std::vector<std::pair<int, std::string>> resumed;
        for (const EpdRecord& r : file.records)
            resumed.emplace_back(r.item, r.fen);
        // The first problem found is kept: an unreadable file, then items that do not fit the
        // input, then other settings.
        std::string error = file.error.empty() ? check_resumed(keys, resumed) : file.error;
        for (const EpdRecord& r : file.records)
            if (error.empty())
                error = settings_error(r.item, r.settings, s);
        if (!error.empty()) {
            reporter.line("varnok-analyse: " + s.output + ": " + error + "; not overwritten");
            return 1;
        }
        // Old records are formatted again with the same line end as new ones, so a resumed file
        // looks like one written in a single run.
        for (const EpdRecord& r : file.records)
            run.finished[r.item] = format_record(r, format) + "\n";
    }
    // Points into items, which must not grow or be reordered from here on.
    std::vector<const EpdItem*> pending;
    for (const EpdItem& e : items)
        if (!run.finished.count(e.item))
            pending.push_back(&e);

    const std::string go = s.go_command(), settings = s.record_settings();
    const int status = run.execute(
        pending.size(), "positions",
        [&](EngineWorker& worker, std::size_t index) -> std::optional<std::pair<int, std::string>> {
            const EpdItem& e = *pending[index];
            SearchResult r;
            // "ucinewgame" tells the engine that the next position is unrelated to the last. The
            // test of interrupted drops a search that Ctrl-C cut short, although it may have
            // delivered a move.
            if (!worker.search({"ucinewgame", "position fen " + e.position.fen, go}, r) || interrupted)
                return std::nullopt;
            ++run.positions;
            run.search_ms += r.time_ms;
            PlyState rec;
            Position pos;
            pos.set_from_fen(e.position.fen, false, &rec, nullptr);
            const Move best = parse_move_text(pos, r.best_move);
            EpdRecord out;
            out.item = e.item, out.file = e.file, out.line = e.line, out.id = e.position.id, out.fen = e.position.fen;
            for (const std::string& m : e.position.bm)
                out.bm += (out.bm.empty() ? "" : " ") + m;
            for (const std::string& m : e.position.am)
                out.am += (out.am.empty() ? "" : " ") + m;
            // If the engine's text is no move in this position, it is written as it came.
            out.best = best == NoMove ? r.best_move : format_san(pos, best);
            out.move = r.best_move, out.score = r.score, out.depth = r.depth, out.nodes = r.nodes;
            out.time_ms = r.time_ms, out.pv = line_to_san(pos, r.pv), out.settings = settings;
            // Without "bm" or "am" the record's solved is left as it was created, because solves
            // would accept any move.
            if (has_solution(e.position))
                out.solved = solves(e.position, best);
            return std::pair{e.item, format_record(out, format) + "\n"};
        },
        [&](std::size_t index) {
            const EpdItem& e = *pending[index];
            return "item " + std::to_string(e.item) + " (" + e.file + ":" + std::to_string(e.line) + ")";
        });

    // The summary is taken from the finished texts read back as records, so it covers the items of
    // earlier runs too.
    std::string text;
    for (const auto& [n, t] : run.finished)
        text += t;
    std::istringstream in(text);
    std::cout << solve_summary(read_records(in, format).records) << std::flush;
    // The status of the run goes first, so 130 is kept; skipped input lines turn a 0 into 1.
    return status ? status : input_errors ? 1 : 0;
}

// Reads the games of the files in turn, numbered over all files, and hands
// those of the shard to visit(path, item, game, played game). A game that
// cannot be read or played comes with the error in its played game.
// False if a file cannot be opened.
template<typename Visit>
bool read_games(const std::vector<std::string>& paths, const Shard& shard, Reporter& reporter, Visit visit) {
    int item = 0;
    for (const std::string& path : paths) {
        std::ifstream in(path);
        if (!in) {
            reporter.line("varnok-analyse: cannot read " + path);
            return false;
        }
        PgnReader reader(in);
        for (PgnGame g; reader.next(g);) {
            // As with EPD positions, games of other shards and games with errors are counted, so
            // the numbers agree between shards.
            if (!in_shard(++item, shard))
                continue;
            // A game that could not be read is not played; its error is passed on in place of
            // moves.
            PlayedGame played = g.error.empty() ? play_game(g) : PlayedGame{{}, {}, g.error};
            visit(path, item, g, played);
        }
    }
    return true;
}

int run_pgn(const Settings& s, Reporter& reporter) {
    std::vector<GameItem> items;
    bool input_errors = false;
    const bool readable =
        read_games(s.inputs, s.shard, reporter, [&](const std::string& path, int item, PgnGame& g, PlayedGame& played) {
            if (!played.error.empty()) {
                reporter.line(path + ": " + played.error + "; game " + std::to_string(item) + " skipped");
                input_errors = true;
                return;
            }
            // Both are moved out. read_games does not use their contents after the visit.
            items.push_back({item, std::move(g), std::move(played)});
        });
    if (!readable)
        return 1;

    Run run(s, reporter);
    std::map<int, std::string> keys;
    for (const GameItem& g : items)
        keys[g.item] = game_key(g.played);
    std::string existing;
    if (read_file(s.output, existing)) {
        std::string error;
        const std::vector<PgnChunk> chunks = split_games(existing, error);
        std::vector<std::pair<int, std::string>> resumed;
        for (const PgnChunk& c : chunks) {
            // The annotated game is played again to get its key. If that fails, the error text
            // takes the key's place, and it is no game's key.
            const PlayedGame played = play_game(c.game);
            resumed.emplace_back(c.item, played.error.empty() ? game_key(played) : played.error);
        }
        if (error.empty())
            error = check_resumed(keys, resumed);
        for (const PgnChunk& c : chunks)
            if (error.empty())
                error = settings_error(c.item, c.game.tag(SettingsTag), s);
        if (!error.empty()) {
            reporter.line("varnok-analyse: " + s.output + ": " + error + "; not overwritten");
            return 1;
        }
        // The old text is taken over without annotating the game anew.
        for (const PgnChunk& c : chunks)
            run.finished[c.item] = c.text;
    }
    std::vector<const GameItem*> pending;
    for (const GameItem& g : items)
        if (!run.finished.count(g.item))
            pending.push_back(&g);

    const std::string go = s.go_command();
    const int status = run.execute(
        pending.size(), "games",
        [&](EngineWorker& worker, std::size_t index) -> std::optional<std::pair<int, std::string>> {
            const GameItem& g = *pending[index];
            std::vector<SearchResult> searches;
            std::string position = "position fen " + g.played.start_fen + " moves";
            // Sent once for the game and not for each position, since the positions follow from
            // one another.
            worker.send("ucinewgame");
            // Runs to ply == size(), so a game of 40 moves by either side gets 41 searches. The
            // loss of the last move needs the search of the final position.
            for (std::size_t ply = 0; ply <= g.played.moves.size(); ++ply) {
                // position grows by one move per round: "... moves", then "... moves e2e4", then
                // "... moves e2e4 e7e5".
                if (ply > 0)
                    position += " " + format_move(g.played.moves[ply - 1], false);
                SearchResult r;
                // One failed search drops the whole game, so a rerun starts it again from its
                // first position.
                if (!worker.search({position, go}, r) || interrupted)
                    return std::nullopt;
                ++run.positions;
                run.search_ms += r.time_ms;
                searches.push_back(r);
            }
            return std::pair{g.item, annotate_game(g.game, g.played, searches, s.annotate, g.item)};
        },
        [&](std::size_t index) { return "game " + std::to_string(pending[index]->item); });
    return status ? status : input_errors ? 1 : 0;
}

// The inputs are read completely before the output is written, so the output may be one of the
// inputs. Any error leaves it as it was.
int run_merge(const Settings& s, Reporter& reporter) {
    std::vector<NamedText> inputs;
    for (const std::string& path : s.inputs) {
        NamedText t{path, {}};
        if (!read_file(path, t.text)) {
            reporter.line("varnok-analyse: cannot read " + path);
            return 1;
        }
        inputs.push_back(std::move(t));
    }
    std::string error;
    const std::string merged = merge_outputs(inputs, error);
    if (!error.empty()) {
        reporter.line("varnok-analyse: " + error);
        return 1;
    }
    if (!Tools::write_atomically(s.output, merged)) {
        reporter.line("varnok-analyse: cannot write " + s.output);
        return 1;
    }
    const auto first = merged.find_first_not_of(" \t\r\n");
    // A merged text that starts with "[" is PGN and has no positions to count as solved.
    if (first != std::string::npos && merged[first] != '[') {
        std::istringstream in(merged);
        // CSV output starts with its header line; other records are taken as JSON lines.
        const RecordFormat format =
            merged.compare(0, csv_header().size(), csv_header()) == 0 ? RecordFormat::Csv : RecordFormat::JsonLines;
        std::cout << solve_summary(read_records(in, format).records) << std::flush;
    }
    return 0;
}

// Every game of the files played out: one line each, so that another PGN reader
// can be compared with this one line by line.
int run_replay(const Settings& s, Reporter& reporter) {
    bool errors = false;
    const bool readable =
        read_games(s.inputs, Shard{}, reporter,
                   [&](const std::string& path, int item, const PgnGame& g, const PlayedGame& played) {
                       if (!played.error.empty()) {
                           // Errors go to standard output with the item number, so the listing
                           // still has a line for this game.
                           std::cout << item << " error " << path << ": " << played.error << "\n";
                           errors = true;
                           return;
                       }
                       std::deque<PlyState> records(1);
                       Position pos;
                       pos.set_from_fen(played.start_fen, false, &records.back(), nullptr);
                       for (Move m : played.moves) {
                           records.emplace_back();
                           pos.make_move(m, records.back());
                       }
                       // A line holds the number, the count of moves, the result or "-", and the
                       // final position, for example "3 41 1-0" and the FEN.
                       std::cout << item << " " << played.moves.size() << " " << (g.result.empty() ? "-" : g.result)
                                 << " " << pos.to_fen();
                       if (s.count_comments) {
                           // The comparison gives 1 or 0, so the opening comment counts like the
                           // comment of one move.
                           int comments = !g.opening_comment.empty();
                           for (const PgnMove& m : g.moves)
                               comments += !m.comment.empty();
                           std::cout << " comments " << comments;
                       }
                       std::cout << "\n";
                   });
    return !readable || errors ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before parse_arguments: this is the worker's own entry, taken when "uci-worker" is
    // the sole argument.
    if (argc == 2 && std::string(argv[1]) == "uci-worker")
        return run_worker(argv[0]);

    const Settings settings = parse_arguments(argc, argv);
    initialise_tables(argv[0]);
    // Names are checked here so that a misspelt option is reported before a worker is started.
    for (const auto& [name, value] : settings.options)
        if (!Options.contains(name))
            usage_error("the engine has no option '" + name + "'");
    // Writing to a worker that has ended would otherwise kill this program; with the signal
    // ignored the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_interrupt);
    Reporter reporter;
    if (settings.command == "merge")
        return run_merge(settings, reporter);
    if (settings.command == "replay")
        return run_replay(settings, reporter);
    return settings.command == "epd" ? run_epd(settings, reporter) : run_pgn(settings, reporter);
}
