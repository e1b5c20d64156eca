#pragma once

// Result files of the analysis tool and the bookkeeping around them: one
// record per EPD position (JSON lines or CSV), the shard split, the check that
// lets a rerun skip what an earlier run finished, and the merge of shards.
// Every record carries its item number (the position's or game's place in the
// input, counting from 1, bad items included), so shards merge in input order.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pgn.h"

namespace Varnok::Analyse {

// --shard K/N: the items whose number is K modulo N (K from 1 to N).
struct Shard {
    int index = 1;
    int count = 1;
};

std::optional<Shard> parse_shard(const std::string& text);
bool in_shard(int item, const Shard& shard);

enum class RecordFormat { JsonLines, Csv };

// CSV for a ".csv" file, JSON lines otherwise.
RecordFormat format_for_path(const std::string& path);

struct EpdRecord {
    int item = 0;
    std::string file;
    int line = 0;
    std::string id;
    std::string fen;
    std::string bm, am;  // SAN, separated by blanks
    std::string best;    // SAN
    std::string move;    // coordinate notation
    std::string score;   // "cp 35" or "mate -3"
    int depth = 0;
    std::uint64_t nodes = 0;
    std::int64_t time_ms = 0;
    std::optional<bool> solved;  // only for positions with "bm" or "am"
    std::string pv;              // SAN
    // The limits and engine options of the run that made it, so that a rerun
    // or a merge does not mix records of other settings; empty in files of
    // earlier versions, which did not write it.
    std::string settings;
};

std::string csv_header();
// One line, without its line end.
std::string format_record(const EpdRecord& r, RecordFormat format);

struct RecordFile {
    std::vector<EpdRecord> records;
    std::string error;  // "line N: ..." for the first line that is no record
};

// Reads a file written with format_record (CSV with its header line).
RecordFile read_records(std::istream& in, RecordFormat format);

// Items an earlier run finished, by item number, with the key that ties each
// to its input (a FEN, or a game's moves). The check fails on an item the
// input does not have, a key that differs (the file belongs to other input)
// or an item written twice.
std::string check_resumed(const std::map<int, std::string>& input_keys,
                          const std::vector<std::pair<int, std::string>>& resumed);

// The check that a record (or game) made with the settings found may join
// those of the settings wanted; the error names both.
std::string check_settings(int item, const std::string& found, const std::string& wanted);

// Solve counts per input file and the failures, as printed at the end of a run.
std::string solve_summary(const std::vector<EpdRecord>& records);

// Joins shard outputs, given as (name, text) pairs: records (or PGN games)
// sorted by item number, in the format of the first input. An item in two
// inputs is an error. Returns the joined text, or sets error.
struct NamedText {
    std::string name;
    std::string text;
};
std::string merge_outputs(const std::vector<NamedText>& inputs, std::string& error);

// The tags that hold an annotated game's item number and the settings of its run.
inline constexpr const char* ItemTag = "Item";
inline constexpr const char* SettingsTag = "Settings";

// The games of an annotated PGN file, each with its item number and its text
// as written (from its first line to the next game's).
struct PgnChunk {
    int item = 0;
    PgnGame game;
    std::string text;
};
std::vector<PgnChunk> split_games(const std::string& text, std::string& error);

}  // namespace Varnok::Analyse
