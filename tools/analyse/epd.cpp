/*
 * Reads an EPD line into a checked position and its operations, and tells whether a move solves
 * it. parse_epd_line takes the four board fields and optional counters, lets split_operations cut
 * up the rest, builds a six-field FEN and resolves the "bm" and "am" texts to moves on that
 * position. The first problem ends the parse with an error text, so the position is to be used
 * only when the error is empty.
 */
#include "epd.h"

#include <algorithm>
#include <deque>
#include <sstream>

#include "position.h"
#include "san.h"

namespace Varnok::Analyse {

namespace {

bool is_number(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Operations are separated by ";" outside quotes; each is an opcode and its operands.
std::vector<std::vector<std::string>> split_operations(const std::string& text, std::string& error) {
    std::vector<std::vector<std::string>> ops;
    std::vector<std::string> current;
    std::string word;
    // had_quotes tells an operand written as "" from no operand at all: both leave word empty, but
    // the quoted one is kept.
    bool quoted = false, had_quotes = false;
    const auto end_word = [&] {
        if (!word.empty() || had_quotes)
            current.push_back(word);
        word.clear();
        had_quotes = false;
    };
    for (char c : text) {
        // Inside quotes a ";" or a blank is part of the word, so id "a; b"; gives the two words id
        // and a; b.
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = had_quotes = true;
        } else if (c == ';') {
            end_word();
            // Stray semicolons add nothing, so an operation holds at least its opcode and
            // parse_epd_line may read op[0].
            if (!current.empty())
                ops.push_back(current);
            current.clear();
        } else if (c == ' ' || c == '\t' || c == '\r') {
            end_word();
        } else {
            word += c;
        }
    }
    if (quoted)
        error = "quote not closed";
    end_word();
    if (!current.empty())
        ops.push_back(current);  // a last operation without its ";"
    return ops;
}

}  // namespace

bool is_epd_position(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] != '#';
}

EpdParse parse_epd_line(const std::string& line) {
    EpdParse out;
    EpdPosition& p = out.position;
    std::istringstream in(line);
    std::string fields[4];
    for (std::string& f : fields)
        if (!(in >> f)) {
            out.error = "a position needs four FEN fields";
            return out;
        }
    std::string rest;
    std::getline(in, rest);

    std::string halfmove = "0", fullmove = "1";
    std::istringstream counters(rest);
    std::string a, b;
    // Both words must be numbers, otherwise rest stays untouched: in "bm Nf3;" they are the start
    // of the operations.
    if (counters >> a >> b && is_number(a) && is_number(b)) {
        halfmove = a, fullmove = b;
        std::getline(counters, rest);
    }

    const auto ops = split_operations(rest, out.error);
    if (!out.error.empty())
        return out;
    // Of an operation given twice the last one counts, and "hmvc" and "fmvn" replace counters
    // written as fields. Other opcodes are passed over.
    for (const auto& op : ops) {
        const std::string& code = op[0];
        const std::vector<std::string> args(op.begin() + 1, op.end());
        if (code == "id") {
            p.id.clear();
            for (const std::string& word : args)
                p.id += (p.id.empty() ? "" : " ") + word;
        } else if (code == "bm")
            p.bm = args;
        else if (code == "am")
            p.am = args;
        else if (code == "hmvc" && args.size() == 1 && is_number(args[0]))
            halfmove = args[0];
        else if (code == "fmvn" && args.size() == 1 && is_number(args[0]))
            fullmove = args[0];
    }

    p.fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + halfmove + " " + fullmove;
    // Checked before set_from_fen, and after the operations, because these can still change the
    // counters.
    const std::string problem = Position::fen_error(p.fen, false);
    if (!problem.empty()) {
        out.error = "invalid FEN: " + problem;
        return out;
    }
    PlyState rec;
    Position pos;
    pos.set_from_fen(p.fen, false, &rec, nullptr);
    // The pairs hold pointers, so push_back fills the lists inside out.position and not copies of
    // them.
    for (auto [texts, moves] : {std::pair{&p.bm, &p.bm_moves}, std::pair{&p.am, &p.am_moves}})
        for (const std::string& san : *texts) {
            const SanResult r = parse_san(pos, san);
            // One unreadable move refuses the line; a shortened list would change what counts as
            // solved.
            if (r.move == NoMove) {
                out.error = r.error;
                return out;
            }
            moves->push_back(r.move);
        }
    return out;
}

bool has_solution(const EpdPosition& p) { return !p.bm_moves.empty() || !p.am_moves.empty(); }

bool solves(const EpdPosition& p, Move m) {
    const auto has = [m](const std::vector<Move>& v) { return std::find(v.begin(), v.end(), m) != v.end(); };
    // An empty bm list accepts whatever am does not forbid. With both lists empty any move would
    // pass, so ask has_solution first.
    return (p.bm_moves.empty() || has(p.bm_moves)) && !has(p.am_moves);
}

}  // namespace Varnok::Analyse
