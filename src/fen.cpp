// Reading, checking and writing the FEN text of a position.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <sstream>
#include <vector>

#include "output.h"
#include "position.h"

namespace Varnok {

namespace {

// Counters accepted from outside text.
constexpr long long MaxCounter = 10000;

// Splits the text into its placement, side, castling, en-passant and counter
// fields, reading the first field character by character as set-up does.
struct FenFields {
    std::string placement, side, castling, en_passant;
    // Holds at most two words, the halfmove clock and then the fullmove number. Absent fields stay
    // empty strings and absent counters shorten the vector, so readers test for both before
    // indexing.
    std::vector<std::string> counters;
};

// Fields are split at whitespace, so runs of blanks count as one separator, and words after the
// sixth are dropped.
FenFields split_fen(const std::string& fen) {
    FenFields f;
    std::istringstream in(fen);
    std::string word;
    std::vector<std::string> words;
    while (in >> word)
        words.push_back(word);
    if (!words.empty())
        f.placement = words[0];
    if (words.size() > 1)
        f.side = words[1];
    if (words.size() > 2)
        f.castling = words[2];
    if (words.size() > 3)
        f.en_passant = words[3];
    for (std::size_t i = 4; i < words.size() && i < 6; ++i)
        f.counters.push_back(words[i]);
    return f;
}

// A number as set-up reads it: anything unreadable counts as 0.
long long read_counter(const std::string& text) {
    long long value = 0;
    const char* first = text.data();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (!text.empty() && text[0] == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    // A number too large for the type becomes a value just outside the accepted range. fen_error
    // then rejects it, while set_from_fen clamps it to 0 or MaxCounter.
    if (ec == std::errc::result_out_of_range)
        return text[0] == '-' ? -MaxCounter - 1 : MaxCounter + 1;
    return ec == std::errc() ? value : 0;
}

// Walks the placement field from a8 downwards, calling place(piece, square) for
// every piece letter. The square may lie off the board, so each caller decides;
// it stays within a bounded range whatever the text. A false return from place
// ends the walk, and then the walk returns false.
template<typename Place>
bool walk_placement(const std::string& placement, Place&& place) {
    // A plain int, because the running value may pass either end of the board between pieces.
    int sq = A8;
    for (char c : placement) {
        std::size_t idx;
        if (c >= '0' && c <= '9')
            sq += c - '0';
        else if (c == '/')
            sq -= 2 * FileCount;
        else if (c != ' ' && (idx = PieceChars.find(c)) != std::string_view::npos) {
            if (!place(Piece(idx), sq))
                return false;
            ++sq;
        }
        // Without this bound a long run of digits or slashes could overflow the int.
        sq = std::clamp(sq, -1024, 1024);
    }
    return true;
}

}  // namespace

// The order of steps matters: pieces first, since castling rights are checked against them, then
// fill_state, then en passant, which reads the blockers and amends the hash. The position keeps a
// pointer to rec, so rec must outlive its use. Unfit castling or en-passant text is dropped
// without an error.
Position& Position::set_from_fen(const std::string& fen, bool chess960, PlyState* rec, NodeCounter* thread,
                                 PlyState* prior_storage) {
    *this = Position{};
    std::fill(std::begin(castling_rook), std::end(castling_rook), NoSquare);
    *rec = PlyState{};
    st = rec;

    const FenFields f = split_fen(fen);

    // Placement, from a8 downwards. Squares that fall outside the board or onto
    // an occupied square are not filled.
    walk_placement(f.placement, [&](Piece pc, int sq) {
        // When two pieces claim one square, the first one read keeps it.
        if (sq >= A1 && sq <= H8 && squares[sq] == NoPiece)
            add_piece(pc, Square(sq));
        return true;
    });

    // Anything but a leading 'w', including a missing field, gives Black the move.
    to_move = !f.side.empty() && f.side[0] == 'w' ? White : Black;

    // K and Q search from the corner towards the king and so take the outermost rook; a file
    // letter names the rook directly. With a king on e1 and rooks on f1 and h1, K selects h1 while
    // F selects f1.
    for (char c : f.castling) {
        const Color col = std::islower(static_cast<unsigned char>(c)) ? Black : White;
        const char upper = char(std::toupper(static_cast<unsigned char>(c)));
        const Piece rook = make_piece(col, Rook);
        const Bitboard kings = pieces(col, King) & rank_bb(relative_rank(col, Rank1));
        // A right needs a single king standing on its own back rank. The test also ensures that
        // lsb below gets a non-empty set.
        if (!kings || more_than_one(pieces(col, King)))
            continue;
        const Square k = lsb(kings);
        Square rook_square = NoSquare;
        if (upper == 'K') {
            for (Square s = relative_square(col, H1); s > k; --s)
                if (squares[s] == rook) {
                    rook_square = s;
                    break;
                }
        } else if (upper == 'Q') {
            for (Square s = relative_square(col, A1); s < k; ++s)
                if (squares[s] == rook) {
                    rook_square = s;
                    break;
                }
        } else if (upper >= 'A' && upper <= 'H') {
            const Square s = relative_square(col, make_square(File(upper - 'A'), Rank1));
            if (squares[s] == rook && s != k)
                rook_square = s;
        }
        if (rook_square != NoSquare)
            add_castling_right(col, rook_square);
    }

    // Has to run before the en-passant block, which uses rec->king_blockers and adds its own key
    // to rec->position_hash.
    fill_state(rec);

    rec->en_passant = NoSquare;
    // Text without both kings can still be set up, but the en-passant tests look up king squares,
    // so they are skipped then.
    const bool kings_present = piece_counts[WhiteKing] >= 1 && piece_counts[BlackKing] >= 1;
    if (kings_present && f.en_passant.size() >= 2 && f.en_passant[0] >= 'a' && f.en_passant[0] <= 'h'
        && f.en_passant[1] == (to_move == White ? '6' : '3')) {
        const Color us = to_move, them = ~to_move;
        // With White to move and e6 given, e is e6, pushed is e5 where the black pawn now stands,
        // and start is e7 where it came from.
        const Square e = make_square(File(f.en_passant[0] - 'a'), relative_rank(us, Rank6));
        const Square pushed = e - pawn_push(us);
        const Square start = e + pawn_push(us);
        // The square is kept only if a pawn of the side to move attacks it, the enemy pawn stands
        // in front of it, and both squares that pawn crossed or left are empty. The pushed pawn
        // must not shield the mover's king either, unless that king is on the same file, where the
        // capturing pawn closes the line again.
        if ((PawnAttackTable[them][e] & pieces(us, Pawn)) && (pieces(them, Pawn) & pushed)
            && !(pieces() & (square_bb(e) | square_bb(start)))
            && (file_of(king_square(us)) == file_of(e) || !(rec->king_blockers[us] & pushed))) {
            rec->en_passant = e;
            rec->position_hash ^= Zobrist::en_passant[file_of(e)];

            // Builds a record for the ply before the double push, with checks and blockers
            // computed while the pushed pawn is off the board. It goes into the caller's storage
            // if given, otherwise into the position's own.
            PlyState* prior = prior_storage ? prior_storage : &own_prior;
            *prior = PlyState{};
            prior->en_passant = NoSquare;
            rec->prior = prior;
            const Piece pawn = squares[pushed];
            take_piece(pushed);
            squares[pushed] = NoPiece;
            prior->checking_pieces = attackers_of(king_square(them)) & pieces(us);
            prior->king_blockers[White] =
                find_blockers(pieces(Black), king_square(White), prior->pinning_sliders[Black]);
            prior->king_blockers[Black] =
                find_blockers(pieces(White), king_square(Black), prior->pinning_sliders[White]);
            // Puts the pawn back, so the board is the same as before the detour.
            add_piece(pawn, pushed);
        }
    }

    const long long clock = f.counters.size() > 0 ? read_counter(f.counters[0]) : 0;
    const long long fullmove = f.counters.size() > 1 ? read_counter(f.counters[1]) : 0;
    rec->halfmove_clock = int(std::clamp(clock, 0LL, MaxCounter));
    // Counts plies from zero: move 10 gives 18 with White to move and 19 with Black. A fullmove
    // number of 0 is treated like 1.
    ply_count = int(std::max(2 * (std::clamp(fullmove, 0LL, MaxCounter) - 1), 0LL)) + (to_move == Black);

    chess960_rules = chess960;
    owner = thread;
    // Neither side has network inputs computed for this board yet, so both are marked for a full
    // refresh.
    rec->accumulator.state[White] = rec->accumulator.state[Black] = AccumulatorNeedsRefresh;
    return *this;
}

// Returns an empty string when the text is acceptable, otherwise the first problem found. The text
// checks come first because the trial set-up at the end relies on one king per side. The castling
// and en-passant fields are not examined.
std::string Position::fen_error(const std::string& fen, bool chess960) {
    const FenFields f = split_fen(fen);
    if (f.placement.empty())
        return "no piece placement";

    // Eight ranks of exactly eight squares each: a short or long rank would
    // shift every later square (set-up counts squares, not ranks).
    int counts[PieceCount] = {};
    // Here rank counts downwards from the top, so 0 is the eighth rank.
    int rank = 0, file = 0;
    auto rank_error = [&rank] { return "rank " + std::to_string(8 - rank) + " does not hold eight squares"; };
    for (char c : f.placement) {
        std::size_t idx;
        if (c == '/') {
            if (file != FileCount)
                return rank_error();
            if (++rank == RankCount)
                return "more than eight ranks";
            file = 0;
        } else if (c >= '0' && c <= '9')
            file += c - '0';
        else if ((idx = PieceChars.find(c)) != std::string_view::npos && c != ' ') {
            // On an overfull rank file is already 8 at this point; the min keeps the square on the
            // board until the check below reports the error.
            const Square sq = make_square(File(std::min(file, FileCount - 1)), Rank(RankCount - 1 - rank));
            const Piece pc = Piece(idx);
            if (file < FileCount && type_of(pc) == Pawn && (rank_of(sq) == Rank1 || rank_of(sq) == Rank8))
                return "pawn on the first or last rank";
            ++counts[pc];
            ++file;
        } else
            return std::string("unknown character '") + c + "' in the piece placement";
        if (file > FileCount)
            return rank_error();
    }
    if (file != FileCount)
        return rank_error();
    if (rank != RankCount - 1)
        return "fewer than eight ranks";

    if (f.side != "w" && f.side != "b")
        return f.side.empty() ? "no side to move" : "side to move '" + f.side + "' is neither w nor b";

    for (Color c : {White, Black}) {
        const char* name = c == White ? "white" : "black";
        auto n = [&](PieceType pt) { return counts[make_piece(c, pt)]; };
        if (n(King) != 1)
            return std::string("there must be exactly one ") + name + " king";
        const int total = n(Pawn) + n(Knight) + n(Bishop) + n(Rook) + n(Queen) + n(King);
        if (total > 16)
            return std::string("more than 16 ") + name + " pieces";
        if (n(Pawn) > 8)
            return std::string("more than 8 ") + name + " pawns";
        // Counts pieces beyond the starting set, each of which must have cost a pawn. Three queens
        // with seven pawns make two promoted pieces but only one missing pawn, so that is
        // rejected.
        const int promoted = std::max(n(Queen) - 1, 0) + std::max(n(Rook) - 2, 0) + std::max(n(Bishop) - 2, 0)
                             + std::max(n(Knight) - 2, 0);
        if (promoted > 8 - n(Pawn))
            return std::string("more promoted ") + name + " pieces than missing pawns";
    }

    for (const std::string& counter : f.counters) {
        const long long value = read_counter(counter);
        if (value < 0 || value > MaxCounter)
            return "move counter outside 0 to 10000";
    }

    // Set up on local storage to use the real attack code: the side to move must not already be
    // able to take the enemy king.
    Position trial;
    PlyState rec;
    trial.set_from_fen(fen, chess960, &rec, nullptr);
    const Color them = ~trial.side_to_move();
    if (trial.attackers_of(trial.king_square(them)) & trial.pieces(trial.side_to_move()))
        return "the side not to move is in check";
    return {};
}

// The code lists the first side's pieces, then the second's, each starting with K, with an
// optional 'v' between them. A second K is required, as substr throws without it. Colour c gets
// the first side. KBPKN for White becomes "8/kn6/8/8/8/8/KBP5/8", which keeps pawns off the first
// and last ranks.
Position& Position::set_from_code(const std::string& code, Color c, PlyState* rec) {
    const std::size_t second_king = code.find('K', 1);
    std::string side_a = code.substr(second_king);
    std::string side_b = code.substr(0, std::min(code.find('v'), second_king));
    std::string& lowered = c == White ? side_a : side_b;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char ch) { return char(std::tolower(static_cast<unsigned char>(ch))); });
    const std::string fen = "8/" + side_a + char('0' + 8 - int(side_a.size())) + "/8/8/8/8/" + side_b
                            + char('0' + 8 - int(side_b.size())) + "/8 w - - 0 10";
    return set_from_fen(fen, false, rec, nullptr);
}

// ---------------------------------------------------------------- writing

std::string Position::to_fen() const {
    std::string fen;
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f) {
            int empty_count = 0;
            // Advances the outer loop's file, so f may be past the h-file afterwards; hence the
            // test before a piece is written.
            for (; f <= FileH && empty(make_square(f, r)); ++f)
                ++empty_count;
            if (empty_count)
                fen += char('0' + empty_count);
            if (f <= FileH)
                fen += PieceChars[squares[make_square(f, r)]];
        }
        if (r > Rank1)
            fen += '/';
    }
    fen += to_move == White ? " w " : " b ";

    const std::pair<CastlingRight, char> rights[] = {
        {WhiteShort, 'K'}, {WhiteLong, 'Q'}, {BlackShort, 'k'}, {BlackLong, 'q'}};
    for (const auto& [cr, letter] : rights) {
        if (!can_castle(cr))
            continue;
        // Chess960 output names the rook's file, which stays unambiguous when the rook did not
        // start in a corner.
        if (chess960_rules)
            fen += char((cr & WhiteCastling ? 'A' : 'a') + file_of(castling_rook[cr]));
        else
            fen += letter;
    }
    if (!can_castle(AnyCastling))
        fen += '-';

    fen += ' ';
    fen += st->en_passant == NoSquare ? std::string("-") : format_square(st->en_passant);
    fen += ' ';
    // Inverts the formula in set_from_fen: ply 18 with White to move and ply 19 with Black both
    // give move 10.
    fen += std::to_string(st->halfmove_clock) + " " + std::to_string(1 + (ply_count - (to_move == Black)) / 2);
    return fen;
}

// Mirrors the board top to bottom and swaps the colours by editing the FEN text: ranks are
// reversed, then the case of every letter is inverted.
std::string Position::flipped_fen() const {
    std::istringstream in(to_fen());
    std::string result, token;
    for (Rank r = Rank8; r >= Rank1; --r) {
        std::getline(in, token, r > Rank1 ? '/' : ' ');
        // Each rank goes in front of those already read. The first one read ends up last and so
        // gets the space that closes the field.
        result.insert(0, token + (result.empty() ? " " : "/"));
    }
    std::getline(in, token, ' ');
    // Written in upper case because the case swap below turns it into the lower-case letter FEN
    // needs.
    result += token == "w" ? "B " : "W ";
    std::getline(in, token, ' ');
    result += token + " ";
    std::transform(result.begin(), result.end(), result.begin(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return char(std::islower(u) ? std::toupper(u) : std::tolower(u));
    });
    // Read after the case swap so that the file letter stays lower case; only the rank changes,
    // between 3 and 6.
    std::getline(in, token, ' ');
    if (token != "-")
        token[1] = token[1] == '3' ? '6' : '3';
    result += token;
    std::getline(in, token);
    result += " " + token;
    return result;
}

}  // namespace Varnok
