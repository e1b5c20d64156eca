/*
 * Keeps a chess board and its per-ply record in step while moves are made and taken back, and
 * answers the questions a search asks about legality, checks, exchanges and repetitions. The
 * square array, bitboards, counts and piece-square sum change only through add_piece, take_piece
 * and shift_piece, while make_move updates the keys beside them and is_consistent compares both
 * with a fresh computation. The legality, check and exchange tests read the blockers, pinners and
 * checking squares that update_check_info leaves in the current record. Repetition tests walk the
 * chain of earlier records, so those must stay alive. init_zobrist has to run before any key is
 * computed.
 */
#include "position.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "movegen.h"
#include "output.h"
#include "psqt.h"

namespace Varnok {

namespace Zobrist {
// Serves two keys: by square for the position and pawn keys, and by piece number for the material
// key, where the second index is a count rather than a square.
Key piece_square[PieceCount][SquareCount];
Key en_passant[FileCount];
// One key per combination of rights, not per single right, so a change takes the old combination's
// key out and puts the new one in.
Key castling[CastlingRightCount];
Key side;
// Starting value of the pawn key, so that a board without pawns has a drawn key instead of 0.
Key no_pawns;
}  // namespace Zobrist

// CuckooKeys[i] and CuckooMoves[i] describe the same entry and must be swapped together. An entry
// sits in one of just two slots, cuckoo_h1 or cuckoo_h2 of its key.
Key CuckooKeys[CuckooSize];
Move CuckooMoves[CuckooSize];

namespace {

// A fixed seed gives the same keys on every run. Changing it, or the order of the draws in
// init_zobrist, changes every key.
constexpr std::uint64_t ZobristSeed = 1070372;
constexpr Piece AllPieces[] = {WhitePawn, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
                               BlackPawn, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing};

// The fifty-move counter enters adjusted_key in steps of 8 plies from 14 on.
constexpr int AdjustedKeyFirstClock = 14;
// With a clock of 30, n is (30 - 14) / 8 = 2, and it stays 2 up to a clock of 37. Positions in the
// same step share one adjusted key.
constexpr int AdjustedKeyClockStep = 8;

// Exchange values: the middlegame piece values.
constexpr Value ExchangeValue[PieceTypeCount] = {
    0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0};

}  // namespace

void init_zobrist() {
    XorShiftRng rng(ZobristSeed);
    for (Piece pc : AllPieces)
        for (Square s = A1; s <= H8; ++s)
            Zobrist::piece_square[pc][s] = rng.next();
    for (File f = FileA; f <= FileH; ++f)
        Zobrist::en_passant[f] = rng.next();
    for (int cr = 0; cr < CastlingRightCount; ++cr)
        Zobrist::castling[cr] = rng.next();
    Zobrist::side = rng.next();
    Zobrist::no_pawns = rng.next();

    std::fill(std::begin(CuckooKeys), std::end(CuckooKeys), Key(0));
    std::fill(std::begin(CuckooMoves), std::end(CuckooMoves), NoMove);
    for (Piece pc : AllPieces) {
        // Pawn moves cannot be undone by a later move, so they can never lead back to an earlier
        // position.
        if (type_of(pc) == Pawn)
            continue;
        for (Square s1 = A1; s1 <= H8; ++s1)
            for (Square s2 = Square(s1 + 1); s2 <= H8; ++s2) {
                // Attacks are taken on an empty board. Whether the path is free is tested later by
                // upcoming_repetition. As s2 is above s1, each pair is stored once and stands for
                // both directions.
                if (!(attacks_from(type_of(pc), s1, 0) & s2))
                    continue;
                Move move = encode_move(s1, s2);
                // Equals the XOR of the position keys before and after this move, since a quiet
                // move changes just these two piece keys and the side.
                Key key = Zobrist::piece_square[pc][s1] ^ Zobrist::piece_square[pc][s2] ^ Zobrist::side;
                int i = cuckoo_h1(key);
                // Each swap puts the carried entry in slot i and picks up what was there. NoMove
                // means the slot was free. Otherwise the evicted entry goes to its other slot,
                // which may evict again.
                while (true) {
                    std::swap(CuckooKeys[i], key);
                    std::swap(CuckooMoves[i], move);
                    if (move == NoMove)
                        break;
                    i = i == cuckoo_h1(key) ? cuckoo_h2(key) : cuckoo_h1(key);
                }
            }
    }
}

// ---------------------------------------------------------------- piece primitives

void Position::add_piece(Piece pc, Square s) {
    // Overwrites the square without looking at it, so a piece already there must have gone through
    // take_piece first, or its bitboards, counts and score would keep it.
    squares[s] = pc;
    by_type[AnyType] |= s;
    by_type[type_of(pc)] |= s;
    by_colour[color_of(pc)] |= s;
    ++piece_counts[pc];
    ++piece_counts[make_piece(color_of(pc), AnyType)];
    psq_sum += piece_square_table[pc][s];
}

void Position::take_piece(Square s) {
    // Reads the piece from squares[s] and leaves it there. The caller must overwrite or clear the
    // square. The XORs below would set bits instead of clearing them if the bitboards did not hold
    // this piece.
    const Piece pc = squares[s];
    by_type[AnyType] ^= s;
    by_type[type_of(pc)] ^= s;
    by_colour[color_of(pc)] ^= s;
    --piece_counts[pc];
    --piece_counts[make_piece(color_of(pc), AnyType)];
    psq_sum -= piece_square_table[pc][s];
}

void Position::shift_piece(Square from, Square to) {
    const Piece pc = squares[from];
    // Flipping both squares at once moves the bit only if `to` is empty, so a captured piece has
    // to be taken off beforehand.
    const Bitboard both = square_bb(from) | square_bb(to);
    by_type[AnyType] ^= both;
    by_type[type_of(pc)] ^= both;
    by_colour[color_of(pc)] ^= both;
    squares[from] = NoPiece;
    squares[to] = pc;
    psq_sum += piece_square_table[pc][to] - piece_square_table[pc][from];
}

// ---------------------------------------------------------------- set-up

void Position::add_castling_right(Color c, Square rook_square) {
    const Square k = king_square(c);
    // The side is judged by where the rook stands relative to the king, which also works for
    // Chess960 starting squares.
    const CastlingRight cr = c & (k < rook_square ? KingSide : QueenSide);
    st->castle_rights |= cr;
    // The masks name the rights lost when a move starts or ends on a square. The king's square
    // gathers both of its side's rights, a rook's square just its own.
    castling_mask[k] |= cr;
    castling_mask[rook_square] |= cr;
    castling_rook[cr] = rook_square;

    const bool king_side = cr & KingSide;
    const Square king_to = relative_square(c, king_side ? G1 : C1);
    const Square rook_to = relative_square(c, king_side ? F1 : D1);
    // Squares that must be empty, apart from the two castling pieces. For a white king on e1 and
    // rook on a1 this gives b1, c1 and d1.
    castling_path[cr] =
        (between_bb(rook_square, rook_to) | between_bb(k, king_to)) & ~(square_bb(k) | square_bb(rook_square));
}

Bitboard Position::find_blockers(Bitboard sliders, Square s, Bitboard& pinners) const {
    Bitboard blockers = 0;
    pinners = 0;
    Bitboard snipers =
        ((StepAttacks[Rook][s] & pieces(Rook, Queen)) | (StepAttacks[Bishop][s] & pieces(Bishop, Queen))) & sliders;
    // Sliders aimed at s are lifted off, so one standing behind another still sees the same
    // blocker, and a slider never counts as a blocker itself.
    const Bitboard occupancy = pieces() ^ snipers;
    while (snipers) {
        const Square sniper = pop_lsb(snipers);
        const Bitboard b = between_bb(s, sniper) & occupancy;
        if (b && !more_than_one(b)) {
            blockers |= b;
            // A blocker of the other colour is not pinned. It can uncover an attack by moving
            // away, so it is kept in the blockers but its slider is no pinner.
            if (b & pieces(color_of(squares[s])))
                pinners |= sniper;
        }
    }
    return blockers;
}

void Position::update_check_info(PlyState* rec) const {
    // Both kings are covered: the mover's blockers serve is_legal, the opponent's serve discovered
    // checks in move_gives_check. The sliders are stored under their own colour, not under that of
    // the pinned side.
    rec->king_blockers[White] = find_blockers(pieces(Black), king_square(White), rec->pinning_sliders[Black]);
    rec->king_blockers[Black] = find_blockers(pieces(White), king_square(Black), rec->pinning_sliders[White]);

    const Square ek = king_square(~to_move);
    // A pawn of the side to move attacks the king from exactly the squares that an enemy pawn
    // standing on the king's square would attack.
    rec->checking_squares[Pawn] = PawnAttackTable[~to_move][ek];
    rec->checking_squares[Knight] = StepAttacks[Knight][ek];
    rec->checking_squares[Bishop] = attacks_from<Bishop>(ek, pieces());
    rec->checking_squares[Rook] = attacks_from<Rook>(ek, pieces());
    rec->checking_squares[Queen] = rec->checking_squares[Bishop] | rec->checking_squares[Rook];
    // A king cannot give check directly. It can only uncover one, which the blocker test handles.
    rec->checking_squares[King] = 0;
}

void Position::fill_state(PlyState* rec) const {
    // The board, to_move and rec->castle_rights must be set before this runs. The en-passant file
    // is not hashed here, which is why is_consistent adds it.
    rec->pawn_hash = Zobrist::no_pawns;
    rec->material_hash = 0;
    rec->position_hash = 0;
    rec->piece_material[White] = rec->piece_material[Black] = 0;

    // Check data needs both kings; only untrusted text that was not checked
    // with fen_error can lack one, and then it stays empty.
    if (piece_counts[WhiteKing] >= 1 && piece_counts[BlackKing] >= 1) {
        rec->checking_pieces = attackers_of(king_square(to_move)) & pieces(~to_move);
        update_check_info(rec);
    }

    for (Bitboard b = pieces(); b;) {
        const Square s = pop_lsb(b);
        const Piece pc = squares[s];
        rec->position_hash ^= Zobrist::piece_square[pc][s];
        if (type_of(pc) == Pawn)
            rec->pawn_hash ^= Zobrist::piece_square[pc][s];
        else if (type_of(pc) != King)
            rec->piece_material[color_of(pc)] += MaterialValue[Middlegame][pc];
    }
    if (to_move == Black)
        rec->position_hash ^= Zobrist::side;
    // Applied even when no rights are left, because the empty combination has a key of its own and
    // make_move leaves that key in place.
    rec->position_hash ^= Zobrist::castling[rec->castle_rights];

    // Depends on the piece counts alone. Two white rooks contribute entries 0 and 1 of the white
    // rook's row, wherever they stand.
    for (Piece pc : AllPieces)
        for (int n = 0; n < piece_counts[pc]; ++n)
            rec->material_hash ^= Zobrist::piece_square[pc][n];
}

// ---------------------------------------------------------------- text

void Position::flip_colours(PlyState* prior_storage) {
    // The mirrored text is complete before set_from_fen starts, so the current record can be
    // reused as its target.
    set_from_fen(flipped_fen(), chess960_rules, st, owner, prior_storage);
}

Key Position::adjusted_key() const {
    if (st->halfmove_clock < AdjustedKeyFirstClock)
        return st->position_hash;
    const Key n = Key((st->halfmove_clock - AdjustedKeyFirstClock) / AdjustedKeyClockStep);
    return st->position_hash ^ mix_key(n);
}

std::string Position::print_board() const {
    std::ostringstream out;
    const char* separator = "\n +---+---+---+---+---+---+---+---+\n";
    out << separator;
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f)
            out << " | " << PieceChars[squares[make_square(f, r)]];
        out << " | " << (1 + r) << separator;
    }
    out << "   a   b   c   d   e   f   g   h\n";
    out << "\nFen: " << to_fen() << "\nKey: " << std::hex << std::uppercase << std::setfill('0') << std::setw(16)
        << adjusted_key() << std::dec << std::setfill(' ') << "\nCheckers: ";
    for (Bitboard b = checkers(); b;)
        out << format_square(pop_lsb(b)) << " ";
    return out.str();
}

// ---------------------------------------------------------------- making moves

template<bool Do>
void Position::castle_pieces(Color us, Square from, Square rook_from, Square& king_to, Square& rook_to) {
    // Castling is encoded as the king moving to its own rook's square, so comparing the two start
    // squares gives the side.
    const bool king_side = rook_from > from;
    king_to = relative_square(us, king_side ? G1 : C1);
    rook_to = relative_square(us, king_side ? F1 : D1);
    const Piece king = make_piece(us, King), rook = make_piece(us, Rook);
    // Both pieces leave before either lands: in Chess960 one may land on the
    // other's start square.
    take_piece(Do ? from : king_to);
    take_piece(Do ? rook_from : rook_to);
    // take_piece leaves the array untouched, so both squares are cleared here, before the
    // landings. Clearing them afterwards could erase a piece: with king f1 and rook g1, the two
    // simply swap squares.
    squares[Do ? from : king_to] = squares[Do ? rook_from : rook_to] = NoPiece;
    add_piece(king, Do ? king_to : from);
    add_piece(rook, Do ? rook_to : rook_from);
}

std::uint64_t Position::owner_node_count() const {
    return owner ? owner->node_count.load(std::memory_order_relaxed) : 0;
}

void Position::make_move(Move m, PlyState& rec, bool gives_check) {
    assert(is_pseudo_legal(m) && is_legal(m));
    assert(gives_check == move_gives_check(m));
    if (owner)
        owner->count_node();

    // Copies only the fields declared before position_hash, so the order of members in PlyState
    // matters. A field placed after it must be filled in below. rec must not be the current
    // record.
    std::memcpy(static_cast<void*>(&rec), st, offsetof(PlyState, position_hash));
    rec.prior = st;
    st = &rec;
    Key k = rec.prior->position_hash ^ Zobrist::side;

    ++ply_count;
    ++rec.halfmove_clock;
    ++rec.plies_since_null;
    // The copied record's sums do not describe the new board, so both perspectives start as not
    // computed.
    rec.accumulator.state[White] = rec.accumulator.state[Black] = AccumulatorEmpty;

    const Color us = to_move, them = ~us;
    const Square from = move_origin(m);
    Square to = move_destination(m);
    const Piece pc = squares[from];
    Piece captured = move_kind(m) == EnPassantMove ? make_piece(them, Pawn) : squares[to];
    ChangedPieces& changed = rec.changed_pieces;
    changed.piece_count = 1;

    if (move_kind(m) == CastlingMove) {
        const Piece rook = make_piece(us, Rook);
        Square rook_to;
        const Square rook_from = to;
        // Replaces `to`, which held the rook's square, with the king's landing square. The key and
        // castling updates further down rely on that.
        castle_pieces<true>(us, from, rook_from, to, rook_to);
        changed.piece_count = 2;
        changed.piece[0] = pc;
        changed.from[0] = from;
        changed.to[0] = to;
        changed.piece[1] = rook;
        changed.from[1] = rook_from;
        changed.to[1] = rook_to;
        k ^= Zobrist::piece_square[rook][rook_from] ^ Zobrist::piece_square[rook][rook_to];
        // squares[to] held the player's own rook, which would otherwise be treated as a capture.
        captured = NoPiece;
    }

    if (captured) {
        // An en-passant victim stands one step behind the destination, seen from the mover.
        const Square cs = move_kind(m) == EnPassantMove ? to - pawn_push(us) : to;
        if (type_of(captured) == Pawn)
            rec.pawn_hash ^= Zobrist::piece_square[captured][cs];
        else
            rec.piece_material[them] -= MaterialValue[Middlegame][captured];
        changed.piece_count = 2;
        changed.piece[1] = captured;
        changed.from[1] = cs;
        changed.to[1] = NoSquare;
        take_piece(cs);
        // An ordinary victim's square is overwritten by the moving piece, but nothing lands here,
        // so the stale entry must be cleared.
        if (move_kind(m) == EnPassantMove)
            squares[cs] = NoPiece;
        k ^= Zobrist::piece_square[captured][cs];
        // The count has already dropped, so it is the index of the key to remove: going from 2
        // knights to 1 removes entry 1.
        rec.material_hash ^= Zobrist::piece_square[captured][piece_counts[captured]];
        rec.halfmove_clock = 0;
    }

    k ^= Zobrist::piece_square[pc][from] ^ Zobrist::piece_square[pc][to];

    // The right to capture en passant lasts for one ply, so the inherited square leaves both the
    // key and the record.
    if (rec.en_passant != NoSquare) {
        k ^= Zobrist::en_passant[file_of(rec.en_passant)];
        rec.en_passant = NoSquare;
    }

    // Looking at both squares covers a king or rook that moves and a rook captured at home.
    if (rec.castle_rights && (castling_mask[from] | castling_mask[to])) {
        k ^= Zobrist::castling[rec.castle_rights];
        rec.castle_rights &= ~(castling_mask[from] | castling_mask[to]);
        k ^= Zobrist::castling[rec.castle_rights];
    }

    if (move_kind(m) != CastlingMove) {
        changed.piece[0] = pc;
        changed.from[0] = from;
        changed.to[0] = to;
        shift_piece(from, to);
    }

    if (type_of(pc) == Pawn) {
        // Only a double push changes the square number by this single bit: e2 to e4 is 12 ^ 28 =
        // 16.
        if ((int(from) ^ int(to)) == 16) {
            const Square passed = to - pawn_push(us);
            // The square is recorded only if an enemy pawn attacks it. Otherwise the same
            // placement would get different keys depending on how the pawn arrived.
            if (PawnAttackTable[us][passed] & pieces(them, Pawn)) {
                rec.en_passant = passed;
                k ^= Zobrist::en_passant[file_of(passed)];
            }
        } else if (move_kind(m) == PromotionMove) {
            const Piece promoted = make_piece(us, promotion_type(m));
            take_piece(to);
            add_piece(promoted, to);
            // The pawn is reported as vanishing and the new piece as appearing. That entry takes
            // index 1, or index 2 after a capture.
            changed.to[0] = NoSquare;
            changed.piece[changed.piece_count] = promoted;
            changed.from[changed.piece_count] = NoSquare;
            changed.to[changed.piece_count] = to;
            ++changed.piece_count;
            k ^= Zobrist::piece_square[pc][to] ^ Zobrist::piece_square[promoted][to];
            // Cancels the destination key that the shared pawn line below applies, so the pawn key
            // loses just the origin square.
            rec.pawn_hash ^= Zobrist::piece_square[pc][to];
            // Both counts are already updated: the new piece owns the last index, count - 1, and
            // the removed pawn owned the index equal to the present count.
            rec.material_hash ^= Zobrist::piece_square[promoted][piece_counts[promoted] - 1]
                                 ^ Zobrist::piece_square[pc][piece_counts[pc]];
            rec.piece_material[us] += MaterialValue[Middlegame][promoted];
        }
        rec.pawn_hash ^= Zobrist::piece_square[pc][from] ^ Zobrist::piece_square[pc][to];
        rec.halfmove_clock = 0;
    }

    rec.captured = captured;
    rec.position_hash = k;
    rec.checking_pieces = gives_check ? attackers_of(king_square(them)) & pieces(us) : 0;
    // The side must change before update_check_info, which computes the checking squares for the
    // side to move.
    to_move = them;
    update_check_info(&rec);

    rec.repetition_distance = 0;
    // No repetition can reach across a capture or pawn move, which reset the first counter, or a
    // null move, which resets the second.
    const int end = std::min(rec.halfmove_clock, rec.plies_since_null);
    if (end >= 4) {
        const PlyState* p = rec.prior->prior;
        for (int i = 4; i <= end; i += 2) {
            // The first pass reaches the record four plies back, the shortest possible repetition,
            // and each later pass goes two further so that the same side is to move.
            p = p->prior->prior;
            if (p->position_hash == k) {
                // The distance is negative when the earlier occurrence was itself a repetition, so
                // this is at least the third. is_draw_at relies on the sign.
                rec.repetition_distance = p->repetition_distance ? -i : i;
                break;
            }
        }
    }
    assert(is_consistent());
}

void Position::unmake_move(Move m) {
    to_move = ~to_move;
    const Color us = to_move;
    const Square from = move_origin(m);
    const Square to = move_destination(m);

    if (move_kind(m) == PromotionMove) {
        // Turns the piece back into a pawn first, so that the ordinary shift below returns a pawn
        // to its origin.
        take_piece(to);
        add_piece(make_piece(us, Pawn), to);
    }

    if (move_kind(m) == CastlingMove) {
        Square king_to, rook_to;
        castle_pieces<false>(us, from, to, king_to, rook_to);
    } else {
        // The mover has to leave before the captured piece returns, since both usually share that
        // square.
        shift_piece(to, from);
        if (st->captured) {
            const Square cs = move_kind(m) == EnPassantMove ? to - pawn_push(us) : to;
            add_piece(st->captured, cs);
        }
    }

    // Keys, counters, rights and check data need no undoing, as the earlier record still holds
    // them.
    st = st->prior;
    --ply_count;
    assert(is_consistent());
}

void Position::make_null_move(PlyState& rec) {
    // Copies more than make_move does, including the key and the checkers. The checkers are not
    // computed again, so the side to move must not be in check.
    std::memcpy(static_cast<void*>(&rec), st, offsetof(PlyState, accumulator));
    rec.prior = st;
    st = &rec;
    rec.changed_pieces.piece_count = 0;
    rec.changed_pieces.piece[0] = NoPiece;
    rec.accumulator.state[White] = rec.accumulator.state[Black] = AccumulatorEmpty;
    if (rec.en_passant != NoSquare) {
        rec.position_hash ^= Zobrist::en_passant[file_of(rec.en_passant)];
        rec.en_passant = NoSquare;
    }
    rec.position_hash ^= Zobrist::side;
    ++rec.halfmove_clock;
    // Stops the repetition searches at this point, since positions on either side of a passed turn
    // are not linked by real moves.
    rec.plies_since_null = 0;
    to_move = ~to_move;
    update_check_info(&rec);
    rec.repetition_distance = 0;
}

void Position::unmake_null_move() {
    st = st->prior;
    to_move = ~to_move;
}

Key Position::prefetch_key_after(Move m) const {
    const Square from = move_origin(m), to = move_destination(m);
    const Piece pc = squares[from];
    Key k = st->position_hash ^ Zobrist::side;
    if (squares[to])
        k ^= Zobrist::piece_square[squares[to]][to];
    // Leaves out changes to castling rights and the en-passant file, and the extra effects of
    // special moves, so it matches the later key only for plain moves and serves as a prefetch
    // hint.
    return k ^ Zobrist::piece_square[pc][to] ^ Zobrist::piece_square[pc][from];
}

bool Position::is_consistent() const {
    Bitboard by_type_now[PieceTypeCount] = {}, by_colour_now[ColorCount] = {};
    int counts_now[PieceCount] = {};
    TaperedScore psq_now = ZeroScore;
    for (int i = 0; i < SquareCount; ++i) {
        const Square s = Square(i);
        const Piece pc = squares[s];
        if (pc == NoPiece)
            continue;
        by_type_now[AnyType] |= s;
        by_type_now[type_of(pc)] |= s;
        by_colour_now[color_of(pc)] |= s;
        ++counts_now[pc];
        ++counts_now[make_piece(color_of(pc), AnyType)];
        psq_now += piece_square_table[pc][s];
    }
    if (!std::equal(by_type, by_type + PieceTypeCount, by_type_now)
        || !std::equal(by_colour, by_colour + ColorCount, by_colour_now)
        || !std::equal(piece_counts, piece_counts + PieceCount, counts_now) || psq_sum != psq_now)
        return false;
    // Tested before any king_square call below, which needs a king to find.
    if (piece_counts[WhiteKing] != 1 || piece_counts[BlackKing] != 1)
        return false;
    // The side that just moved cannot have left its king in check.
    if (attackers_of(king_square(~to_move)) & pieces(to_move))
        return false;

    // Works on a copy because fill_state writes to its argument. The copy also supplies the
    // castling rights that go into the key.
    PlyState fresh = *st;
    fill_state(&fresh);
    if (st->en_passant != NoSquare)
        fresh.position_hash ^= Zobrist::en_passant[file_of(st->en_passant)];
    return fresh.position_hash == st->position_hash && fresh.pawn_hash == st->pawn_hash
           && fresh.material_hash == st->material_hash && fresh.piece_material[White] == st->piece_material[White]
           && fresh.piece_material[Black] == st->piece_material[Black]
           && fresh.checking_pieces == st->checking_pieces;
}

// ---------------------------------------------------------------- legality and checks

bool Position::is_legal(Move m) const {
    const Color us = to_move, them = ~us;
    const Square from = move_origin(m);
    const Square to = move_destination(m);
    const Square k = king_square(us);

    if (move_kind(m) == EnPassantMove) {
        // The previous record was computed before the double push, when the captured pawn was not
        // yet beside the capturing one. With king a5, pawn b5 and an enemy rook h5, b5 was then
        // the only blocker, so after c7-c5 the capture b5xc6 is rejected.
        if (st->prior->king_blockers[us] & from)
            return aligned(from, to, k);
        return true;
    }

    if (move_kind(m) == CastlingMove) {
        const Square king_to = relative_square(us, to > from ? G1 : C1);
        const Direction step = king_to > from ? Left : Right;
        // Walks from the landing square back towards the king, testing every square it crosses
        // except its start.
        for (Square s = king_to; s != from; s += step)
            if (attackers_of(s) & pieces(them))
                return false;
        // In Chess960 the rook itself may shield the king. With king c1, rook b1 and an enemy rook
        // a1, castling would open the first rank.
        return !chess960_rules || !(st->king_blockers[us] & to);
    }

    // The king is lifted from the occupancy so that a slider sees through its old square.
    // Otherwise a king on e4 checked from e8 could seem safe on e3.
    if (type_of(squares[from]) == King)
        return !(attackers_of(to, pieces() ^ from) & pieces(them));

    return !(st->king_blockers[us] & from) || aligned(from, to, k);
}

bool Position::is_pseudo_legal(Move m) const {
    const Color us = to_move;
    const Square from = move_origin(m);
    const Square to = move_destination(m);

    // Special moves are rare and have many conditions, so they are looked up among the generated
    // moves.
    if (move_kind(m) != NormalMove) {
        MoveBuffer buffer;
        ScoredMove* end = list_moves(checkers() ? GenEvasions : GenNonEvasions, *this, buffer.moves);
        return std::any_of(buffer.moves, end, [m](const ScoredMove& sm) { return sm.move == m; });
    }

    // In a normal move the promotion field has to read as Knight. Any other value is not a
    // properly formed move.
    if (promotion_type(m) != Knight)
        return false;

    const Piece pc = squares[from];
    if (pc == NoPiece || color_of(pc) != us)
        return false;
    if (pieces(us) & to)
        return false;

    if (type_of(pc) == Pawn) {
        // A pawn reaching the last rank must be encoded as a promotion, which was handled above.
        if ((Rank8BB | Rank1BB) & to)
            return false;
        const Direction up = pawn_push(us);
        const bool capture = PawnAttackTable[us][from] & pieces(~us) & to;
        const bool single_push = int(from) + int(up) == int(to) && empty(to);
        const bool double_push =
            int(from) + 2 * int(up) == int(to) && relative_rank(us, from) == Rank2 && empty(to) && empty(to - up);
        if (!capture && !single_push && !double_push)
            return false;
    } else if (!(attacks_from(type_of(pc), from, pieces()) & to))
        return false;

    if (checkers()) {
        if (type_of(pc) != King) {
            if (more_than_one(checkers()))
                return false;
            // between_bb includes the checker's own square, so this accepts a capture of the
            // checker as well as an interposition. Against two checkers only the king can move.
            if (!(between_bb(king_square(us), lsb(checkers())) & to))
                return false;
        } else if (attackers_of(to, pieces() ^ from) & pieces(~us))
            return false;
    }
    return true;
}

bool Position::move_gives_check(Move m) const {
    const Color us = to_move, them = ~us;
    const Square from = move_origin(m);
    const Square to = move_destination(m);
    const Square ek = king_square(them);

    if (st->checking_squares[type_of(squares[from])] & to)
        return true;
    // A piece shielding the enemy king uncovers a check unless it stays on the same line.
    if ((st->king_blockers[them] & from) && !aligned(from, to, ek))
        return true;

    switch (move_kind(m)) {
    case NormalMove: return false;
    // The pawn is removed from the occupancy, because the new piece may give check back along the
    // file the pawn came from.
    case PromotionMove: return attacks_from(promotion_type(m), to, pieces() ^ from) & ek;
    case EnPassantMove:
        // If the enemy king was in check before the double push, that pawn blocked the check, and
        // capturing it opens the line again.
        if (st->prior->checking_pieces)
            return true;
        // Both pawns leave this rank at once. The previous record's blockers ignore the captured
        // pawn on its present square, so they show whether the capturing pawn alone shields the
        // king.
        if (rank_of(from) == rank_of(ek))
            return st->prior->king_blockers[them] & from;
        return false;
    case CastlingMove: {
        const Square rook_to = relative_square(us, to > from ? F1 : D1);
        // The empty-board test is a cheap filter before the real one, in which the king and rook
        // have left their start squares.
        return (StepAttacks[Rook][rook_to] & ek) && (attacks_from<Rook>(rook_to, pieces() ^ from ^ to) & ek);
    }
    }
    return false;
}

bool Position::exchange_at_least(Move m, Value threshold) const {
    // Special moves are not played out but rated as an even exchange.
    if (move_kind(m) != NormalMove)
        return 0 >= threshold;

    const Square from = move_origin(m), to = move_destination(m);
    // Surplus over the threshold if the captured piece were won for nothing. If even that falls
    // short, no reply can help.
    int swap = MaterialValue[Middlegame][squares[to]] - threshold;
    if (swap < 0)
        return false;
    // What is still missing if the moving piece is then lost. A pawn taking a knight at threshold
    // 0 leaves pawn minus knight, which is below zero, so the answer is already yes.
    swap = ExchangeValue[type_of(squares[from])] - swap;
    if (swap <= 0)
        return true;

    Bitboard occupied = pieces() ^ from ^ to;
    Color side = color_of(squares[from]);
    Bitboard attackers = attackers_of(to, occupied);
    int result = 1;

    while (true) {
        side = ~side;
        attackers &= occupied;
        Bitboard side_attackers = attackers & pieces(side);
        if (!side_attackers)
            break;
        // Pinned pieces may not join in while any of the sliders pinning that side still stands in
        // the occupancy.
        if (st->pinning_sliders[~side] & occupied) {
            side_attackers &= ~st->king_blockers[side];
            if (!side_attackers)
                break;
        }
        // Assumes that the side now recapturing comes out ahead. Running out of attackers leaves
        // the loop before this flip, so the verdict stays with the other side.
        result ^= 1;

        Bitboard b;
        // The least valuable attacker goes first. A king comes last, and if the opponent still
        // attacks the square its capture is illegal, so the flip is undone.
        if ((b = side_attackers & by_type[Pawn])) {
            // Stops once this side keeps its verdict even if the capturing piece is lost.
            // Comparing with result settles ties: a balance of exactly 0 satisfies "at least" for
            // the first mover but not for the opponent.
            if ((swap = PawnValueMg - swap) < result)
                break;
            occupied ^= lsb(b);
            // A pawn leaving diagonally can only uncover sliders on the diagonals. A knight
            // uncovers none that were not already counted, and a queen may uncover either kind.
            attackers |= attacks_from<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((b = side_attackers & by_type[Knight])) {
            if ((swap = KnightValueMg - swap) < result)
                break;
            occupied ^= lsb(b);
        } else if ((b = side_attackers & by_type[Bishop])) {
            if ((swap = BishopValueMg - swap) < result)
                break;
            occupied ^= lsb(b);
            attackers |= attacks_from<Bishop>(to, occupied) & pieces(Bishop, Queen);
        } else if ((b = side_attackers & by_type[Rook])) {
            if ((swap = RookValueMg - swap) < result)
                break;
            occupied ^= lsb(b);
            attackers |= attacks_from<Rook>(to, occupied) & pieces(Rook, Queen);
        } else if ((b = side_attackers & by_type[Queen])) {
            if ((swap = QueenValueMg - swap) < result)
                break;
            occupied ^= lsb(b);
            attackers |= (attacks_from<Bishop>(to, occupied) & pieces(Bishop, Queen))
                         | (attacks_from<Rook>(to, occupied) & pieces(Rook, Queen));
        } else
            return (attackers & ~pieces(side)) ? result ^ 1 : result;
    }
    return result;
}

// ---------------------------------------------------------------- repetition and draws

bool Position::is_draw_at(int ply) const {
    // Checkmate takes precedence over the move-count draw, so a side in check must still have a
    // legal move.
    if (st->halfmove_clock >= FiftyMoveRulePlies && (!checkers() || LegalMoves(*this).size()))
        return true;
    // Within the search tree one repetition is enough. An older one counts only from the third
    // occurrence, whose negative distance is below any ply from 0 up.
    return st->repetition_distance && st->repetition_distance < ply;
}

bool Position::upcoming_repetition(int ply) const {
    const int end = std::min(st->halfmove_clock, st->plies_since_null);
    if (end < 3)
        return false;
    const Key current = st->position_hash;
    const PlyState* p = st->prior;
    // Odd distances reach positions with the other side to move, which a single move by the
    // present side could restore.
    for (int i = 3; i <= end; i += 2) {
        p = p->prior->prior;
        const Key move_key = current ^ p->position_hash;
        int j;
        // The assignments leave j at the slot that matched, and it is used to read the move.
        if (CuckooKeys[j = cuckoo_h1(move_key)] != move_key && CuckooKeys[j = cuckoo_h2(move_key)] != move_key)
            continue;
        const Move move = CuckooMoves[j];
        const Square s1 = move_origin(move), s2 = move_destination(move);
        // Every square between the two ends must be empty. s2 is masked out because the piece may
        // be standing there.
        if ((between_bb(s1, s2) ^ s2) & pieces())
            continue;
        if (ply > i)
            return true;
        // The stored move has no direction, so the piece is found on whichever of its two squares
        // is occupied.
        const Piece mover = squares[empty(s1) ? s2 : s1];
        if (color_of(mover) != to_move)
            continue;
        // At or before the root a single recurrence is not enough, so the earlier position must
        // have been repeated already.
        if (p->repetition_distance)
            return true;
    }
    return false;
}

bool Position::repeated_since_reset() const {
    int n = std::min(st->halfmove_clock, st->plies_since_null);
    // Looks at each ply back to the last irreversible or null move. With fewer than four plies
    // left, no record can hold a repetition.
    for (const PlyState* p = st; n >= 4; p = p->prior, --n)
        if (p->repetition_distance)
            return true;
    return false;
}

}  // namespace Varnok
