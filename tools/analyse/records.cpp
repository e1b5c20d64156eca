/*
 * Turns result records into CSV or JSON lines and back, and makes the checks that let a rerun
 * resume and shards be joined. Writing goes through fields_of, which lists a record's values in
 * column order; reading turns a line into a row of strings in that same order, which record_from
 * converts. merge_outputs builds on this: it reads its inputs with read_records or, for PGN,
 * split_games, and collects the texts in a map sorted by item number. Failures are reported as
 * error strings, empty when nothing went wrong.
 */
#include "records.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "pgn.h"

namespace Varnok::Analyse {

namespace {

// The order is shared with fields_of and with the fixed indexes in record_from (0 is item, 13
// solved, 15 settings), so a column added or moved must change there too. The settings have to
// stay last, since SettingsColumn is taken as ColumnCount - 1.
constexpr const char* Columns[] = {"item", "file",  "line",  "id",    "fen",  "bm",     "am", "best",
                                   "move", "score", "depth", "nodes", "time", "solved", "pv", "settings"};
constexpr std::size_t ColumnCount = std::size(Columns);
// Files of earlier versions end at "pv".
constexpr std::size_t SettingsColumn = ColumnCount - 1;

// The record's fields in column order; numbers and booleans unquoted in JSON.
struct Field {
    std::string text;
    bool quoted;
    bool null = false;
};

std::vector<Field> fields_of(const EpdRecord& r) {
    return {{std::to_string(r.item), false},
            {r.file, true},
            {std::to_string(r.line), false},
            {r.id, true},
            {r.fen, true},
            {r.bm, true},
            {r.am, true},
            {r.best, true},
            {r.move, true},
            {r.score, true},
            {std::to_string(r.depth), false},
            {std::to_string(r.nodes), false},
            {std::to_string(r.time_ms), false},
            {r.solved ? (*r.solved ? "true" : "false") : "", false, !r.solved},
            {r.pv, true},
            {r.settings, true}};
}

// Accepts text only when stoll consumes all of it: "12x" stops after two of three characters and
// is refused. stoll throws on text without digits and on values outside long long; both end as
// false here.
bool parse_int(const std::string& text, long long& value) {
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

// Fills a record from column values; false if a number or flag is unreadable.
bool record_from(const std::vector<std::string>& v, EpdRecord& r) {
    long long item, line, depth, nodes, time;
    // The size test has to come first, because the indexes used after it reach up to 15.
    if (v.size() != ColumnCount || !parse_int(v[0], item) || !parse_int(v[2], line) || !parse_int(v[10], depth)
        || !parse_int(v[11], nodes) || !parse_int(v[12], time) || item < 1)
        return false;
    r.item = int(item), r.line = int(line), r.depth = int(depth);
    r.nodes = std::uint64_t(nodes), r.time_ms = time;
    r.file = v[1], r.id = v[3], r.fen = v[4], r.bm = v[5], r.am = v[6], r.best = v[7], r.move = v[8], r.score = v[9],
    r.pv = v[14], r.settings = v[15];
    // An empty value leaves solved unset, which is a third state beside true and false; other text
    // refuses the record.
    if (v[13] == "true" || v[13] == "false")
        r.solved = v[13] == "true";
    else if (!v[13].empty() && v[13] != "null")
        return false;
    return true;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned char so that the bytes of UTF-8 text, 0x80 and up, cannot be negative and
    // fall into the control character branch; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else
            out += char(c);
    }
    return out + "\"";
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a "b", c becomes "a ""b"", c".
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// One flat JSON object of strings, numbers, booleans and null, as written above.
bool parse_json_object(const std::string& line, std::map<std::string, std::string>& out) {
    // The lambdas and the main loop share this cursor, and each step leaves it on the first
    // character not yet consumed. After a false return, out may still hold the pairs read so far.
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
    };
    const auto string_at = [&](std::string& s) {
        if (i >= line.size() || line[i] != '"')
            return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                s += line[i];
                continue;
            }
            if (++i >= line.size())
                return false;
            const char e = line[i];
            if (e == 'u') {
                if (i + 4 >= line.size())
                    return false;
                s += char(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                i += 4;
            } else
                s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        if (i >= line.size())
            return false;
        ++i;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{')
        return false;
    // Each round requires a key, so neither {} nor a comma before the closing brace is accepted.
    for (;;) {
        skip();
        std::string key, value;
        if (!string_at(key))
            return false;
        skip();
        if (i >= line.size() || line[i++] != ':')
            return false;
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!string_at(value))
                return false;
        } else {
            while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ')
                value += line[i++];
            // A null becomes the empty string, the same value an empty CSV cell gives, so
            // record_from can treat both formats alike.
            if (value == "null")
                value.clear();
        }
        out[key] = value;
        skip();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        if (i < line.size() && line[i] == '}') {
            ++i;
            skip();
            return i == line.size();
        }
        return false;
    }
}

// Scans once with two flags: quoted is true between a field's quotes, was_quoted from the opening
// quote to the next separating comma. The line "a,""b""",c gives the fields a,"b" and c.
bool parse_csv_line(const std::string& line, std::vector<std::string>& out) {
    std::string field;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"' && field.empty() && !was_quoted)
            quoted = was_quoted = true;
        else if (c == ',') {
            out.push_back(field);
            field.clear();
            was_quoted = false;
        } else if (c != '\r')
            field += c;
    }
    // The last field has no comma after it, so it is added here; a line that ends in a comma
    // yields a final empty field. A quote still open makes the line unreadable.
    out.push_back(field);
    return !quoted;
}

}  // namespace

std::optional<Shard> parse_shard(const std::string& text) {
    const auto slash = text.find('/');
    long long k, n;
    // Both parts must be whole numbers, so "1/2/3" fails on "2/3". The upper limit on n, with k at
    // most n, keeps both within int for the casts below.
    if (slash == std::string::npos || !parse_int(text.substr(0, slash), k) || !parse_int(text.substr(slash + 1), n)
        || n < 1 || k < 1 || k > n || n > 1000000)
        return std::nullopt;
    return Shard{int(k), int(n)};
}

// Counting both sides from 0 lets the last shard match: item 8 in shard 4/4 gives 7 % 4 = 3 = 4 -
// 1, where 8 % 4 would be 0.
bool in_shard(int item, const Shard& shard) { return (item - 1) % shard.count == shard.index - 1; }

RecordFormat format_for_path(const std::string& path) {
    // The length test guards the subtraction, which would wrap for a path under four characters.
    // Case matters: "a.CSV" means JSON lines.
    const bool csv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
    return csv ? RecordFormat::Csv : RecordFormat::JsonLines;
}

namespace {

std::string header_of(std::size_t columns) {
    std::string out;
    for (std::size_t i = 0; i < columns; ++i) {
        if (i)
            out += ',';
        out += Columns[i];
    }
    return out;
}

}  // namespace

std::string csv_header() { return header_of(ColumnCount); }

std::string format_record(const EpdRecord& r, RecordFormat format) {
    const std::vector<Field> fields = fields_of(r);
    std::string out;
    for (std::size_t i = 0; i < ColumnCount; ++i) {
        const Field& f = fields[i];
        if (format == RecordFormat::Csv) {
            if (i)
                out += ',';
            out += csv_field(f.text);
        } else {
            out += i ? ',' : '{';
            out += json_string(Columns[i]);
            out += ':';
            // The null test comes first because such a field has empty, unquoted text; printing
            // that would leave a key without a value.
            out += f.null ? "null" : f.quoted ? json_string(f.text) : f.text;
        }
    }
    return format == RecordFormat::Csv ? out : out + "}";
}

// Stops at the first bad line but still returns the records read before it, so a caller has to
// look at error before using them.
RecordFile read_records(std::istream& in, RecordFormat format) {
    RecordFile file;
    std::string line;
    bool without_settings = false;  // a CSV file of an earlier version
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line == "\r")
            continue;
        std::vector<std::string> values;
        bool ok;
        if (format == RecordFormat::Csv) {
            // Only the first line can be a header. Which of the two it equals tells whether rows
            // carry settings; under the shorter one, a row of 15 values gets an empty sixteenth so
            // that record_from sees a full row.
            if (number == 1 && (line == csv_header() || line == header_of(SettingsColumn))) {
                without_settings = line != csv_header();
                continue;
            }
            ok = parse_csv_line(line, values);
            if (without_settings && values.size() == SettingsColumn)
                values.emplace_back();
        } else {
            std::map<std::string, std::string> object;
            ok = parse_json_object(line, object);
            for (std::size_t i = 0; i < ColumnCount; ++i) {
                const auto it = object.find(Columns[i]);
                // A missing key spoils the record, except for settings, which older files lack.
                // Keys that are not in Columns are ignored.
                ok = ok && (it != object.end() || i == SettingsColumn);
                values.push_back(ok && it != object.end() ? it->second : "");
            }
        }
        EpdRecord r;
        if (!ok || !record_from(values, r)) {
            file.error = "line " + std::to_string(number) + ": not a result record";
            return file;
        }
        file.records.push_back(r);
    }
    return file;
}

std::string check_resumed(const std::map<int, std::string>& input_keys,
                          const std::vector<std::pair<int, std::string>>& resumed) {
    std::set<int> seen;
    for (const auto& [item, key] : resumed) {
        const auto it = input_keys.find(item);
        if (it == input_keys.end())
            return "item " + std::to_string(item) + " is not in the input";
        if (it->second != key)
            return "item " + std::to_string(item) + " differs from the input (the file belongs to other input)";
        if (!seen.insert(item).second)
            return "item " + std::to_string(item) + " is written twice";
    }
    return {};
}

std::string check_settings(int item, const std::string& found, const std::string& wanted) {
    // This compares plain text, so the same settings written in another order count as different,
    // and unrecorded settings fail against any wanted text that is not empty.
    if (found == wanted)
        return {};
    return "item " + std::to_string(item) + " was made with other settings (" + (found.empty() ? "not recorded" : found)
           + ") than these (" + wanted + ")";
}

std::string solve_summary(const std::vector<EpdRecord>& records) {
    struct Count {
        int positions = 0, with_solution = 0, solved = 0;
        std::vector<std::string> failures;
    };
    // Keeps the files in the order of their first record, which the map, sorted by name, would
    // lose. The count test below must precede counts[r.file], since that access creates the entry.
    std::vector<std::string> order;
    std::map<std::string, Count> counts;
    for (const EpdRecord& r : records) {
        if (!counts.count(r.file))
            order.push_back(r.file);
        Count& c = counts[r.file];
        ++c.positions;
        // Without a value the record counts as a position only: three records with solved true,
        // false and unset give "3 positions, solved 1 of 2".
        if (!r.solved)
            continue;
        ++c.with_solution;
        if (*r.solved)
            ++c.solved;
        else
            c.failures.push_back((r.id.empty() ? "line " + std::to_string(r.line) : r.id) + " " + r.best
                                 + (r.bm.empty() ? "" : " (bm " + r.bm + ")")
                                 + (r.am.empty() ? "" : " (am " + r.am + ")"));
    }
    std::string out;
    for (const std::string& f : order) {
        const Count& c = counts[f];
        out += f + ": " + std::to_string(c.positions) + (c.positions == 1 ? " position" : " positions");
        if (c.with_solution)
            out += ", solved " + std::to_string(c.solved) + " of " + std::to_string(c.with_solution);
        out += "\n";
        if (!c.failures.empty()) {
            out += "  failed:";
            for (const std::string& s : c.failures)
                out += " " + s + ";";
            out.pop_back();
            out += "\n";
        }
    }
    return out;
}

// Writes error only on failure, so the caller has to clear it beforehand, as merge_outputs does.
std::vector<PgnChunk> split_games(const std::string& text, std::string& error) {
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string l; std::getline(split, l);)
        lines.push_back(l);
    std::istringstream in(text);
    PgnReader reader(in);
    std::vector<PgnChunk> chunks;
    for (PgnGame g; reader.next(g);) {
        long long item = 0;
        if (!g.error.empty() || !parse_int(g.tag(ItemTag), item) || item < 1) {
            error = "game at line " + std::to_string(g.first_line)
                    + (g.error.empty() ? " has no item number" : ": " + g.error);
            return {};
        }
        chunks.push_back({int(item), g, {}});
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // first_line counts from 1, so the last game ends one past the last line, and lines are
        // fetched at l - 1.
        const int end = i + 1 < chunks.size() ? chunks[i + 1].game.first_line : int(lines.size()) + 1;
        std::string& t = chunks[i].text;
        for (int l = chunks[i].game.first_line; l < end; ++l)
            t += lines[std::size_t(l - 1)] + "\n";
        // Cuts the trailing line ends to one, and the append below makes it two. The game then
        // ends with exactly one empty line, however many followed it, which keeps merged games
        // apart.
        while (t.size() >= 2 && t[t.size() - 1] == '\n' && t[t.size() - 2] == '\n')
            t.pop_back();
        t += "\n";
    }
    return chunks;
}

std::string merge_outputs(const std::vector<NamedText>& inputs, std::string& error) {
    error.clear();
    std::map<int, std::string> items;  // item -> its text
    // The first input with any text decides the format; empty shards add nothing.
    bool pgn = false, csv = false, decided = false;
    const NamedText* model = nullptr;
    std::optional<std::string> first_settings;
    int first_item = 0;
    std::string first_name;
    for (const NamedText& input : inputs) {
        const auto first = input.text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            continue;
        const bool is_pgn = input.text[first] == '[';
        const bool is_csv = input.text.compare(0, csv_header().size(), csv_header()) == 0;
        if (!decided)
            pgn = is_pgn, csv = is_csv, decided = true, model = &input;
        else if (is_pgn != pgn || (!pgn && is_csv != csv)) {
            error = input.name + ": not in the format of " + model->name;
            return {};
        }
        // emplace leaves an existing entry alone and reports it through second. The first item
        // added sets the settings for the whole merge; its number and input name are kept for the
        // message about a later mismatch.
        const auto add = [&](int item, const std::string& text, const std::string& settings) {
            if (!items.emplace(item, text).second) {
                error = input.name + ": item " + std::to_string(item) + " is also in an earlier input";
                return false;
            }
            // Shards of one job share their settings; a mix would be counted as one.
            if (!first_settings) {
                first_settings = settings;
                first_item = item;
                first_name = input.name;
            } else if (settings != *first_settings) {
                error = input.name + ": item " + std::to_string(item) + " was made with other settings ("
                        + (settings.empty() ? "not recorded" : settings) + ") than item " + std::to_string(first_item)
                        + " of " + first_name + " (" + (first_settings->empty() ? "not recorded" : *first_settings)
                        + ")";
                return false;
            }
            return true;
        };

        if (pgn) {
            // On failure split_games returns no chunks, so the loop body does not run and error is
            // tested after it.
            for (const PgnChunk& chunk : split_games(input.text, error))
                if (!add(chunk.item, chunk.text, chunk.game.tag(SettingsTag)))
                    return {};
            if (!error.empty()) {
                error = input.name + ": " + error;
                return {};
            }
        } else {
            std::istringstream in(input.text);
            const RecordFormat format = csv ? RecordFormat::Csv : RecordFormat::JsonLines;
            const RecordFile file = read_records(in, format);
            if (!file.error.empty()) {
                error = input.name + ": " + file.error;
                return {};
            }
            // Records are written anew, not copied, so a JSON line without settings comes out with
            // an empty settings field.
            for (const EpdRecord& r : file.records)
                if (!add(r.item, format_record(r, format) + "\n", r.settings))
                    return {};
        }
    }
    // read_records drops the inputs' own header lines, so a single one is put in front here. When
    // no input holds any text, the result is empty and error stays empty too.
    std::string out = csv && !pgn ? csv_header() + "\n" : "";
    for (const auto& [item, text] : items)
        out += text;
    return out;
}

}  // namespace Varnok::Analyse
