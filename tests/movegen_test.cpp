#include "movegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output.h"
#include "position.h"
#include "support/board.h"

using namespace Varnok;

namespace {

using Test::Board;

std::vector<Move> generate(GenKind kind, const Position& pos) {
    MoveBuffer buffer;
    const ScoredMove* end = list_moves(kind, pos, buffer.moves);
    std::vector<Move> moves;
    for (const ScoredMove* it = buffer.moves; it != end; ++it)
        moves.push_back(it->move);
    return moves;
}

std::vector<std::string> texts(const std::vector<Move>& moves, bool chess960 = false) {
    std::vector<std::string> out;
    for (Move m : moves)
        out.push_back(format_move(m, chess960));
    return out;
}

bool contains(const std::vector<Move>& moves, Move m) {
    return std::find(moves.begin(), moves.end(), m) != moves.end();
}

// Positions with checks, double checks, en passant (legal, pinned and as an
// evasion), promotions with and without captures, and castling of both kinds.
const std::pair<const char*, bool> VariedPositions[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/Pp2P3/2N2Q1p/1PPBBPPP/R3K2R b KQkq a3 0 1", false},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", false},   // en passant exposes the king
    {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", false},   // check by the pushed pawn: en passant answers it
    {"8/8/8/k7/2pP4/8/8/4B1K1 b - d3 0 1", false},  // check discovered by the double push
    {"4k3/8/8/8/1b6/8/8/r3K1N1 w - - 0 1", false},  // double check
    {"3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", false},    // promotions, capturing and not
    {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", false},
    {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true},
    {"rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1", true},
    {"4k3/8/8/8/8/8/8/rRK5 w B - 0 1", true},       // the castling rook shields the king
    {"2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false},  // castling long through an attacked square
};

// is_pseudo_legal and is_legal together accept exactly the legal moves, for
// every 16-bit value; out of check is_pseudo_legal alone accepts exactly the
// non-evasions.
TEST(MoveGen, PseudoLegalAndLegalAgreeWithTheGeneratorForEveryMoveValue) {
    for (const auto& [fen, chess960] : VariedPositions) {
        SCOPED_TRACE(fen);
        Board b(fen, chess960);
        const LegalMoves legal(b.pos);
        const std::vector<Move> non_evasions = b.pos.checkers() ? std::vector<Move>{} : generate(GenNonEvasions, b.pos);
        for (int value = 0; value < 65536; ++value) {
            const Move m = Move(value);
            const bool pseudo = b.pos.is_pseudo_legal(m);
            ASSERT_EQ(pseudo && b.pos.is_legal(m), legal.contains_move(m)) << format_move(m, chess960) << " " << value;
            if (!b.pos.checkers()) {
                ASSERT_EQ(pseudo, contains(non_evasions, m)) << format_move(m, chess960) << " " << value;
            }
        }
    }
}

TEST(MoveGen, KindsSplitTheNonEvasions) {
    for (const auto& [fen, chess960] : VariedPositions) {
        Board b(fen, chess960);
        if (b.pos.checkers())
            continue;
        SCOPED_TRACE(fen);
        std::vector<Move> split = generate(GenCaptures, b.pos);
        for (Move m : split)
            EXPECT_TRUE(b.pos.is_capture_or_promotion(m)) << format_move(m, chess960);
        const std::vector<Move> quiets = generate(GenQuiets, b.pos);
        split.insert(split.end(), quiets.begin(), quiets.end());
        std::vector<Move> all = generate(GenNonEvasions, b.pos);
        std::sort(split.begin(), split.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(split, all);

        for (Move m : generate(GenQuietChecks, b.pos)) {
            EXPECT_TRUE(contains(quiets, m)) << format_move(m, chess960);
            EXPECT_FALSE(b.pos.is_capture_or_promotion(m));
            if (b.pos.is_legal(m)) {
                EXPECT_TRUE(b.pos.move_gives_check(m)) << format_move(m, chess960);
            }
        }
    }
}

TEST(MoveGen, QuietChecksFindDirectAndDiscoveredChecks) {
    Board b("4k3/8/8/8/8/8/4N3/R3K1B1 w - - 0 1");
    EXPECT_EQ(texts(generate(GenQuietChecks, b.pos)), std::vector<std::string>{"a1a8"});
    // Every knight move uncovers the rook; the rook itself has no checking move.
    Board d("4k3/8/8/8/8/8/4N3/4RK2 w - - 0 1");
    EXPECT_EQ(texts(generate(GenQuietChecks, d.pos)),
              (std::vector<std::string>{"e2c1", "e2g1", "e2c3", "e2g3", "e2d4", "e2f4"}));
}

TEST(MoveGen, GenerationOrder) {
    Board start{std::string(StartFen)};
    EXPECT_EQ(
        texts(generate(GenLegal, start.pos)),
        (std::vector<std::string>{"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4",
                                  "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"}));
    EXPECT_EQ(LegalMoves(Board("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10").pos).size(),
              std::size_t(48));

    // The knight promotion follows the queen when it gives check, else comes last.
    EXPECT_EQ(texts(generate(GenNonEvasions, Board("8/4P3/5k2/8/8/8/8/K7 w - - 0 1").pos)),
              (std::vector<std::string>{"e7e8q", "e7e8n", "e7e8r", "e7e8b", "a1b1", "a1a2", "a1b2"}));
    EXPECT_EQ(texts(generate(GenNonEvasions, Board("8/4P3/8/8/8/5k2/8/K7 w - - 0 1").pos)),
              (std::vector<std::string>{"e7e8q", "e7e8r", "e7e8b", "e7e8n", "a1b1", "a1a2", "a1b2"}));
    EXPECT_EQ(texts(generate(GenCaptures, Board("8/4P3/5k2/8/8/8/8/K7 w - - 0 1").pos)),
              (std::vector<std::string>{"e7e8q", "e7e8n"}));
    EXPECT_EQ(texts(generate(GenQuiets, Board("8/4P3/5k2/8/8/8/8/K7 w - - 0 1").pos)),
              (std::vector<std::string>{"e7e8r", "e7e8b", "a1b1", "a1a2", "a1b2"}));

    // Castling comes last, the king's side first.
    const std::vector<std::string> castles = texts(generate(GenQuiets, Board("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1").pos));
    ASSERT_GE(castles.size(), std::size_t(2));
    EXPECT_EQ(castles[castles.size() - 2], "e1g1");
    EXPECT_EQ(castles.back(), "e1c1");
}

TEST(MoveGen, Evasions) {
    // Double check: only the king moves.
    Board dbl("4k3/8/8/8/1b6/8/8/r3K1N1 w - - 0 1");
    for (Move m : generate(GenEvasions, dbl.pos))
        EXPECT_EQ(move_origin(m), E1) << format_move(m, false);
    // Illegal moves are replaced by the last one, so the order changes.
    EXPECT_EQ(texts(generate(GenLegal, dbl.pos)), (std::vector<std::string>{"e1f2", "e1e2"}));

    // The double push discovered the check: taking the pawn does not help.
    Board discovered("8/8/8/k7/2pP4/8/8/4B1K1 b - d3 0 1");
    ASSERT_EQ(discovered.pos.en_passant_square(), D3);
    EXPECT_FALSE(contains(generate(GenEvasions, discovered.pos), encode_move<EnPassantMove>(C4, D3)));
    // The pushed pawn gives check itself: taking it en passant is an evasion.
    Board pusher("8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1");
    EXPECT_TRUE(LegalMoves(pusher.pos).contains_move(encode_move<EnPassantMove>(E4, D3)));

    // Evasions include king steps into attacked squares, which legality drops.
    Board rook("4k3/8/8/8/8/8/8/r3K3 w - - 0 1");
    EXPECT_TRUE(contains(generate(GenEvasions, rook.pos), encode_move(E1, D1)));
    EXPECT_FALSE(LegalMoves(rook.pos).contains_move(encode_move(E1, D1)));
}

TEST(MoveGen, ContainsMoveMatchesExactValues) {
    Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/Pp2P3/2N2Q1p/1PPBBPPP/R3K2R b KQkq a3 0 1");
    const LegalMoves moves(b.pos);
    EXPECT_TRUE(moves.contains_move(encode_move<CastlingMove>(E8, H8)));
    EXPECT_TRUE(moves.contains_move(encode_move<CastlingMove>(E8, A8)));
    EXPECT_FALSE(moves.contains_move(encode_move(E8, G8)));
    EXPECT_TRUE(moves.contains_move(encode_move<EnPassantMove>(B4, A3)));
    EXPECT_FALSE(moves.contains_move(encode_move(B4, A3)));
    Board p("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_TRUE(LegalMoves(p.pos).contains_move(encode_move<PromotionMove>(B7, B8, Bishop)));
    EXPECT_FALSE(LegalMoves(p.pos).contains_move(encode_move(B7, B8)));
}

}  // namespace
