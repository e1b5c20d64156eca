#include "uci.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>

#include "benchmark.h"
#include "evaluate.h"
#include "identity.h"
#include "movegen.h"
#include "nnue/network.h"
#include "options.h"
#include "output.h"
#include "position.h"
#include "syzygy/tbprobe.h"
#include "thread.h"
#include "timeman.h"

namespace Varnok {

// The loop's own position and the per-ply records behind it.
struct CommandLoop::State {
    Position position;
    PlyStateListHandle states;

    State() : states(std::make_unique<PlyStateList>()) {
        states->emplace_back();
        position.set_from_fen(std::string(StartFen), false, &states->back(), loop_thread(), &states->setup_prior);
    }

    static Thread* loop_thread() { return thread_group.empty() ? nullptr : thread_group.main(); }
};

// The legal move of the position whose text is the word, or NoMove. A
// promotion letter in upper case (e7e8Q) is accepted.
Move parse_move_text(const Position& pos, std::string word) {
    if (word.size() == 5)
        word[4] = char(std::tolower(static_cast<unsigned char>(word[4])));
    for (const ScoredMove& sm : LegalMoves(pos))
        if (word == format_move(sm.move, pos.is_chess960()))
            return sm.move;
    return NoMove;
}

namespace {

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
// blanks; runs of blanks are joined to one. Plain values take effect at once,
// a running search reads them safely; an option whose handler frees or replaces
// what the search uses waits for the search (stopping one that only ends on "stop").
void handle_setoption(Words& words) {
    std::string word, name, value;
    // Without "name" the first word would be taken for it and the option
    // name would come out empty or wrong: say what the line should be.
    const bool named = words >> word && word == "name";
    while (named && words >> word && word != "value")
        name += (name.empty() ? "" : " ") + word;
    if (name.empty()) {
        sync_println("info string setoption expects: setoption name <option name> [value <value>]");
        return;
    }
    while (words >> word)
        value += (value.empty() ? "" : " ") + word;

    if (!Options.contains(name)) {
        sync_println("No such option: " + name);
        return;
    }
    EngineOption& option = Options.at(name);
    // A refused value keeps the old one (and a running search runs on); the
    // answer says what would be taken.
    if (!option.accepts(value)) {
        sync_println("info string Invalid value \"" + value + "\" for option " + name + ": it takes "
                     + option.accepted_values());
        return;
    }
    if (option.waits_for_search())
        thread_group.wait_for_search_to_end();
    option.assign_text(value);
}

// Sane ranges for the numbers of "go": clock values stay far from overflow in
// the time formulas, and a mate distance doubled still fits an int.
constexpr std::int64_t MaxGoCount = MaxPly;

// Reads the next word (into text, empty if there is none) as a whole number
// clamped to [low, high]; a number too large for 64 bits saturates at the end
// of its sign, so a limit the user gave stays a limit. A word that is no
// number gives 0 and false.
template<typename T>
bool read_number(std::istream& words, T& field, std::int64_t low, std::int64_t high, std::string& text) {
    std::int64_t number = 0;
    if (!(words >> text)) {
        text.clear();
        field = 0;
        return false;
    }
    const char* first = text.data() + (text.size() > 1 && text[0] == '+');
    const char* last = text.data() + text.size();
    // Digits followed by other text ("5.5") count by their whole-number part.
    const std::errc error = std::from_chars(first, last, number).ec;
    if (error == std::errc::result_out_of_range)
        number = text[0] == '-' ? low : high;
    else if (error != std::errc()) {
        field = 0;
        return false;
    }
    field = T(std::clamp(number, low, high));
    return true;
}

}  // namespace

bool is_move_word(std::string_view word) {
    auto file = [](char c) { return c >= 'a' && c <= 'h'; };
    auto rank = [](char c) { return c >= '1' && c <= '8'; };
    if (word == "0000")
        return true;
    if (word.size() != 4 && word.size() != 5)
        return false;
    return file(word[0]) && rank(word[1]) && file(word[2]) && rank(word[3])
           && (word.size() == 4 || std::string_view("qrbnQRBN").find(word[4]) != std::string_view::npos);
}

std::vector<std::string> parse_go(const Position& pos, std::istream& words, SearchLimits& limits, bool& ponder) {
    std::string word, number, unknown, illegal, number_error;
    bool moves_named = false;
    bool have_word = static_cast<bool>(words >> word);
    while (have_word) {
        if (word == "searchmoves") {
            // The list ends at the first word that is no move text; that word
            // is read as a word of "go" again.
            while ((have_word = static_cast<bool>(words >> word)) && is_move_word(word)) {
                moves_named = true;
                const Move m = parse_move_text(pos, word);
                if (m == NoMove)
                    illegal += " " + word;
                else
                    limits.search_moves.push_back(m);
            }
            continue;
        }

        bool readable = true;
        if (word == "wtime" || word == "btime") {
            readable =
                read_number(words, limits.time[word == "wtime" ? White : Black], -ClockLimit, ClockLimit, number);
            limits.clock_given |= readable;
        } else if (word == "winc")
            readable = read_number(words, limits.increment[White], -ClockLimit, ClockLimit, number);
        else if (word == "binc")
            readable = read_number(words, limits.increment[Black], -ClockLimit, ClockLimit, number);
        // A limit given is at least 1: 0 would mean none and search until "stop".
        else if (word == "movetime")
            readable = read_number(words, limits.move_time, 1, ClockLimit, number);
        else if (word == "movestogo")
            readable = read_number(words, limits.moves_to_go, 0, MaxGoCount, number);
        else if (word == "depth")
            readable = read_number(words, limits.depth, 1, MaxGoCount, number);
        else if (word == "mate")
            readable = read_number(words, limits.mate, 1, MaxGoCount, number);
        else if (word == "perft")
            readable = read_number(words, limits.perft, 1, MaxGoCount, number);
        else if (word == "nodes")
            readable = read_number(words, limits.nodes, 1, INT64_MAX, number);
        else if (word == "infinite")
            limits.infinite = 1;
        else if (word == "ponder")
            ponder = true;
        else
            unknown += " " + word;

        if (!readable) {
            // The field stays 0 and the reading ends: the answer names what is dropped.
            number_error =
                number.empty() ? "No number after " + word : "Unreadable number after " + word + ": " + number;
            std::string rest;
            while (words >> word)
                rest += " " + word;
            if (!rest.empty())
                number_error += "; ignored:" + rest;
            break;
        }
        have_word = static_cast<bool>(words >> word);
    }

    std::vector<std::string> answers;
    if (!illegal.empty())
        answers.push_back("info string Illegal searchmoves ignored:" + illegal);
    // Naming only illegal moves must not leave the root without a move.
    if (moves_named && limits.search_moves.empty())
        answers.push_back("info string No legal move in searchmoves: every legal move is searched");
    if (!unknown.empty())
        answers.push_back("info string Unknown words ignored by go:" + unknown);
    if (!number_error.empty())
        answers.push_back("info string " + number_error);
    return answers;
}

namespace {

void handle_go(CommandLoop::State& state, Words& words) {
    SearchLimits limits;
    limits.start_time = now();
    bool ponder = false;
    for (const std::string& answer : parse_go(state.position, words, limits, ponder))
        sync_println(answer);
    thread_group.start_search(state.position, state.states, limits, ponder);
}

// Sets up a fresh record list from the text and plays the moves, stopping at
// the first word that is no legal move: that word is answered with a line, the
// moves before it stay played.
void set_up_position(CommandLoop::State& state, const std::string& fen, bool chess960, Words& moves) {
    auto states = std::make_unique<PlyStateList>();
    states->emplace_back();
    state.position.set_from_fen(fen, chess960, &states->back(), CommandLoop::State::loop_thread(),
                                &states->setup_prior);
    state.states = std::move(states);
    std::string word;
    while (moves >> word) {
        const Move m = parse_move_text(state.position, word);
        if (m == NoMove) {
            sync_println("info string Illegal move: " + word);
            break;
        }
        state.states->emplace_back();
        state.position.make_move(m, state.states->back());
    }
}

// position startpos|fen <fen> [moves <moves...>]. A FEN the engine cannot
// play from is refused before anything is released: the old position stays.
void handle_position(CommandLoop::State& state, Words& words) {
    std::string word, fen;
    words >> word;
    if (word == "startpos") {
        fen = StartFen;
        words >> word;
    } else if (word == "fen") {
        while (words >> word && word != "moves")
            fen += word + " ";
    } else
        return;

    const bool chess960 = Options["UCI_Chess960"].as_number() != 0;
    const std::string error = Position::fen_error(fen, chess960);
    if (!error.empty()) {
        sync_println("info string Invalid FEN: " + error);
        return;
    }
    set_up_position(state, fen, chess960, words);
}

// clear_for_new_game of the thread group.
void handle_ucinewgame(CommandLoop::State&) { clear_for_new_game(); }

void handle_isready() { sync_println("readyok"); }

// Replaces the position by its colour-flipped mirror, on a fresh record list
// (the game history does not survive the mirroring).
void handle_flip(CommandLoop::State& state) {
    Words no_moves;
    set_up_position(state, state.position.flipped_fen(), state.position.is_chess960(), no_moves);
}

// The bench's command lines run through this loop's own handlers, so the
// loop's position ends as the last bench position.
void handle_bench(CommandLoop& loop, CommandLoop::State& state, Words& words) {
    std::string refusal;
    const std::vector<std::string> commands = build_bench_commands(state.position.to_fen(), words, refusal);
    if (!refusal.empty()) {
        sync_println("info string " + refusal);
        return;
    }
    run_benchmark(
        commands,
        bench_hooks([&loop](const std::string& c) { loop.execute(c); }, [&state] { return state.position.to_fen(); }),
        std::cerr);
}

// Board diagram, FEN, key, checkers and tablebase results of the position.
void handle_d(CommandLoop::State& state) {
    sync_println(state.position.print_board() + Tablebases::describe_position(state.position));
}

// Evaluation breakdown of a fresh copy of the position (its own record, so the
// network accumulators start over), owned by the main thread.
void handle_eval(CommandLoop::State& state) {
    PlyState record{}, prior{};
    Position copy;
    copy.set_from_fen(state.position.to_fen(), Options["UCI_Chess960"].as_number() != 0, &record,
                      CommandLoop::State::loop_thread(), &prior);
    Eval::NNUE::check_network_loaded();
    const std::string text = thread_group.empty() ? Eval::explain_position(copy)
                                                  : Eval::explain_position(copy, thread_group.main()->eval_context);
    OutputLock lock;
    std::cout << "\n" << text << std::endl;
}

void handle_compiler() { sync_println(compiler_description()); }

// Writes the loaded network to the named file (or the default name for the
// built-in network).
void handle_export_net(Words& words) {
    std::optional<std::string> file;
    std::string name;
    if (words >> name)
        file = name;
    Eval::NNUE::save_network(file);
}

}  // namespace

CommandLoop::CommandLoop() : state_(std::make_unique<State>()) {}

CommandLoop::~CommandLoop() = default;

const Position& CommandLoop::position() const { return state_->position; }

bool CommandLoop::execute(const std::string& command) {
    State& state = *state_;
    Words words(command);
    std::string token;
    words >> std::skipws >> token;

    if (token == "quit" || token == "stop")
        handle_stop(state);
    else if (token == "ponderhit")
        handle_ponderhit(state);
    else if (token == "uci")
        handle_uci();
    else if (token == "setoption") {
        handle_setoption(words);
        // "Threads" may have replaced the main thread that owns the position.
        state.position.set_owner_thread(State::loop_thread());
    } else if (token == "go")
        handle_go(state, words);
    else if (token == "position")
        handle_position(state, words);
    else if (token == "ucinewgame")
        handle_ucinewgame(state);
    else if (token == "isready")
        handle_isready();
    else if (token == "flip")
        handle_flip(state);
    else if (token == "bench") {
        thread_group.wait_for_search_to_end();
        handle_bench(*this, state, words);
    } else if (token == "d")
        handle_d(state);
    else if (token == "eval") {
        // The evaluation uses the main thread's caches and contempt.
        thread_group.wait_for_search_to_end();
        handle_eval(state);
    } else if (token == "compiler")
        handle_compiler();
    else if (token == "export_net")
        handle_export_net(words);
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
