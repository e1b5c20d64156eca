/*
 * Turns the words of the command line into one checked Settings value, or ends the program.
 * parse_arguments() takes the command word first, lets ArgumentReader walk the rest into the
 * fields, then checks the rules that span several flags, such as the need for an output or a
 * limit. Its last step fills in what depends on the finished fields: the worker count, from cores
 * and available memory, and the texts that describe the run.
 */
#include "settings.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "arguments.h"
#include "types.h"
#include "worker.h"

namespace Varnok::Analyse {

namespace {

const char* const Usage =
    "usage: varnok-analyse epd FILE... -o OUT [limits] [options]\n"
    "       varnok-analyse pgn FILE... -o OUT [limits] [options] [--inaccuracy CP] [--mistake CP] [--blunder CP]\n"
    "       varnok-analyse merge -o OUT SHARD_OUTPUT...\n"
    "       varnok-analyse replay FILE.pgn [--comments] (per game: number, plies, result, final FEN\n"
    "                             [, comments]; to check a PGN file)\n"
    "limits (at least one): --movetime MS  --depth D  --nodes N\n"
    "options: --jobs N (workers, default: usable cores / threads)  --threads N (per position, default 1)\n"
    "         --hash MB (per worker, default 16)  --shard K/N  --format json|csv (EPD; default by OUT's extension)\n"
    "         --option NAME=VALUE (any engine option, repeatable)\n"
    "         --help, -h (this text)\n";

// The cores this process may run on: under a batch scheduler or taskset,
// fewer than the machine has.
int usable_cores() {
    // This call fails where the kernel's mask is larger than cpu_set_t; the count of online cores
    // then stands in.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

long long available_memory_mb() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    long long kb = 0;
    std::string unit;
    // Reads triples like "MemAvailable: 8000000 kB", which gives 7812. Without the file or the
    // entry, free pages are counted below instead.
    while (in >> name >> kb >> unit)
        if (name == "MemAvailable:")
            return kb / 1024;
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? (long long)pages * page / (1024 * 1024) : 0;
}

void usage_error(const std::string& message) {
    std::cerr << "varnok-analyse: " << message << "\n" << Usage;
    std::exit(2);
}

Settings parse_arguments(int argc, char* argv[]) {
    Settings s;
    if (argc < 2)
        usage_error("no command");
    // Help is looked for in all words before anything is checked, so it wins over a bad command or
    // flag earlier in the line.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << Usage;
            std::exit(0);
        }
    s.command = argv[1];
    if (s.command != "epd" && s.command != "pgn" && s.command != "merge" && s.command != "replay")
        usage_error("unknown command " + s.command);
    for (Tools::ArgumentReader args(argc, argv, usage_error, 2); args.next();) {
        // Keeps the flag's own text through the branches: value() and integer() move the index,
        // but only next() changes this word. The numeric flags start at 1, so a limit or job count
        // of 0 means not given.
        const std::string& a = args.flag();
        if (a == "-o" || a == "--output")
            s.output = args.value();
        else if (a == "--movetime")
            s.movetime = args.integer(1, 1LL << 40);
        else if (a == "--nodes")
            s.nodes = args.integer(1, 1LL << 50);
        else if (a == "--depth")
            s.depth = int(args.integer(1, MaxPly - 1));
        else if (a == "--jobs")
            s.jobs = int(args.integer(1, 1024));
        else if (a == "--threads")
            s.threads = int(args.integer(1, 512));
        else if (a == "--hash")
            s.hash = int(args.integer(1, 1 << 20));
        else if (a == "--inaccuracy")
            s.annotate.inaccuracy = int(args.integer(1, 100000));
        else if (a == "--mistake")
            s.annotate.mistake = int(args.integer(1, 100000));
        else if (a == "--blunder")
            s.annotate.blunder = int(args.integer(1, 100000));
        else if (a == "--shard") {
            const auto shard = parse_shard(args.value());
            if (!shard)
                usage_error("--shard needs K/N with 1 <= K <= N");
            s.shard = *shard;
        } else if (a == "--format") {
            const std::string f = args.value();
            if (f != "json" && f != "csv")
                usage_error("--format is json or csv");
            s.format = f == "csv" ? RecordFormat::Csv : RecordFormat::JsonLines;
        } else if (a == "--comments") {
            s.count_comments = true;
        } else if (a == "--option") {
            const std::string o = args.value();
            // Splits at the first '=', so a value may hold more of them: "A=b=c" gives "A" and
            // "b=c". An empty value passes, an empty name does not.
            const auto eq = o.find('=');
            if (eq == std::string::npos || eq == 0)
                usage_error("--option needs NAME=VALUE");
            s.options.emplace_back(o.substr(0, eq), o.substr(eq + 1));
        } else if (!args.is_operand())
            usage_error("unknown option " + a);
        else
            s.inputs.push_back(a);
    }
    if (s.output.empty() && s.command != "replay")
        usage_error("no output file (-o)");
    if (s.inputs.empty())
        usage_error("no input file");
    if ((s.command == "epd" || s.command == "pgn") && !s.movetime && !s.nodes && !s.depth)
        usage_error("no limit (--movetime, --depth or --nodes)");
    // Compared after all flags are read, so their order is free and a given threshold is also
    // checked against the defaults of the others. Equal neighbours pass.
    if (s.annotate.inaccuracy > s.annotate.mistake || s.annotate.mistake > s.annotate.blunder)
        usage_error("the thresholds must grow: inaccuracy <= mistake <= blunder");
    if (s.jobs == 0)
        s.jobs = default_workers(usable_cores(), s.threads, s.hash, available_memory_mb());
    // These two come last because they copy the final limits, options and thresholds as text: an
    // epd run with only --depth 12 gets the annotator "Varnok depth 12" and the settings "depth
    // 12; Threads=1 Hash=16".
    s.annotate.annotator = "Varnok" + s.limits_text();
    s.annotate.settings = s.record_settings();
    return s;
}

}  // namespace Varnok::Analyse
