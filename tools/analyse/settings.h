#pragma once

// varnok-analyse's command line: what a run is asked to do, read from the
// arguments (a bad one ends the program with the usage, status 2).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annotate.h"
#include "records.h"

namespace Varnok::Analyse {

struct Settings {
    std::string command;
    std::vector<std::string> inputs;
    std::string output;
    std::int64_t movetime = 0, nodes = 0;
    int depth = 0;
    int jobs = 0;
    int threads = 1;
    int hash = 16;
    Shard shard;
    std::optional<RecordFormat> format;
    std::vector<std::pair<std::string, std::string>> options;
    AnnotateSettings annotate;
    bool count_comments = false;

    std::string go_command() const {
        std::string go = "go";
        if (depth)
            go += " depth " + std::to_string(depth);
        if (nodes)
            go += " nodes " + std::to_string(nodes);
        if (movetime)
            go += " movetime " + std::to_string(movetime);
        return go;
    }
    std::string limits_text() const { return go_command().erase(0, 2); }

    // What decides a record besides its input, stored with it: the limits, the
    // engine options (not the debug log, which changes no result) and, for
    // games, the thresholds of the marks.
    std::string record_settings() const {
        std::string text =
            limits_text().erase(0, 1) + "; Threads=" + std::to_string(threads) + " Hash=" + std::to_string(hash);
        for (const auto& [name, value] : options)
            if (!is_debug_log(name))
                text += " " + name + "=" + value;
        if (command == "pgn")
            text += "; inaccuracy=" + std::to_string(annotate.inaccuracy)
                    + " mistake=" + std::to_string(annotate.mistake) + " blunder=" + std::to_string(annotate.blunder);
        return text;
    }
    static bool is_debug_log(const std::string& name) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return lower == "debug log file";
    }
};

Settings parse_arguments(int argc, char* argv[]);

// Prints the problem and the usage on standard error and exits with status 2.
[[noreturn]] void usage_error(const std::string& message);

// Memory that may be used without swapping, in MB; 0 if unknown.
long long available_memory_mb();

}  // namespace Varnok::Analyse
