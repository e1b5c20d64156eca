#pragma once

// The board the search plays on. Pieces are kept both as a square array and as
// bitboards; everything that changes from ply to ply (keys, counters, the
// en-passant square, check data, network bookkeeping) lives in a PlyState
// record that the caller owns and that is chained to the previous ply's record
// through `prior`. Move making fills the caller's record incrementally, and
// unmaking only steps back to the previous record.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bitboard.h"
#include "types.h"

namespace Varnok {

// What a position knows of the search thread that owns it: the node counter
// every move made on it adds to. Thread derives from it, so that the board
// counts nodes without knowing threads.
struct NodeCounter {
    // Only the owner writes the counter, so a plain load and store (no locked
    // add) suffice; other threads read it for reports and the clock.
    void count_node() { node_count.store(node_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    std::atomic<std::uint64_t> node_count{0};
};

// ---------------------------------------------------------------- network bookkeeping

enum AccumulatorState : int { AccumulatorEmpty = 0, AccumulatorComputed = 1, AccumulatorNeedsRefresh = 2 };

inline constexpr int AccumulatorWidth = 256;

// First-layer sums of the network for both perspectives (White 0, Black 1).
struct alignas(64) FeatureAccumulator {
    std::int16_t sums[ColorCount][AccumulatorWidth];
    int state[ColorCount];
};

// What the move that led to a record changed on the board, for the network's
// incremental update. Entry 0 is the moving piece (the king when castling);
// entry 1 the captured piece or the castling rook; a promoted piece is last.
// A square is NoSquare where a piece appeared or disappeared.
struct ChangedPieces {
    int piece_count;
    Piece piece[3];
    Square from[3];
    Square to[3];
};

// ---------------------------------------------------------------- per-ply record

struct PlyState {
    // Copied from the previous record by make_move.
    Key pawn_hash;
    Key material_hash;
    Value piece_material[ColorCount];
    int castle_rights;
    int halfmove_clock;
    int plies_since_null;
    Square en_passant;

    // Recomputed by make_move.
    Key position_hash;
    Bitboard checking_pieces;
    Piece captured;
    PlyState* prior;
    Bitboard king_blockers[ColorCount];
    Bitboard pinning_sliders[ColorCount];
    Bitboard checking_squares[PieceTypeCount];
    int repetition_distance;
    FeatureAccumulator accumulator;
    ChangedPieces changed_pieces;
};

// The records of the game moves behind the command loop's position. Records
// never move when others are appended. `setup_prior` holds the synthetic
// record that an accepted en-passant square puts before the set-up record, so
// that it lives exactly as long as the records that point to it.
class PlyStateList : public std::deque<PlyState> {
public:
    PlyState setup_prior{};
};

using PlyStateListHandle = std::unique_ptr<PlyStateList>;

// ---------------------------------------------------------------- hashing keys

namespace Zobrist {
extern Key piece_square[PieceCount][SquareCount];
extern Key en_passant[FileCount];
extern Key castling[CastlingRightCount];
extern Key side;
extern Key no_pawns;
}  // namespace Zobrist

// Draws the hashing keys and builds the cuckoo tables; after init_bitboards.
void init_zobrist();

// Reversible moves by their key change, for upcoming_repetition.
inline constexpr int CuckooSize = 8192;
extern Key CuckooKeys[CuckooSize];
extern Move CuckooMoves[CuckooSize];
constexpr int cuckoo_h1(Key key) { return int(key & 0x1FFF); }
constexpr int cuckoo_h2(Key key) { return int((key >> 16) & 0x1FFF); }

inline constexpr std::string_view StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// ---------------------------------------------------------------- the board

class Position {
public:
    Position() = default;
    Position(const Position&) = default;
    Position& operator=(const Position&) = default;

    // Set-up. The text is trusted to describe a position with one king per
    // side (check outside text with fen_error first); whatever the text, set-up
    // never reads outside the board or the text. The synthetic record that an
    // accepted en-passant square needs goes to prior_storage, or to a record
    // inside this object when none is given (then no copy of this position may
    // outlive it).
    Position& set_from_fen(const std::string& fen, bool chess960, PlyState* rec, NodeCounter* thread,
                           PlyState* prior_storage = nullptr);
    Position& set_from_code(const std::string& code, Color c, PlyState* rec);

    // Empty if the FEN describes a position the engine supports, otherwise the
    // reason it does not.
    static std::string fen_error(const std::string& fen, bool chess960);

    std::string to_fen() const;
    // The FEN of the colour-mirrored twin.
    std::string flipped_fen() const;
    void flip_colours(PlyState* prior_storage = nullptr);

    // The board diagram, FEN, key and checkers of the "d" command.
    std::string print_board() const;

    // Board
    Piece piece_on(Square s) const { return squares[s]; }
    bool empty(Square s) const { return squares[s] == NoPiece; }
    Bitboard pieces() const { return by_type[AnyType]; }
    Bitboard pieces(PieceType pt) const { return by_type[pt]; }
    Bitboard pieces(PieceType pt1, PieceType pt2) const { return by_type[pt1] | by_type[pt2]; }
    Bitboard pieces(Color c) const { return by_colour[c]; }
    Bitboard pieces(Color c, PieceType pt) const { return by_colour[c] & by_type[pt]; }
    Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const {
        return by_colour[c] & (by_type[pt1] | by_type[pt2]);
    }
    int piece_count(Piece pc) const { return piece_counts[pc]; }
    template<PieceType Pt>
    int count(Color c) const {
        return piece_counts[make_piece(c, Pt)];
    }
    template<PieceType Pt>
    int count() const {
        return count<Pt>(White) + count<Pt>(Black);
    }
    Square king_square(Color c) const { return lsb(pieces(c, King)); }

    // Castling
    int castling_rights() const { return st->castle_rights; }
    bool can_castle(CastlingRight cr) const { return st->castle_rights & cr; }
    bool castling_impeded(CastlingRight cr) const { return by_type[AnyType] & castling_path[cr]; }
    Square castling_rook_square(CastlingRight cr) const { return castling_rook[cr]; }

    // Record
    Color side_to_move() const { return to_move; }
    int game_ply() const { return ply_count; }
    int halfmove_clock() const { return st->halfmove_clock; }
    int plies_since_null() const { return st->plies_since_null; }
    Square en_passant_square() const { return st->en_passant; }
    Bitboard checkers() const { return st->checking_pieces; }
    Bitboard king_blockers(Color c) const { return st->king_blockers[c]; }
    Bitboard pinning_sliders(Color c) const { return st->pinning_sliders[c]; }
    Bitboard checking_squares(PieceType pt) const { return st->checking_squares[pt]; }
    Key key() const { return st->position_hash; }
    Key adjusted_key() const;
    Key pawn_key() const { return st->pawn_hash; }
    Key material_key() const { return st->material_hash; }
    Value piece_material(Color c) const { return st->piece_material[c]; }
    Value piece_material() const { return st->piece_material[White] + st->piece_material[Black]; }
    TaperedScore psq_total() const { return psq_sum; }
    Piece captured_piece() const { return st->captured; }
    PlyState* state() const { return st; }
    NodeCounter* owner_thread() const { return owner; }
    // The owner's node counter (0 without an owner): the hybrid evaluation
    // samples positions by its low bits.
    std::uint64_t owner_node_count() const;
    // For a position that outlives its thread (the command loop's, when
    // "Threads" recreates the threads).
    void set_owner_thread(NodeCounter* thread) { owner = thread; }
    bool is_chess960() const { return chess960_rules; }

    // Moves
    Piece moved_piece(Move m) const { return squares[move_origin(m)]; }
    bool is_capture(Move m) const {
        return (!empty(move_destination(m)) && move_kind(m) != CastlingMove) || move_kind(m) == EnPassantMove;
    }
    bool is_capture_or_promotion(Move m) const {
        return move_kind(m) != NormalMove ? move_kind(m) != CastlingMove : !empty(move_destination(m));
    }

    // Attacks
    Bitboard attackers_of(Square s) const { return attackers_of(s, by_type[AnyType]); }
    Bitboard attackers_of(Square s, Bitboard occupied) const {
        return (PawnAttackTable[Black][s] & pieces(White, Pawn)) | (PawnAttackTable[White][s] & pieces(Black, Pawn))
               | (StepAttacks[Knight][s] & by_type[Knight]) | (attacks_from<Rook>(s, occupied) & pieces(Rook, Queen))
               | (attacks_from<Bishop>(s, occupied) & pieces(Bishop, Queen)) | (StepAttacks[King][s] & by_type[King]);
    }
    // Pieces that alone stand between s and one of the given sliders aimed at
    // it; pinners receives those sliders whose blocker has the colour of the piece on s.
    Bitboard find_blockers(Bitboard sliders, Square s, Bitboard& pinners) const;

    // Making and unmaking. The caller owns every record and keeps it alive
    // while it is in the chain.
    void make_move(Move m, PlyState& rec) { make_move(m, rec, move_gives_check(m)); }
    void make_move(Move m, PlyState& rec, bool gives_check);
    void unmake_move(Move m);
    void make_null_move(PlyState& rec);
    void unmake_null_move();
    Key prefetch_key_after(Move m) const;

    // Legality, checks, exchanges
    bool is_legal(Move m) const;
    bool is_pseudo_legal(Move m) const;
    bool move_gives_check(Move m) const;
    bool exchange_at_least(Move m, Value threshold = 0) const;

    // Every derived part of the state (bitboards, counts, keys, material,
    // check data) agrees with the board: recomputed from scratch, for assert.
    bool is_consistent() const;

    // Repetition and draws
    bool is_draw_at(int ply) const;
    bool upcoming_repetition(int ply) const;
    bool repeated_since_reset() const;

private:
    void add_piece(Piece pc, Square s);
    void take_piece(Square s);
    void shift_piece(Square from, Square to);
    void add_castling_right(Color c, Square rook_square);
    void fill_state(PlyState* rec) const;
    void update_check_info(PlyState* rec) const;
    template<bool Do>
    void castle_pieces(Color us, Square from, Square rook_from, Square& king_to, Square& rook_to);

    Piece squares[SquareCount];
    Bitboard by_type[PieceTypeCount];
    Bitboard by_colour[ColorCount];
    int piece_counts[PieceCount];
    int castling_mask[SquareCount];
    Square castling_rook[CastlingRightCount];
    Bitboard castling_path[CastlingRightCount];
    int ply_count;
    Color to_move;
    TaperedScore psq_sum;
    NodeCounter* owner;
    PlyState* st;
    bool chess960_rules;
    PlyState own_prior;
};

}  // namespace Varnok
