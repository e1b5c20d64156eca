// libFuzzer target for the tablebase file parser and decoder, under
// AddressSanitizer and UndefinedBehaviorSanitizer. Built and run by
// tools/dev/fuzz.sh (target "tables"), which makes the seeds from real tables at
// run time.
//
// An input is one selector byte (which material, below) followed by a file
// without its magic bytes. The target writes the magic, the input and zero
// padding to a table of that name (the padding keeps the size one a table may
// have, since a wrong size is a deliberate fatal exit), registers it alone and
// probes a few positions of that material.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <unistd.h>

#include "position.h"
#include "startup.h"
#include "syzygy/tbprobe.h"
#include "syzygy/tbtables.h"

namespace {

using namespace Varnok;

struct Material {
    const char* code;
    const char* file;
    const char* fens[3];
};

// Pawnless with unique pieces, pawnless without, pawns on both sides, and a distance table.
const Material Materials[] = {
    {"KQvKR",
     "KQvKR.rtbw",
     {"8/8/8/3k4/8/8/8/1Q2K2r w - - 0 1", "8/8/2r5/3k4/8/8/8/1Q2K3 b - - 0 1", "Q7/8/8/8/8/2k5/r7/7K w - - 0 1"}},
    {"KBBvK",
     "KBBvK.rtbw",
     {"8/8/8/3k4/8/8/8/1BB1K3 w - - 0 1", "8/8/8/3k4/8/8/8/1BB1K3 b - - 0 1", "7k/8/8/8/8/1B6/2B5/7K w - - 0 1"}},
    {"KPvKP",
     "KPvKP.rtbw",
     {"8/5p2/8/3k4/8/8/1P6/4K3 w - - 0 1", "8/1p6/8/3k4/8/8/6P1/4K3 b - - 0 1", "8/8/8/8/k7/p7/P7/7K w - - 0 1"}},
    {"KRvK",
     "KRvK.rtbz",
     {"8/8/8/8/8/2k5/8/R3K3 w - - 0 1", "8/8/8/8/8/2k5/8/R3K3 b - - 0 1", "8/8/8/8/8/8/8/R3K2k w - - 0 1"}},
};

const std::filesystem::path Directory = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("varnok_tb_fuzz." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}();

// The real tables, for the win/draw/loss file beside a fuzzed distance file.
std::filesystem::path real_tables() {
    const char* dir = std::getenv("VARNOK_SYZYGY_PATH");
    return dir ? dir : "../shared/syzygy";
}

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};
NullBuffer discard;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialise_tables("tb_fuzz");
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const Material& m = Materials[data[0] % std::size(Materials)];
    const bool distance = std::string(m.file).ends_with(".rtbz");
    const std::uint8_t magic[2][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};

    std::string bytes(reinterpret_cast<const char*>(magic[distance]), 4);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    while (bytes.size() % 64 != 16)
        bytes.push_back('\0');
    // The win/draw/loss file must exist for the table to be registered at all.
    for (const auto& old : std::filesystem::directory_iterator(Directory))
        std::filesystem::remove(old.path());
    std::ofstream(Directory / m.file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    if (distance)
        std::filesystem::copy_file(real_tables() / (std::string(m.code) + ".rtbw"),
                                   Directory / (std::string(m.code) + ".rtbw"));

    Tablebases::init_tablebases(Directory.string());
    for (const char* fen : m.fens) {
        PlyState rec{}, prior{};
        Position pos;
        pos.set_from_fen(fen, false, &rec, nullptr, &prior);
        Tablebases::ProbeOutcome outcome;
        Tablebases::probe_win_draw_loss(pos, outcome);
        Tablebases::probe_distance_to_zero(pos, outcome);
    }
    return 0;
}
