// The engine's entry points in WebAssembly. main() starts the engine and
// returns with the runtime kept alive; the host then hands over one command
// line at a time through varnok_command: the page's Web Worker
// (web/engine-worker.js) from its messages, src/wasm/varnok-node.js from
// standard input. Output goes through emscripten's standard output to the
// host's print function.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <string>

#include "identity.h"
#include "options.h"
#include "output.h"
#include "startup.h"
#include "thread.h"
#include "uci.h"

using namespace Varnok;

namespace {

CommandLoop* command_loop = nullptr;
int thread_limit = 1;

// Every search thread is a worker of emscripten's pool, filled before main()
// runs: a thread asked for beyond it could never start, as its worker would
// only load after the current command returns. So "Threads" is clamped.
std::string clamp_thread_count(const std::string& command) {
    std::istringstream words(command);
    std::string word, name, value;
    words >> word;
    if (word != "setoption" || !(words >> word) || word != "name")
        return command;
    while (words >> word && word != "value")
        name += (name.empty() ? "" : " ") + word;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "threads" || !(words >> value) || value.find_first_not_of("0123456789") != std::string::npos
        || value.size() > 9 || std::stoi(value) <= thread_limit)
        return command;
    sync_println("info string Threads " + value + " is more than this build can start here; using "
                 + std::to_string(thread_limit));
    return "setoption name Threads value " + std::to_string(thread_limit);
}

#if defined(VARNOK_NO_THREADS)
// Without threads a search runs inside its "go" and no "stop" can end it: a
// search that would only end on "stop" is refused.
bool refuse_endless_search(const std::string& command) {
    std::istringstream words(command);
    std::string word;
    if (!(words >> word) || word != "go")
        return false;
    bool limited = false;
    while (words >> word) {
        if (word == "infinite" || word == "ponder")
            return sync_println("info string This build has no search threads: go " + word
                                + " would never end; give a limit (depth, nodes, movetime, mate, a clock)"),
                   true;
        limited = limited || word == "wtime" || word == "btime" || word == "movetime" || word == "depth"
                  || word == "nodes" || word == "mate" || word == "perft";
    }
    if (!limited)
        sync_println("info string This build has no search threads: a go without a limit would never end");
    return !limited;
}
#endif

}  // namespace

int main() {
    std::cout << identity_line(false) << std::endl;
    initialise_engine("");
    Options["Threads"].maximum = thread_limit;
    command_loop = new CommandLoop;
    return 0;
}

extern "C" {

// How many search threads the host can start (its pool of workers).
EMSCRIPTEN_KEEPALIVE void varnok_set_thread_limit(int limit) {
#if defined(VARNOK_NO_THREADS)
    limit = 1;
#endif
    thread_limit = std::max(limit, 1);
    // "uci" then offers only what can start, so a GUI's spin box ends there too
    // (main() sets it once the options exist, if the host calls this earlier).
    if (command_loop)
        Options["Threads"].maximum = thread_limit;
}

// Runs one command line; returns 0 after "quit" (then only varnok_release may follow).
EMSCRIPTEN_KEEPALIVE int varnok_command(const char* line) {
    if (!command_loop)
        return 0;
#if defined(VARNOK_NO_THREADS)
    if (refuse_endless_search(line))
        return 1;
#endif
    return command_loop->execute(clamp_thread_count(line)) ? 1 : 0;
}

// Waits for the running search (as the native engine does before it exits)
// and ends the threads.
EMSCRIPTEN_KEEPALIVE void varnok_release() {
    if (!command_loop)
        return;
    delete command_loop;
    command_loop = nullptr;
    release_engine();
    std::cout.flush();
}
}
