/*
 * Converts between moves and SAN by asking the move generator which moves are legal, so no piece
 * movement rules are repeated here. format_san looks at rival moves to decide how much of the
 * origin square to print; parse_san takes a text apart from its end and then filters the legal
 * moves by what it found. line_to_san replays an engine line on a copy of the position, formatting
 * each move before it is made.
 */
#include "san.h"

#include <deque>
#include <sstream>

#include "movegen.h"
#include "output.h"
#include "uci.h"

namespace Varnok::Analyse {

namespace {

// Indexed by PieceType, so the order has to follow that enum. The two blanks fill the values that
// have no letter, and piece_from_letter must refuse a blank, which would otherwise be found at 0.
constexpr std::string_view PieceLetters = "  NBRQK";

PieceType piece_from_letter(char c) {
    const auto at = PieceLetters.find(c);
    return c != ' ' && at != std::string_view::npos ? PieceType(at) : AnyType;
}

bool is_file_char(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank_char(char c) { return c >= '1' && c <= '8'; }

// Relies on square numbers rising towards the h-file within a rank, and is meant for castling
// moves only.
bool is_king_side(Move m) { return move_destination(m) > move_origin(m); }

}  // namespace

std::string format_san(const Position& pos, Move m) {
    std::string text;
    const Square from = move_origin(m), to = move_destination(m);
    const PieceType pt = type_of(pos.moved_piece(m));

    if (move_kind(m) == CastlingMove)
        text = is_king_side(m) ? "O-O" : "O-O-O";
    else {
        const bool capture = pos.is_capture(m);
        if (pt == Pawn) {
            if (capture)
                text += char('a' + file_of(from));
        } else {
            text += PieceLetters[pt];
            // Disambiguate by file, else by rank, else by both.
            bool other = false, same_file = false, same_rank = false;
            for (const ScoredMove& sm : LegalMoves(pos)) {
                const Move o = sm.move;
                if (o == m || move_destination(o) != to || move_origin(o) == from || type_of(pos.moved_piece(o)) != pt
                    || move_kind(o) == CastlingMove)
                    continue;
                other = true;
                same_file |= file_of(move_origin(o)) == file_of(from);
                same_rank |= rank_of(move_origin(o)) == rank_of(from);
            }
            // Knights on b1 and f3 that both reach d2 differ by file, giving Nbd2; rooks on a1 and
            // a5 give R1a3. With queens on h4, e4 and h1, the one on h4 shares a rank with one and
            // a file with the other, so it needs both: Qh4e1.
            if (other && (!same_file || same_rank))
                text += char('a' + file_of(from));
            if (other && same_file)
                text += char('1' + rank_of(from));
        }
        if (capture)
            text += 'x';
        text += format_square(to);
        if (move_kind(m) == PromotionMove) {
            text += '=';
            text += PieceLetters[promotion_type(m)];
        }
    }

    if (pos.move_gives_check(m)) {
        Position after = pos;
        PlyState rec;
        after.make_move(m, rec);
        // A checked side without a legal move is mated. The move is made on a copy, so pos stays
        // as it was.
        text += LegalMoves(after).size() == 0 ? '#' : '+';
    }
    return text;
}

SanResult parse_san(const Position& pos, std::string_view text) {
    const std::string original(text);
    while (!text.empty() && std::string_view("+#!?").find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);

    const auto fail = [&](const std::string& why) { return SanResult{NoMove, why + " move '" + original + "'"}; };

    if (text == "O-O" || text == "O-O-O" || text == "0-0" || text == "0-0-0") {
        const bool king_side = text.size() == 3;
        for (const ScoredMove& sm : LegalMoves(pos))
            if (move_kind(sm.move) == CastlingMove && is_king_side(sm.move) == king_side)
                return {sm.move, {}};
        return fail("illegal");
    }

    // [piece] [from file] [from rank] [x] to-square [[=]promotion]
    std::size_t i = 0;
    PieceType piece = Pawn;
    if (i < text.size() && piece_from_letter(text[i]) != AnyType)
        piece = piece_from_letter(text[i++]);

    PieceType promotion = AnyType;
    std::string_view body = text.substr(i);
    // Piece letters are upper case, so the "b" in "bxc3" is read as a file and never as a bishop.
    // A final K is not taken as a promotion and fails the square test below.
    if (!body.empty() && piece_from_letter(body.back()) != AnyType && body.back() != 'K') {
        promotion = piece_from_letter(body.back());
        body.remove_suffix(1);
        if (!body.empty() && body.back() == '=')
            body.remove_suffix(1);
    }
    if (body.size() < 2 || !is_file_char(body[body.size() - 2]) || !is_rank_char(body.back()))
        return fail("unreadable");
    const Square to = make_square(File(body[body.size() - 2] - 'a'), Rank(body.back() - '1'));
    body.remove_suffix(2);

    bool capture = false;
    if (!body.empty() && body.back() == 'x') {
        capture = true;
        body.remove_suffix(1);
    }
    // What is left is the origin hint: "Nbxd2" has lost N, d2 and x by now, leaving "b" for file
    // 1. Anything beyond one file and one rank is unreadable.
    int from_file = -1, from_rank = -1;
    if (!body.empty() && is_file_char(body.front())) {
        from_file = body.front() - 'a';
        body.remove_prefix(1);
    }
    if (!body.empty() && is_rank_char(body.front())) {
        from_rank = body.front() - '1';
        body.remove_prefix(1);
    }
    if (!body.empty() || (promotion != AnyType && piece != Pawn))
        return fail("unreadable");

    Move found = NoMove;
    int matches = 0;
    for (const ScoredMove& sm : LegalMoves(pos)) {
        const Move m = sm.move;
        if (move_kind(m) == CastlingMove || move_destination(m) != to || type_of(pos.moved_piece(m)) != piece)
            continue;
        if ((from_file >= 0 && file_of(move_origin(m)) != from_file)
            || (from_rank >= 0 && rank_of(move_origin(m)) != from_rank))
            continue;
        const PieceType promoted = move_kind(m) == PromotionMove ? promotion_type(m) : AnyType;
        // Both directions are covered: "e8" without a piece does not match a promotion, and "e4=Q"
        // does not match a plain move.
        if (promoted != promotion)
            continue;
        found = m;
        ++matches;
    }
    if (matches == 0)
        return fail("illegal");
    if (matches > 1)
        return fail("ambiguous");
    // Only a false "x" is refused; a capture written without one is accepted.
    if (capture && !pos.is_capture(found))
        return fail("illegal");
    return {found, {}};
}

std::string line_to_san(const Position& pos, const std::string& coordinate_moves) {
    std::istringstream words(coordinate_moves);
    Position p = pos;
    // A deque keeps its elements in place as it grows at the end, so references to the states of
    // earlier moves stay valid; a vector could move them.
    std::deque<PlyState> records;
    std::string word, out;
    while (words >> word) {
        const Move m = parse_move_text(p, word);
        if (m == NoMove)
            break;
        if (!out.empty())
            out += ' ';
        out += format_san(p, m);
        records.emplace_back();
        p.make_move(m, records.back());
    }
    return out;
}

}  // namespace Varnok::Analyse
