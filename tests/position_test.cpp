#include "position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "support/random_games.h"

using namespace Varnok;

namespace {

// A position with its own records, set up from text.
struct Board {
    Position pos;
    std::deque<PlyState> records;
    PlyState prior;

    explicit Board(const std::string& fen, bool chess960 = false) {
        records.emplace_back();
        pos.set_from_fen(fen, chess960, &records.back(), nullptr, &prior);
    }

    // Plays coordinate moves (standard castling notation as king to g/c file).
    void play(const std::string& moves) {
        std::istringstream in(moves);
        std::string word;
        while (in >> word) {
            const Move m = find(word);
            ASSERT_NE(m, NoMove) << word << " in " << pos.to_fen();
            records.emplace_back();
            pos.make_move(m, records.back());
        }
    }

    Move find(const std::string& text) const {
        for (const ScoredMove& sm : LegalMoves(pos)) {
            const Square from = move_origin(sm.move);
            Square to = move_destination(sm.move);
            if (move_kind(sm.move) == CastlingMove && !pos.is_chess960())
                to = make_square(to > from ? FileG : FileC, rank_of(from));
            std::string t{char('a' + file_of(from)), char('1' + rank_of(from)), char('a' + file_of(to)),
                          char('1' + rank_of(to))};
            if (move_kind(sm.move) == PromotionMove)
                t += PieceChars[make_piece(Black, promotion_type(sm.move))];
            if (t == text)
                return sm.move;
        }
        return NoMove;
    }
};

// Everything that set-up computes from scratch and move making keeps up to date.
struct Snapshot {
    std::string fen;
    Key key, pawn_key, material_key;
    Value material[ColorCount];
    TaperedScore psq;
    Bitboard checkers, blockers[ColorCount], pinners[ColorCount], checking_squares[PieceTypeCount] = {};
    Bitboard by_colour_type[ColorCount][PieceTypeCount];
    int counts[PieceCount];
    Square ep;
    int castling;

    explicit Snapshot(const Position& pos) {
        fen = pos.to_fen();
        key = pos.key();
        pawn_key = pos.pawn_key();
        material_key = pos.material_key();
        psq = pos.psq_total();
        checkers = pos.checkers();
        ep = pos.en_passant_square();
        castling = pos.castling_rights();
        for (Color c : {White, Black}) {
            material[c] = pos.piece_material(c);
            blockers[c] = pos.king_blockers(c);
            pinners[c] = pos.pinning_sliders(c);
            for (PieceType pt = AnyType; pt < PieceTypeCount; ++pt)
                by_colour_type[c][pt] = pt == AnyType ? pos.pieces(c) : pos.pieces(c, pt);
        }
        // Entries for AnyType and the unused code 7 carry no meaning and stay unwritten.
        for (PieceType pt = Pawn; pt <= King; ++pt)
            checking_squares[pt] = pos.checking_squares(pt);
        for (Piece pc = NoPiece; pc < PieceCount; ++pc)
            counts[pc] = pos.piece_count(pc);
    }

    // Differences listed by name, empty when equal. With ep_tolerant the keys
    // may differ by exactly the en-passant component.
    std::string diff(const Snapshot& o, bool ep_tolerant) const {
        std::string d;
        if (fen != o.fen && !ep_tolerant)
            d += " fen";
        Key k1 = key, k2 = o.key;
        if (ep_tolerant) {
            if (ep != NoSquare)
                k1 ^= Zobrist::en_passant[file_of(ep)];
            if (o.ep != NoSquare)
                k2 ^= Zobrist::en_passant[file_of(o.ep)];
        }
        if (k1 != k2)
            d += " key";
        if (pawn_key != o.pawn_key)
            d += " pawn_key";
        if (material_key != o.material_key)
            d += " material_key";
        if (material[White] != o.material[White] || material[Black] != o.material[Black])
            d += " piece_material";
        if (psq != o.psq)
            d += " psq_total";
        if (checkers != o.checkers)
            d += " checkers";
        if (castling != o.castling)
            d += " castling";
        for (Color c : {White, Black}) {
            if (blockers[c] != o.blockers[c])
                d += " king_blockers";
            if (pinners[c] != o.pinners[c])
                d += " pinning_sliders";
            for (PieceType pt = AnyType; pt < PieceTypeCount; ++pt)
                if (by_colour_type[c][pt] != o.by_colour_type[c][pt])
                    d += " bitboards";
        }
        for (PieceType pt = Pawn; pt <= King; ++pt)
            if (checking_squares[pt] != o.checking_squares[pt])
                d += " checking_squares";
        for (Piece pc = NoPiece; pc < PieceCount; ++pc)
            if (counts[pc] != o.counts[pc])
                d += " counts";
        return d;
    }
};

constexpr const char* Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

TEST(Position, AdjustedKeyMixesTheFiftyMoveCounterInSteps) {
    auto adjusted = [](int clock) {
        Board b("4k3/8/8/8/8/8/8/R3K3 w - - " + std::to_string(clock) + " 60");
        return std::pair{b.pos.key(), b.pos.adjusted_key()};
    };
    const Key base = adjusted(0).first;
    for (int clock = 0; clock < 14; ++clock)
        EXPECT_EQ(adjusted(clock).second, base) << clock;
    EXPECT_NE(adjusted(14).second, base);
    EXPECT_EQ(adjusted(14).second, adjusted(21).second);
    EXPECT_NE(adjusted(22).second, adjusted(21).second);
    EXPECT_EQ(adjusted(22).second, adjusted(29).second);
    EXPECT_NE(adjusted(30).second, adjusted(29).second);
    EXPECT_EQ(adjusted(14).second, base ^ 1442695040888963407ULL);
}

TEST(Position, PrintBoard) {
    Board b("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
    const std::string expected = "\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   | k |   |   |   | 8\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   |   |   |   |   | 7\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   |   |   |   |   | 6\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   |   |   |   |   | 5\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   |   |   |   |   | 4\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   |   |   |   |   | 3\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   | r |   |   |   | 2\n +---+---+---+---+---+---+---+---+\n"
                                 " |   |   |   |   | K |   |   |   | 1\n +---+---+---+---+---+---+---+---+\n"
                                 "   a   b   c   d   e   f   g   h\n"
                                 "\nFen: 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1\nKey: ";
    const std::string text = b.pos.print_board();
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    std::ostringstream key;
    key << std::hex << std::uppercase;
    key.width(16);
    key.fill('0');
    key << b.pos.adjusted_key();
    EXPECT_EQ(text.substr(expected.size()), key.str() + "\nCheckers: e2 ");
}

// The debug build's check refuses set-ups no game reaches (set_from_fen takes
// them when fen_error was not asked first).
TEST(Position, IsConsistentRefusesImpossibleSetUps) {
    const struct {
        const char* fen;
        bool consistent;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", true},
        {"4k3/8/8/8/8/8/8/4RK2 w - - 0 1", false},  // the side not to move is in check
        {"8/8/8/8/8/8/8/4K2R w K - 0 1", false},    // no black king
        {"4k3/8/8/8/8/8/8/2KK4 w - - 0 1", false},  // two white kings
    };
    for (const auto& c : cases) {
        Position pos;
        PlyState rec, prior;
        pos.set_from_fen(c.fen, false, &rec, nullptr, &prior);
        EXPECT_EQ(pos.is_consistent(), c.consistent) << c.fen;
    }
}

// Over random games, every incremental field equals the from-scratch one after
// each move, move_gives_check predicts the check, unmaking restores everything,
// and is_consistent (the debug build's assert) agrees.
void check_random_games(const std::vector<Test::GameStart>& starts, int plies_per_game, int games, std::uint64_t seed) {
    Test::walk_random_games(starts, games, plies_per_game, seed, [](Position& pos, int) {
        const bool chess960 = pos.is_chess960();
        const Snapshot before(pos);
        for (const ScoredMove& sm : LegalMoves(pos)) {
            PlyState rec;
            const bool gives_check = pos.move_gives_check(sm.move);
            pos.make_move(sm.move, rec, gives_check);
            const Snapshot made(pos);
            Position fresh;
            PlyState fresh_rec, fresh_prior;
            fresh.set_from_fen(pos.to_fen(), chess960, &fresh_rec, nullptr, &fresh_prior);
            const Snapshot scratch(fresh);
            EXPECT_EQ(made.diff(scratch, true), "") << before.fen << " move " << sm.move;
            EXPECT_TRUE(pos.is_consistent()) << before.fen << " move " << sm.move;
            EXPECT_EQ(gives_check,
                      bool(pos.attackers_of(pos.king_square(pos.side_to_move())) & pos.pieces(~pos.side_to_move())))
                << before.fen << " move " << sm.move;
            pos.unmake_move(sm.move);
            EXPECT_EQ(Snapshot(pos).diff(before, false), "") << before.fen << " move " << sm.move;
            EXPECT_TRUE(pos.is_consistent()) << before.fen << " unmade " << sm.move;
            // One broken move is enough to show; the rest of the walk would repeat it.
            if (::testing::Test::HasFailure())
                return false;
        }
        return true;
    });
}

TEST(Position, IncrementalStateMatchesSetUpInStandardGames) {
    check_random_games({{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
                        {Kiwipete, false},
                        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
                        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
                        {"4k3/1P6/8/2pP4/8/8/6p1/4K3 w - c6 0 1", false}},
                       150, 25, 1);
}

TEST(Position, IncrementalStateMatchesSetUpInChess960Games) {
    check_random_games({{"rkqrbbnn/pppppppp/8/8/8/8/PPPPPPPP/RKQRBBNN w DAda - 0 1", true},
                        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
                        {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true},
                        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true},
                        {"rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1", true}},
                       150, 25, 2);
}

TEST(Position, MakeMoveDetails) {
    // A capturing promotion lists pawn, captured piece and promoted piece.
    Board p("1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    p.play("a7b8n");
    const ChangedPieces& c = p.pos.state()->changed_pieces;
    ASSERT_EQ(c.piece_count, 3);
    EXPECT_EQ(c.piece[0], WhitePawn);
    EXPECT_EQ(c.from[0], A7);
    EXPECT_EQ(c.to[0], NoSquare);
    EXPECT_EQ(c.piece[1], BlackRook);
    EXPECT_EQ(c.from[1], B8);
    EXPECT_EQ(c.to[1], NoSquare);
    EXPECT_EQ(c.piece[2], WhiteKnight);
    EXPECT_EQ(c.from[2], NoSquare);
    EXPECT_EQ(c.to[2], B8);
    EXPECT_EQ(p.pos.state()->accumulator.state[White], AccumulatorEmpty);

    // Double pushes set the en-passant square only next to an enemy pawn,
    // even when that capture would be illegal.
    Board d("4k3/8/8/8/5p2/8/1P2P3/4K3 w - - 0 1");
    d.play("b2b4");
    EXPECT_EQ(d.pos.en_passant_square(), NoSquare);
    Board e("4k3/8/8/8/5p2/8/1P2P3/4K3 w - - 0 1");
    e.play("e2e4");
    EXPECT_EQ(e.pos.en_passant_square(), E3);
    Board pinned("8/8/8/8/k4p1R/8/4P3/4K3 w - - 0 1");
    pinned.play("e2e4");
    EXPECT_EQ(pinned.pos.en_passant_square(), E3);
    EXPECT_FALSE(LegalMoves(pinned.pos).contains_move(encode_move<EnPassantMove>(F4, E3)));

    // Rights go with a king or rook move and with the capture of a rook on its square.
    struct RightsCase {
        const char* moves;
        int rights;
    };
    const RightsCase rights[] = {{"e1e2", BlackCastling},
                                 {"h1h2", AnyCastling & ~WhiteShort},
                                 {"a1a8", WhiteShort | BlackShort},
                                 {"e1g1", BlackCastling}};
    for (const RightsCase& r : rights) {
        Board b("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
        b.play(r.moves);
        EXPECT_EQ(b.pos.castling_rights(), r.rights) << r.moves;
    }
}

TEST(Position, Chess960CastlingOntoTheOtherPiecesSquare) {
    struct Case {
        const char* fen;
        Square from, rook;
        const char* after;
    };
    const Case cases[] = {
        // king already on g1: only the rook moves
        {"6kr/8/8/8/8/8/8/6KR w Hh - 0 1", G1, H1, "6kr/8/8/8/8/8/8/5RK1 b h - 1 1"},
        // king and rook swap squares
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", F1, G1, "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        // the rook lands where the king stood
        {"4k3/8/8/8/8/8/8/R2K4 w A - 0 1", D1, A1, "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
        // the rook stays
        {"4k3/8/8/8/8/8/8/4KR2 w F - 0 1", E1, F1, "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Board b(c.fen, true);
        const Move m = encode_move<CastlingMove>(c.from, c.rook);
        ASSERT_TRUE(LegalMoves(b.pos).contains_move(m));
        const Snapshot before(b.pos);
        PlyState rec;
        b.pos.make_move(m, rec);
        EXPECT_EQ(b.pos.to_fen(), c.after);
        Board fresh(c.after, true);
        EXPECT_EQ(Snapshot(b.pos).diff(Snapshot(fresh.pos), false), "");
        b.pos.unmake_move(m);
        EXPECT_EQ(Snapshot(b.pos).diff(before, false), "");
    }
}

TEST(Position, IsLegalSpecialCases) {
    struct Case {
        const char* fen;
        bool chess960;
        Move move;
        bool legal;
    };
    const Case cases[] = {
        // both pawns leave the fifth rank: the rook reaches the king
        {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", false, encode_move<EnPassantMove>(E5, D6), false},
        {"4k3/8/8/K2pP3/7r/8/8/8 w - d6 0 1", false, encode_move<EnPassantMove>(E5, D6), true},
        // castling through an attacked square
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, encode_move<CastlingMove>(E1, H1), false},
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", false, encode_move<CastlingMove>(E1, A1), true},
        // b1 may be attacked on the long side: only the king's path counts
        {"4k3/8/8/8/8/8/1r6/R3K3 w Q - 0 1", false, encode_move<CastlingMove>(E1, A1), true},
        // the castling rook shields the king (which stays on c1) from a rook on the first rank
        {"4k3/8/8/8/8/8/8/rRK5 w B - 0 1", true, encode_move<CastlingMove>(C1, B1), false},
        {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", true, encode_move<CastlingMove>(C1, B1), true},
        // a pinned piece may move along the pin only
        {"4k3/4r3/8/8/8/8/4B3/4K3 w - - 0 1", false, encode_move(E2, D3), false},
        {"4k3/4q3/8/8/8/8/4R3/4K3 w - - 0 1", false, encode_move(E2, E7), true},
        // the king may not step onto an attacked square
        {"4k3/3r4/8/8/8/8/8/4K3 w - - 0 1", false, encode_move(E1, D2), false},
    };
    for (const Case& c : cases) {
        Board b(c.fen, c.chess960);
        ASSERT_TRUE(b.pos.is_pseudo_legal(c.move)) << c.fen;
        EXPECT_EQ(b.pos.is_legal(c.move), c.legal) << c.fen;
    }
    // Castling is never generated while in check.
    Board check("4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1");
    for (const ScoredMove& sm : LegalMoves(check.pos))
        EXPECT_NE(move_kind(sm.move), CastlingMove);
}

TEST(Position, IsPseudoLegalRejects) {
    struct Case {
        const char* fen;
        Move move;
    };
    const Case cases[] = {
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", encode_move(A7, A8)},                     // promotion as a normal move
        {"4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", encode_move(E3, E5)},                    // double push off the start rank
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", Move(encode_move(E2, E3) | (1 << 12))},  // promotion bits on a normal move
        {"4k3/8/8/8/8/4p3/4P3/4K3 w - - 0 1", encode_move(E2, E4)},                  // double push through a piece
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", encode_move(E7, E6)},                    // no piece of ours
        {"4k3/8/8/8/1b6/8/8/r3K1N1 w - - 0 1", encode_move(G1, E2)},                 // knight move in double check
        {"4k3/8/8/8/8/8/4r3/R3K3 w - - 0 1", encode_move(A1, A8)},                   // does not address the check
        {"4k3/8/8/8/8/8/8/r3K3 w - - 0 1", encode_move(E1, D1)},                     // king along the checking ray
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", NoMove},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", NullMove},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", encode_move<CastlingMove>(E1, H1)},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        EXPECT_FALSE(LegalMoves(b.pos).contains_move(c.move)) << c.fen;
        EXPECT_FALSE(b.pos.is_pseudo_legal(c.move)) << c.fen << " move " << c.move;
    }
}

TEST(Position, MoveGivesCheck) {
    struct Case {
        const char* fen;
        bool chess960;
        Move move;
        bool check;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false, encode_move(A1, A8), true},  // direct
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false, encode_move(A1, A7), false},
        {"4k3/8/8/8/8/8/4N3/4R1K1 w - - 0 1", false, encode_move(E2, C3), true},   // discovered
        {"4k3/8/8/8/4P3/8/8/4R1K1 w - - 0 1", false, encode_move(E4, E5), false},  // along the line
        {"4k3/8/8/8/8/8/4B3/4R1K1 w - - 0 1", false, encode_move(E2, B5), true},   // discovered and direct
        {"8/3P4/8/8/8/8/8/k3K3 w - - 0 1", false, encode_move<PromotionMove>(D7, D8, Queen), false},
        {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", false, encode_move<PromotionMove>(B7, B8, Queen), true},
        {"3k4/1P6/8/8/8/8/8/4K3 w - - 0 1", false, encode_move<PromotionMove>(B7, B8, Knight), false},
        {"8/1P1k4/8/8/8/8/8/4K3 w - - 0 1", false, encode_move<PromotionMove>(B7, B8, Knight), true},
        // the promoted piece sees through its own start square
        {"8/1P6/8/8/8/8/8/1k2K3 w - - 0 1", false, encode_move<PromotionMove>(B7, B8, Rook), true},
        {"2k5/P7/8/8/8/8/8/4K3 w - - 0 1", false, encode_move<PromotionMove>(A7, A8, Rook), true},
        // en passant: both pawns leave the king's rank, or the capture opens a diagonal
        {"8/8/8/R2pP2k/8/8/8/4K3 w - d6 0 1", false, encode_move<EnPassantMove>(E5, D6), true},
        {"8/8/8/R2pP3/7k/8/8/4K3 w - d6 0 1", false, encode_move<EnPassantMove>(E5, D6), false},
        {"8/8/8/2kpP3/8/8/8/4K3 w - d6 0 1", false, encode_move<EnPassantMove>(E5, D6), false},
        // castling: the rook gives check on its target square
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", false, encode_move<CastlingMove>(E1, H1), true},
        {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", false, encode_move<CastlingMove>(E1, A1), true},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", false, encode_move<CastlingMove>(E1, H1), false},
        // Chess960: the king's start square lies between the rook's target and the enemy king
        {"8/8/8/8/8/8/8/1R3K1k w B - 0 1", true, encode_move<CastlingMove>(F1, B1), true},
    };
    for (const Case& c : cases) {
        Board b(c.fen, c.chess960);
        SCOPED_TRACE(c.fen);
        ASSERT_TRUE(LegalMoves(b.pos).contains_move(c.move));
        EXPECT_EQ(b.pos.move_gives_check(c.move), c.check);
        PlyState rec;
        b.pos.make_move(c.move, rec, c.check);
        EXPECT_EQ(bool(b.pos.checkers()), c.check);
    }
}

TEST(Position, ExchangeAtLeast) {
    struct Case {
        const char* fen;
        Move move;
        Value threshold;
        bool expected;
    };
    const Case cases[] = {
        // pawn takes a knight defended by a pawn
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", encode_move(E4, D5), 0, true},
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", encode_move(E4, D5), KnightValueMg - PawnValueMg, true},
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", encode_move(E4, D5), KnightValueMg - PawnValueMg + 1, false},
        // queen takes a pawn defended by a pawn
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", encode_move(D1, D5), 0, false},
        // undefended pawn
        {"4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", encode_move(D1, D5), PawnValueMg, true},
        {"4k3/8/8/3p4/8/8/8/3QK3 w - - 0 1", encode_move(D1, D5), PawnValueMg + 1, false},
        // a quiet move to an attacked square loses the piece
        {"4k3/8/8/2p5/8/8/8/3RK3 w - - 0 1", encode_move(D1, D4), 0, false},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", encode_move(D1, D4), 0, true},
        // X-ray: the second rook behind the first recaptures
        {"3rk3/3r4/8/3p4/8/8/3R4/3RK3 w - - 0 1", encode_move(D2, D5), 0, false},
        {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", encode_move(D2, D5), 0, true},
        // a pinned defender does not recapture
        {"4k3/4r3/8/8/4N3/r4P1K/8/8 b - - 0 1", encode_move(E7, E4), 0, true},
        {"4k3/4r3/8/8/4N3/5P1K/8/8 b - - 0 1", encode_move(E7, E4), 0, false},
        // the king recaptures only when nothing defends the piece
        {"8/8/4k3/3p4/8/8/8/3RK3 w - - 0 1", encode_move(D1, D5), 0, false},
        {"8/8/4k3/3p4/8/8/3R4/3RK3 w - - 0 1", encode_move(D2, D5), 0, true},
        // special moves count as even exchanges
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", encode_move<PromotionMove>(A7, A8, Queen), 0, true},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", encode_move<PromotionMove>(A7, A8, Queen), 1, false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", encode_move<EnPassantMove>(E5, D6), 0, true},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", encode_move<EnPassantMove>(E5, D6), 1, false},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", encode_move<CastlingMove>(E1, H1), -1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Board(c.fen).pos.exchange_at_least(c.move, c.threshold), c.expected)
            << c.fen << " threshold " << c.threshold;
}

TEST(Position, CuckooTablesHoldEveryReversibleMove) {
    int stored = 0;
    for (int i = 0; i < CuckooSize; ++i)
        if (CuckooMoves[i] != NoMove) {
            ++stored;
            EXPECT_TRUE(cuckoo_h1(CuckooKeys[i]) == i || cuckoo_h2(CuckooKeys[i]) == i);
        }
    EXPECT_EQ(stored, 3668);
}

TEST(Position, RepetitionAndDraws) {
    const std::string start(StartFen);
    Board b(start);
    b.play("g1f3 g8f6 f3g1 f6g8");
    EXPECT_EQ(b.pos.state()->repetition_distance, 4);
    for (int ply = 0; ply <= 4; ++ply)
        EXPECT_FALSE(b.pos.is_draw_at(ply)) << ply;
    for (int ply = 5; ply < 10; ++ply)
        EXPECT_TRUE(b.pos.is_draw_at(ply)) << ply;
    EXPECT_TRUE(b.pos.repeated_since_reset());
    b.play("g1f3 g8f6 f3g1 f6g8");
    EXPECT_EQ(b.pos.state()->repetition_distance, -4);
    EXPECT_TRUE(b.pos.is_draw_at(1));

    Board none(start);
    none.play("g1f3 g8f6 f3g1");
    EXPECT_EQ(none.pos.state()->repetition_distance, 0);
    EXPECT_FALSE(none.pos.repeated_since_reset());
    EXPECT_FALSE(none.pos.is_draw_at(100));

    // A pawn move resets the stretch in which repetitions are looked for.
    Board reset(start);
    reset.play("g1f3 g8f6 f3g1 f6g8 e2e4");
    EXPECT_FALSE(reset.pos.repeated_since_reset());

    // A null move hides repetitions across it: the last position repeats the
    // one after the first move, but a null move lies in between.
    Board null_move(start);
    PlyState null_recs[2];
    null_move.play("g1f3");
    null_move.pos.make_null_move(null_recs[0]);
    EXPECT_EQ(null_move.pos.plies_since_null(), 0);
    null_move.play("f3g1");
    null_move.pos.make_null_move(null_recs[1]);
    null_move.play("g1f3");
    EXPECT_EQ(null_move.pos.key(), null_move.records[1].position_hash);
    EXPECT_EQ(null_move.pos.state()->repetition_distance, 0);
    EXPECT_FALSE(null_move.pos.upcoming_repetition(10));

    // Fifty-move rule: mate on the hundredth ply takes precedence.
    struct FiftyCase {
        const char* fen;
        bool draw;
    };
    const FiftyCase fifty[] = {
        {"7k/8/8/8/8/8/8/K7 w - - 100 80", true},     {"7k/8/8/8/8/8/8/K7 w - - 99 80", false},
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 100 80", false},  // mated
        {"k7/8/1K6/8/8/8/8/7Q b - - 100 80", true},    // in check with a legal move
        {"k7/8/8/8/8/8/8/R6K b - - 100 80", true},
    };
    for (const FiftyCase& f : fifty)
        EXPECT_EQ(Board(f.fen).pos.is_draw_at(1), f.draw) << f.fen;
}

TEST(Position, UpcomingRepetition) {
    const std::string start(StartFen);
    struct Case {
        const char* fen;
        const char* moves;
        int ply;
        bool expected;
    };
    const Case cases[] = {
        // Black can return to the start position with Nf6-g8
        {StartFen.data(), "g1f3 g8f6 f3g1", 4, true},
        // the repetition lies before the root: only an earlier repetition makes it count
        {StartFen.data(), "g1f3 g8f6 f3g1", 3, false},
        {StartFen.data(), "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1", 3, true},
        // fewer than three reversible plies
        {StartFen.data(), "g1f3 g8f6", 10, false},
        // the rook went round a pawn: the direct move back is blocked
        {"4k3/8/8/8/8/P7/8/R3K3 w - - 0 1", "a1b1 e8d8 b1b5 d8e8 b5a5", 10, false},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1b1 e8d8 b1b5 d8e8 b5a5", 10, true},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        b.play(c.moves);
        EXPECT_EQ(b.pos.upcoming_repetition(c.ply), c.expected) << c.moves << " ply " << c.ply;
    }
}

}  // namespace
