// libFuzzer target: whole UCI sessions through the command loop, under
// AddressSanitizer and UndefinedBehaviorSanitizer. Built by tools/dev/fuzz.sh
// (CMake option VARNOK_FUZZ with clang).
//
// Every input is a session: its lines run in order on the real engine, with
// its search threads, option handlers and debug log, and the session ends with
// "quit" or the end of the input. Only the sizes are tamed, so that one input
// stays quick and cannot harm the machine:
// - "go" is parsed as typed, then searched with small limits (depth 3, 1000
//   nodes, 2 ms); "infinite" and "ponder" keep holding until "stop", "ponderhit"
//   or the end of the session;
// - "bench" runs with a small table, two threads and small limits on the
//   current position, or evaluates the built-in list (a file name becomes a
//   missing file);
// - "Hash" and "Threads" are capped at 16 MiB and 3; "Debug Log File" logs to
//   /dev/null or to a folder that does not exist; paths of tablebases and
//   network files are taken from a short list (their parsers have fuzz targets
//   of their own); "export_net" is skipped: it writes files.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "nnue/network.h"
#include "options.h"
#include "startup.h"
#include "thread.h"
#include "uci.h"

namespace {

using namespace Varnok;

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

NullBuffer discard;

constexpr int MaxDepth = 3;
constexpr std::int64_t MaxNodes = 1000;
constexpr std::int64_t MaxMoveTime = 2;
constexpr int MaxPerft = 3;
constexpr int MaxHashMb = 16;
constexpr int MaxThreads = 3;
// Searches, benches and evaluations per session: a long input stays quick.
constexpr int MaxHeavyCommands = 24;

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The whole-number part of a word, or nothing.
bool number_of(const std::string& word, std::int64_t& n) {
    const char* first = word.data() + (word.size() > 1 && word[0] == '+');
    return std::from_chars(first, word.data() + word.size(), n).ec == std::errc();
}

std::string capped(const std::string& word, std::int64_t high) {
    std::int64_t n;
    return number_of(word, n) && n > high ? std::to_string(high) : word;
}

// The same search with small limits: the parser sees the words as typed.
std::string tame_go(const CommandLoop& loop, const std::string& line) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    SearchLimits limits;
    bool ponder = false;
    parse_go(loop.position(), words, limits, ponder);
    if (limits.perft)
        return "go perft " + std::to_string(std::min(limits.perft, MaxPerft));

    std::string go = "go nodes " + std::to_string(limits.nodes ? std::min(limits.nodes, MaxNodes) : MaxNodes);
    if (limits.depth)
        go += " depth " + std::to_string(std::min(limits.depth, MaxDepth));
    if (limits.move_time)
        go += " movetime " + std::to_string(std::min(limits.move_time, MaxMoveTime));
    if (limits.mate)
        go += " mate " + std::to_string(limits.mate);
    if (limits.uses_clock())
        go += " wtime " + std::to_string(limits.time[White]) + " btime " + std::to_string(limits.time[Black]) + " winc "
              + std::to_string(limits.increment[White]) + " binc " + std::to_string(limits.increment[Black]);
    if (limits.moves_to_go)
        go += " movestogo " + std::to_string(limits.moves_to_go);
    if (limits.infinite)
        go += " infinite";
    if (ponder)
        go += " ponder";
    // The move words as typed, so that the move parser sees them too; the
    // words after the list are "go" words again and are left out.
    const std::size_t at = line.find(" searchmoves ");
    if (at != std::string::npos) {
        std::istringstream moves(line.substr(at));
        std::string word;
        moves >> word;
        go += " searchmoves";
        while (moves >> word && is_move_word(word))
            go += " " + word;
    }
    return go;
}

std::string tame_bench(const std::vector<std::string>& words) {
    static const std::vector<std::string> Defaults = {"16", "1", "13", "default", "depth", "mixed"};
    std::vector<std::string> w(Defaults);
    for (std::size_t i = 1; i < words.size() && i <= w.size(); ++i)
        w[i - 1] = words[i];
    const std::string& type = w[4];
    if (w[3] == "default" && type != "eval")
        w[3] = "current";  // 47 searches would make one input slow
    else if (w[3] != "default" && w[3] != "current")
        w[3] = "no/such/file.epd";
    w[0] = capped(w[0], 4);
    w[1] = capped(w[1], 2);
    const std::int64_t high = type == "nodes"   ? MaxNodes
                              : type == "perft" ? 2
                              : type == "depth" ? MaxDepth
                                                : MaxMoveTime;  // milliseconds of a clock or a move time
    w[2] = capped(w[2], high);
    std::string line = "bench";
    for (const std::string& s : w)
        line += " " + s;
    return line;
}

// The option as typed, with sizes capped and paths taken from a short list.
std::string tame_setoption(const std::string& line) {
    std::istringstream words(line);
    std::string word, name, value;
    words >> word >> word;  // "setoption", "name"
    while (words >> word && word != "value")
        name += (name.empty() ? "" : " ") + word;
    while (words >> word)
        value += (value.empty() ? "" : " ") + word;
    if (value.empty())
        return line;

    const std::size_t pick = value.size();
    if (same_name(name, "Hash"))
        value = capped(value, MaxHashMb);
    else if (same_name(name, "Threads"))
        value = capped(value, MaxThreads);
    else if (same_name(name, "Debug Log File"))
        value = pick % 2 ? "/dev/null" : "no/such/folder/debug.log";
    else if (same_name(name, "SyzygyPath")) {
        static const char* const Paths[] = {"<empty>", "no/such/folder", "no/such/a:no/such/b"};
        value = Paths[pick % 3];
    } else if (same_name(name, "EvalFile"))
        value = VARNOK_DEFAULT_NETWORK_NAME;
    return "setoption name " + name + " value " + value;
}

// Back to default options between sessions, with a small table. The threads
// of the last session stay: making new ones costs more than a whole session.
void reset_engine() {
    thread_group.wait_for_search_to_end();
    const bool resize = Options["Hash"].as_number() != 1;
    const bool reload = Options["Use NNUE"].as_number() == 0;
    Options.clear();
    register_options();
    install_search_option_handlers();
    install_network_option_handlers();
    if (reload)
        Eval::NNUE::init();
    EngineOption& hash = Options["Hash"];
    const OptionChangeHandler resize_table = std::move(hash.change_handler);
    hash.change_handler = nullptr;
    hash.assign_text("1");
    if (resize)
        resize_table(hash);
    hash.change_handler = resize_table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
    initialise_engine("uci_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_engine();
    {
        CommandLoop loop;
        std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
        int heavy = 0;
        for (std::string line; std::getline(input, line);) {
            const std::vector<std::string> words = split(line);
            const std::string first = words.empty() ? "" : words[0];
            if (first == "export_net")
                continue;
            if (first == "go" || first == "bench" || first == "eval" || first == "ucinewgame")
                if (++heavy > MaxHeavyCommands)
                    continue;
            if (first == "go")
                line = tame_go(loop, line);
            else if (first == "bench")
                line = tame_bench(words);
            else if (first == "setoption")
                line = tame_setoption(line);
            if (!loop.execute(line))
                break;
        }
        // The end of a session is a "quit": the search stops and prints its move.
        thread_group.stop_requested = true;
        thread_group.main()->wait_until_idle();
    }
    return 0;
}
