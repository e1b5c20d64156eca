// tools/datagen: self-play training data on all cores, and the merge step.
//
//   datagen [options]                 generate (see usage())
//   datagen merge [--seed S] OUT IN...
//   datagen stats FILE...
//
// The search state is process-wide, so parallelism is one worker process per
// shard. The parent builds only the read-only tables (no threads before fork),
// then forks the workers and prints a progress line from the shard headers.
// Unlike varnok-analyse's workers (fresh engines fed positions over pipes and
// watched for hangs), these are forks that each fill a shard file and only exit.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "arguments.h"
#include "merge.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "selfplay.h"
#include "startup.h"
#include "thread.h"
#include "training_data.h"

using namespace Varnok;

namespace {

// Filled by parse_generate() in the parent before the fork, so each worker inherits a finished
// copy and nothing has to be passed to it. The defaults are repeated as text in usage(); change
// both together.
struct GenerateSettings {
    std::string out_dir;
    std::string openings;
    std::string eval_file;  // empty: classical evaluation
    // A total over the shards of this run, counting what the files already hold: a rerun with the
    // same value tops the shards up rather than adding this many again.
    std::uint64_t positions = 1'000'000;
    std::uint64_t seed = 1;
    // Workers take consecutive numbers from here: base 4 with 3 workers writes shards 4, 5 and 6.
    // Runs going on at the same time with the same seed and folder need ranges that do not
    // overlap, or two processes would append to one file.
    std::uint64_t shard_base = 0;
    int workers = 1;
    int hash_mb = 4;
    int progress_seconds = 30;
    DataGen::SelfPlaySettings play;
};

void usage(std::ostream& out = std::cerr) {
    out << "usage: datagen [options]                generate self-play data\n"
           "       datagen merge [--seed S] OUT IN... combine and shuffle data files\n"
           "       datagen stats FILE...              counts and a label-quality hint\n"
           "options:\n"
           "  --openings FILE      EPD/FEN start positions (required)\n"
           "  --out DIR            shard folder (default $VARNOK_DATA_DIR/data, $VARNOK_DATA_DIR\n"
           "                       defaulting to ~/.cache/varnok)\n"
           "  --positions N        target over all workers of this run (default 1000000)\n"
           "  --nodes N            search nodes per move (default 3000)\n"
           "  --workers N          worker processes, one shard each (default 1)\n"
           "  --seed S             data seed (default 1)\n"
           "  --shard B            first shard number; worker i writes shard B+i (default 0)\n"
           "  --random-plies A B   random legal plies after the opening, A to B (default 2 6)\n"
           "  --min-ply N          first game ply recorded (default 16)\n"
           "  --hash MB            transposition table per worker (default 4)\n"
           "  --eval-file FILE     play with this network (\"Use NNUE\" true); default classical\n"
           "  --progress S         seconds between progress lines (default 30)\n";
}

// An empty variable counts as unset. With neither variable set the result is the relative path
// "./.cache/varnok".
std::string default_data_dir() {
    if (const char* dir = std::getenv("VARNOK_DATA_DIR"); dir && *dir)
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.cache/varnok";
}

// Seed 1 and shard 2 give "seed1-shard2.vtd". A rerun finds its files again through this name, so
// changing the pattern would make it start new shards. The node count and the openings are not
// part of the name: a rerun that changes them still continues the same files.
std::string shard_path(const GenerateSettings& s, std::uint64_t shard) {
    return s.out_dir + "/seed" + std::to_string(s.seed) + "-shard" + std::to_string(shard) + ".vtd";
}

// Meets the reader's demand that its fail function never returns: the exception unwinds to main(),
// which prints it and exits with status 1.
[[noreturn]] void argument_error(const std::string& problem) {
    throw std::runtime_error(problem);
}

GenerateSettings parse_generate(int argc, char* argv[]) {
    GenerateSettings s;
    s.out_dir = default_data_dir() + "/data";
    // The reader parses signed numbers, so this is the largest value it can deliver; with a lower
    // bound of 0 the casts to unsigned below lose nothing.
    constexpr long long Most = std::numeric_limits<long long>::max();
    for (Tools::ArgumentReader args(argc, argv, argument_error); args.next();) {
        const std::string& a = args.flag();
        if (a == "--openings")
            s.openings = args.value();
        else if (a == "--out")
            s.out_dir = args.value();
        else if (a == "--eval-file")
            s.eval_file = args.value();
        else if (a == "--positions")
            s.positions = std::uint64_t(args.integer(0, Most));
        else if (a == "--nodes")
            s.play.nodes = args.integer(1, 100'000'000);
        else if (a == "--workers")
            s.workers = int(args.integer(1, 1024));
        else if (a == "--seed")
            s.seed = std::uint64_t(args.integer(0, Most));
        else if (a == "--shard")
            s.shard_base = std::uint64_t(args.integer(0, Most));
        else if (a == "--random-plies") {
            // The order of the two reads matters: the minimum just stored is the lower bound of
            // the second word, so "--random-plies 6 2" is refused at the 2.
            s.play.random_plies_min = int(args.integer(0, 40));
            s.play.random_plies_max = int(args.integer(s.play.random_plies_min, 40));
        } else if (a == "--min-ply")
            s.play.min_record_ply = int(args.integer(0, 1000));
        else if (a == "--hash")
            s.hash_mb = int(args.integer(1, 4096));
        else if (a == "--progress")
            s.progress_seconds = int(args.integer(1, 86400));
        else
            throw std::runtime_error("unknown argument " + a);
    }
    if (s.openings.empty())
        throw std::runtime_error("--openings FILE is required");
    if (s.out_dir.empty())
        throw std::runtime_error("--out needs a folder");
    return s;
}

// ---------------------------------------------------------------- workers

[[noreturn]] void run_worker(const GenerateSettings& s, const std::vector<std::string>& openings, std::uint64_t shard,
                             std::uint64_t target, pid_t parent) {
    // Die with the parent; never leave orphans writing.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between the fork and the prctl() call, and then no death signal
    // would ever come. In that case the child already has another parent, which this comparison
    // detects.
    if (::getppid() != parent)
        std::_Exit(1);
    // Ctrl-C in a terminal reaches the whole process group, workers included.
    std::signal(SIGINT, SIG_IGN);  // the parent decides when workers stop
    // The search's "info" and "bestmove" lines go nowhere.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    // Only standard output is redirected; error messages still reach the parent's standard error.
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    try {
        // Set before the engine starts, which reads them as it would at start-up.
        Options["Threads"].assign_text("1");
        Options["Hash"].assign_text(std::to_string(s.hash_mb));
        Options["Use NNUE"].assign_text(s.eval_file.empty() ? "false" : "true");
        if (!s.eval_file.empty())
            Options["EvalFile"].assign_text(s.eval_file);
        start_search_services();
        // Reads the settings back after the start, so a shard is not filled under another thread
        // count or hash size than the one asked for.
        if (thread_group.size() != 1 || Options["Hash"].as_number() != s.hash_mb)
            throw std::runtime_error("the engine did not take the worker's options");

        // Opening the shard drops a game cut off earlier and loads the counts, from which the loop
        // below resumes.
        Training::DataWriter writer(shard_path(s, shard));
        // The target includes records from earlier runs, so a shard that is already full ends at
        // once. Games are appended whole and may overshoot: with a target of 1000, a shard at 990
        // that gets a game of 60 positions ends at 1050.
        while (writer.record_count() < target) {
            // The number of games in the file selects the next seed, so a resumed shard goes on
            // with the seed it would have used without the break. This relies on append_game()
            // counting a game without records too; otherwise the same seed would come up again.
            const DataGen::GameRecord game =
                DataGen::play_game(openings, s.play, DataGen::game_seed(s.seed, shard, writer.game_count()));
            writer.append_game(game.positions);
        }
    } catch (const std::exception& e) {
        std::cerr << "datagen shard " << shard << ": " << e.what() << std::endl;
        // The non-zero status is how the parent learns of the failure.
        std::_Exit(1);
    }
    std::cerr.flush();
    // Threads are still parked; exiting without destructors is the engine's own way out.
    std::_Exit(0);
}

// Zero while no stop was asked for, afterwards the signal's number, which also goes into the exit
// status.
std::atomic<int> stop_signal{0};

// Does no more than store the number, since printing or waiting is not allowed in a signal
// handler; the loop in generate() acts on it.
void on_stop_signal(int sig) { stop_signal = sig; }

// Drops fractions of a second and shows days from one full day on: 93784 seconds become "1d 2h 3m
// 4s".
std::string duration_text(double seconds) {
    // Must come before the cast below, which is undefined for infinite, NaN or negative values.
    if (!std::isfinite(seconds) || seconds < 0)
        return "?";
    const auto total = std::uint64_t(seconds);
    std::ostringstream out;
    if (total >= 86400)
        out << total / 86400 << "d ";
    out << (total / 3600) % 24 << "h " << (total / 60) % 60 << "m " << total % 60 << "s";
    return out.str();
}

struct Totals {
    std::uint64_t records = 0, games = 0;
};

// What the shard headers say; a shard not created yet counts as empty.
Totals read_totals(const GenerateSettings& s) {
    Totals t;
    for (int i = 0; i < s.workers; ++i) {
        const std::string path = shard_path(s, s.shard_base + std::uint64_t(i));
        if (!std::filesystem::exists(path))
            continue;
        try {
            // Opened anew on each call because a reader keeps the counts it found on opening and
            // would not see games added later.
            const Training::DataReader reader(path);
            t.records += reader.record_count();
            t.games += reader.game_count();
        } catch (const Training::DataError&) {
            // Being created right now; the next line will see it.
        }
    }
    return t;
}

int generate(int argc, char* argv[]) {
    const GenerateSettings s = parse_generate(argc, argv);
    // Done before the fork so that the children inherit the tables, as they do the openings loaded
    // next.
    initialise_tables(argv[0]);
    int skipped = 0;
    const std::vector<std::string> openings = DataGen::load_openings(s.openings, &skipped);
    std::filesystem::create_directories(s.out_dir);
    // Rounded up so that the shards together reach the target: 1000000 positions over 3 workers
    // give 333334 each, 1000002 in all. The sum cannot overflow, as the parser limits positions to
    // a signed 64-bit value and workers to 1024.
    const std::uint64_t per_worker = (s.positions + std::uint64_t(s.workers) - 1) / std::uint64_t(s.workers);

    std::cerr << "datagen: " << openings.size() << " openings (" << skipped << " skipped), " << s.workers
              << " workers, shards " << s.shard_base << ".." << s.shard_base + std::uint64_t(s.workers) - 1 << ", seed "
              << s.seed << ", " << s.play.nodes << " nodes per move, "
              << (s.eval_file.empty() ? std::string("classical evaluation") : "network " + s.eval_file) << ", target "
              << s.positions << " positions in " << s.out_dir << std::endl;

    // Check every existing shard before any worker starts writing.
    for (int i = 0; i < s.workers; ++i) {
        const std::string path = shard_path(s, s.shard_base + std::uint64_t(i));
        // The writer throws on a file it cannot accept, which ends the run before the first fork.
        // It would also create a missing file, hence the test for existence.
        if (std::filesystem::exists(path))
            Training::DataWriter check(path);
    }

    // Installed before the fork, so a signal arriving while workers are being started is
    // remembered and handled in the loop below.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::signal(SIGHUP, on_stop_signal);

    // Taken before any worker can write: the rate must count only this run's positions, not those
    // found in resumed shards.
    const Totals at_start = read_totals(s);
    const pid_t parent = ::getpid();
    std::map<pid_t, std::uint64_t> running;
    for (int i = 0; i < s.workers; ++i) {
        const std::uint64_t shard = s.shard_base + std::uint64_t(i);
        std::cerr.flush();
        const pid_t pid = ::fork();
        // Workers already started do not outlive this error: the parent exits through main() and
        // their death signal ends them.
        if (pid < 0)
            throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
        if (pid == 0) {
            // The inherited handler would merely set the child's own copy of stop_signal, which
            // the worker never looks at, so the parent's SIGTERM would not end it. The default
            // action does, and a game cut off by it is dropped when the shard is next opened.
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            // Never returns, so a child cannot continue this loop and fork workers of its own.
            run_worker(s, openings, shard, per_worker, parent);
        }
        running[pid] = shard;
    }

    const auto start = std::chrono::steady_clock::now();
    auto last_line = start;
    bool failed = false;
    constexpr std::chrono::minutes RecentWindow{10};
    DataGen::RecentRate recent(RecentWindow, start, at_start.records);
    auto print_progress = [&](const char* prefix) {
        const Totals t = read_totals(s);
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? double(t.records - at_start.records) / seconds : 0;
        // Example: target 1000000, 100000 records at the start and 400000 after 1000 seconds give
        // 300 positions/s and 2000 seconds left, "0h 33m 20s". The comparison also keeps the
        // unsigned subtraction from wrapping once the shards overshoot; a rate of 0 is shown as
        // "?".
        const double left = t.records >= s.positions ? 0 : double(s.positions - t.records) / rate;
        char line[320];
        const int n = std::snprintf(
            line, sizeof line, "%spositions %llu/%llu (%.2f%%), games %llu, %.0f positions/s, %s left", prefix,
            static_cast<unsigned long long>(t.records), static_cast<unsigned long long>(s.positions),
            100.0 * double(t.records) / double(std::max<std::uint64_t>(s.positions, 1)),
            static_cast<unsigned long long>(t.games), rate, rate > 0 ? duration_text(left).c_str() : "?");
        // The addition is printed at line + n, so the first text must stay shorter than the
        // buffer: snprintf returns the full length even when it had to cut the text.
        if (const auto last = recent.add(now, t.records))
            std::snprintf(line + n, sizeof line - std::size_t(n), " (last %d minutes: %.0f positions/s)",
                          int(RecentWindow.count()), *last);
        std::cerr << line << std::endl;
    };

    while (!running.empty()) {
        int status = 0;
        // Does not block, so that the loop can also attend to stop signals and progress lines.
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                // A stop signal sent to the whole process group may end workers before the parent
                // does; that is no failure. After a real failure the other shards run on, and the
                // exit status tells of it at the end.
                if (!stop_signal) {
                    std::cerr << "datagen: worker for shard " << running[done] << " failed" << std::endl;
                    failed = true;
                }
            }
            running.erase(done);
            // Collects further ended workers at once, without the sleep below.
            continue;
        }
        if (stop_signal) {
            for (const auto& [pid, shard] : running)
                ::kill(pid, SIGTERM);
            // Waits until the workers are gone, so the totals printed next are final. An
            // interrupted wait is repeated; any other error ends the loop.
            while (!running.empty()) {
                const pid_t p = ::waitpid(-1, &status, 0);
                if (p > 0)
                    running.erase(p);
                else if (errno != EINTR)
                    break;
            }
            print_progress("stopped: ");
            // The shell's convention for an end by signal: 130 for SIGINT (2), 143 for SIGTERM
            // (15).
            return 128 + stop_signal;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::chrono::steady_clock::now() - last_line >= std::chrono::seconds(s.progress_seconds)) {
            last_line = std::chrono::steady_clock::now();
            print_progress("");
        }
    }
    print_progress(failed ? "failed: " : "done: ");
    return failed ? 1 : 0;
}

int merge(int argc, char* argv[]) {
    std::uint64_t seed = 1;
    std::vector<std::string> files;
    for (Tools::ArgumentReader args(argc, argv, argument_error, 2); args.next();) {
        if (args.flag() == "--seed")
            seed = std::uint64_t(args.integer(0, std::numeric_limits<long long>::max()));
        else
            files.push_back(args.flag());
    }
    // The first name is the output, so at least one input must follow. Wrong usage gives status 2,
    // while exceptions give 1 through main().
    if (files.size() < 2) {
        usage();
        return 2;
    }
    const std::string output = files.front();
    files.erase(files.begin());
    const DataGen::MergeSummary summary = DataGen::merge_files(output, files, seed);
    std::cerr << "merged " << files.size() << " files: " << summary.records << " positions from " << summary.games
              << " games into " << output << std::endl;
    return 0;
}

// Counts, and how well the scores foretell the results: the mean squared
// difference between the engine's expected score for the search score and
// the game result (lower is better; always guessing 1/2 gives a quarter of
// the share of decisive results).
int stats(int argc, char* argv[]) {
    if (argc < 3) {
        usage();
        return 2;
    }
    initialise_tables(argv[0]);
    for (int i = 2; i < argc; ++i) {
        const Training::DataReader reader(argv[i]);
        std::uint64_t results[3] = {}, mates = 0;
        double abs_score = 0, squared_error = 0;
        std::uint64_t agree = 0, decisive = 0;
        // 65536 records of 32 bytes are 2 MB, so memory use does not grow with the file.
        const std::uint64_t batch = 1 << 16;
        std::vector<Training::PackedPosition> buffer(batch);
        for (std::uint64_t first = 0; first < reader.record_count(); first += batch) {
            const std::size_t n = reader.read(first, buffer);
            for (std::size_t j = 0; j < n; ++j) {
                const Training::PackedPosition& r = buffer[j];
                // The results -1, 0 and +1 become the indices 0, 1 and 2. Counted before the mate
                // test, so the W/D/L shares cover every record while the score figures leave out
                // the mates.
                ++results[r.result + 1];
                if (std::abs(r.score) >= TbWinInMaxPly) {
                    ++mates;
                    continue;
                }
                abs_score += std::abs(r.score);
                // Win plus half the draws, from the win and loss rates of the model.
                const double expected =
                    (1000 + win_rate_per_mille(r.score, r.ply) - win_rate_per_mille(-r.score, r.ply)) / 2000.0;
                // On the same scale as the expected score: 0, 0.5 or 1. With win rates of 600 per
                // mille for the score and 100 for its negation, expected is 0.75; a win or a draw
                // then adds 0.0625 to the error, a loss 0.5625.
                const double actual = (r.result + 1) / 2.0;
                squared_error += (expected - actual) * (expected - actual);
                // A draw or a zero score has no sign to compare. A score of +120 in a won game
                // agrees, -40 in a won game does not.
                if (r.result != 0 && r.score != 0) {
                    ++decisive;
                    agree += (r.score > 0) == (r.result > 0);
                }
            }
        }
        // The lower limit of 1 on the divisors lets an empty file, or one holding only mate
        // scores, print zeros instead of dividing by zero.
        const double n = double(std::max<std::uint64_t>(reader.record_count() - mates, 1));
        const double total = double(std::max<std::uint64_t>(reader.record_count(), 1));
        std::printf("%s: %llu positions, %llu games (%.1f per game); results W/D/L %.1f%%/%.1f%%/%.1f%% "
                    "(side to move); mean |score| %.0f; score/result MSE %.4f; sign agrees with decisive "
                    "result %.1f%%\n",
                    argv[i], static_cast<unsigned long long>(reader.record_count()),
                    static_cast<unsigned long long>(reader.game_count()),
                    double(reader.record_count()) / double(std::max<std::uint64_t>(reader.game_count(), 1)),
                    100.0 * double(results[2]) / total, 100.0 * double(results[1]) / total,
                    100.0 * double(results[0]) / total, abs_score / n, squared_error / n,
                    100.0 * double(agree) / double(std::max<std::uint64_t>(decisive, 1)));
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // The answer to --help is the usage, on standard output.
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
                usage(std::cout);
                return 0;
            }
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "merge")
            return merge(argc, argv);
        if (command == "stats")
            return stats(argc, argv);
        // Anything but the two command words is read as options for generating, so a bare
        // "datagen" ends with the message that --openings is required.
        return generate(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "datagen: " << e.what() << std::endl;
        return 1;
    }
}
