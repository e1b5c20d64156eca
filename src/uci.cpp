#include "uci.h"

#include <iostream>
#include <sstream>

#include "identity.h"
#include "options.h"
#include "thread.h"

namespace Varnok {

namespace {

std::mutex output_mutex;

using Words = std::istringstream;

// "stop" and "quit" raise the thread group's stop_requested flag.
void handle_stop(CommandLoop::State&) { thread_group.stop_requested = true; }

// Switches a running ponder search into a normal timed one by clearing the
// main thread's pondering flag.
void handle_ponderhit(CommandLoop::State&) { thread_group.main()->pondering = false; }

void handle_uci() {
    OutputLock lock;
    std::cout << "id name " << identity_line(true) << "\n";
    Options.print_options(std::cout);
    std::cout << "\nuciok" << std::endl;
}

// setoption name <words...> [value <words...>]: names and values may hold
// blanks; runs of blanks are joined to one.
void handle_setoption(Words& words) {
    // Search threads read options, and some handlers free what they use.
    thread_group.wait_for_search_to_end();
    std::string word, name, value;
    words >> word;  // "name"
    while (words >> word && word != "value")
        name += (name.empty() ? "" : " ") + word;
    while (words >> word)
        value += (value.empty() ? "" : " ") + word;

    if (Options.contains(name))
        Options[name].assign_text(value);
    else
        sync_println("No such option: " + name);
}

// Parses the words of "go" into limits. A number that cannot be read leaves its
// field 0 and ends the parsing; the search starts with what was read.
void parse_go(Words& words, SearchLimits& limits, bool& ponder) {
    std::string word;
    while (words >> word) {
        if (word == "searchmoves")
            while (words >> word) {
                // Each word becomes parse_move_text(position, word) once the board lands.
            }
        else if (word == "wtime")     words >> limits.time[White];
        else if (word == "btime")     words >> limits.time[Black];
        else if (word == "winc")      words >> limits.increment[White];
        else if (word == "binc")      words >> limits.increment[Black];
        else if (word == "movestogo") words >> limits.moves_to_go;
        else if (word == "depth")     words >> limits.depth;
        else if (word == "nodes")     words >> limits.nodes;
        else if (word == "movetime")  words >> limits.move_time;
        else if (word == "mate")      words >> limits.mate;
        else if (word == "perft")     words >> limits.perft;
        else if (word == "infinite")  limits.infinite = 1;
        else if (word == "ponder")    ponder = true;
    }
}

void handle_go(CommandLoop::State&, Words& words) {
    SearchLimits limits;
    limits.start_time = now();
    bool ponder = false;
    parse_go(words, limits, ponder);
    // ThreadGroup::start_search(position, states, limits, ponder) goes here.
}

// position startpos|fen <fen> [moves <moves...>]
void handle_position(CommandLoop::State&, Words&) {}

// clear_for_new_game of the thread group.
void handle_ucinewgame(CommandLoop::State&) { clear_for_new_game(); }

void handle_isready() { sync_println("readyok"); }

// Replaces the position by its colour-flipped mirror.
void handle_flip(CommandLoop::State&) {}

// run_benchmark with the rest of the line.
void handle_bench(CommandLoop::State&, Words&) {}

// Board diagram, FEN, key, checkers and tablebase results of the position.
void handle_d(CommandLoop::State&) {}

// Evaluation breakdown of the position.
void handle_eval(CommandLoop::State&) {}

void handle_compiler() { sync_println(compiler_description()); }

// Writes the loaded network to the named file (or the default name for the
// built-in network).
void handle_export_net(Words&) {}

}  // namespace

OutputLock::OutputLock() : guard_(output_mutex) {}

void sync_println(std::string_view text) {
    OutputLock lock;
    std::cout << text << std::endl;
}

// The loop's own position and the per-ply records behind it.
struct CommandLoop::State {};

CommandLoop::CommandLoop() : state_(std::make_unique<State>()) {}

CommandLoop::~CommandLoop() = default;

bool CommandLoop::execute(const std::string& command) {
    State& state = *state_;
    Words words(command);
    std::string token;
    words >> std::skipws >> token;

    if (token == "quit" || token == "stop") handle_stop(state);
    else if (token == "ponderhit")          handle_ponderhit(state);
    else if (token == "uci")                handle_uci();
    else if (token == "setoption")          handle_setoption(words);
    else if (token == "go")                 handle_go(state, words);
    else if (token == "position")           handle_position(state, words);
    else if (token == "ucinewgame")         handle_ucinewgame(state);
    else if (token == "isready")            handle_isready();
    else if (token == "flip")               handle_flip(state);
    else if (token == "bench")              handle_bench(state, words);
    else if (token == "d")                  handle_d(state);
    else if (token == "eval")               handle_eval(state);
    else if (token == "compiler")           handle_compiler();
    else if (token == "export_net")         handle_export_net(words);
    else if (!token.empty() && token[0] != '#')
        sync_println("Unknown command: " + command);

    return token != "quit";
}

void run_command_loop(int argc, char* argv[]) {
    CommandLoop loop;
    std::string command;
    for (int i = 1; i < argc; ++i)
        command += std::string(argv[i]) + " ";

    bool running = true;
    do {
        if (argc <= 1 && !std::getline(std::cin, command))
            command = "quit";
        running = loop.execute(command);
    } while (running && argc <= 1);
}

}  // namespace Varnok
