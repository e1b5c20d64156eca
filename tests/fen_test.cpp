// Set-up from FEN and from material codes, FEN output and its refusals.
#include "position.h"

#include <gtest/gtest.h>

#include <string>

#include "support/board.h"

using namespace Varnok;
using Varnok::Test::Board;

namespace {

// Checks that Position turns FEN text and material codes into the right state, writes that state
// back as FEN, and gives the expected reason when it refuses a text. Where a test goes through
// Board, the object sets up a position from the text and exposes it as pos. Comparing to_fen()
// with a literal covers placement, side to move, castling, en passant and both counters at once,
// and getters and hash keys cover what the text alone cannot show. Refusals come from the static
// fen_error, which needs no position, while the garbage test hands malformed text straight to
// set_from_fen.
constexpr const char* Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

TEST(Position, FenRoundTrips) {
    // These texts are already in the form to_fen() writes, so input and output can be compared
    // directly. The e3 square survives only because the black pawn on d4 attacks it; with no such
    // pawn the output would hold a dash and the comparison would fail.
    const char* fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
        "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K2R w K - 99 120",
        "r3k3/8/8/8/8/8/8/4K3 b q - 5 20",
    };
    for (const char* fen : fens) {
        Board b(fen);
        EXPECT_EQ(b.pos.to_fen(), fen);
    }
}

TEST(Position, SetUpCounters) {
    // A null written means that the output must equal the input; otherwise it holds the normalised
    // text.
    struct Case {
        const char* fen;
        int ply, rights;
        const char* written;
    };
    // The ply counts half-moves from move 1 with White to move: move 20 for White gives 2 * (20 -
    // 1) = 38, and move 1 for Black gives 1. Move number 0 gives ply 0, not -2, and is written
    // back as 1. Fields left out after the side to move read as no rights, no en passant square
    // and counters 0 1.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 15, nullptr},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 1, 15,
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 5 20", 38, 0, "4k3/8/8/8/8/8/8/4K3 w - - 5 20"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w", 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        SCOPED_TRACE(c.fen);
        EXPECT_EQ(b.pos.game_ply(), c.ply);
        EXPECT_EQ(b.pos.castling_rights(), c.rights);
        EXPECT_EQ(b.pos.to_fen(), c.written ? c.written : c.fen);
    }
}

// The square is part of the hash key, so keeping one that no pawn can use would give two keys to
// what is otherwise the same position, and repetitions would be missed.
TEST(Position, EnPassantSquareKeptOnlyWhenCapturable) {
    struct Case {
        const char* fen;
        const char* dashed;
        bool kept;
    };
    // Kept is weaker than legal. With the king on c5, pawns on d5 and e5 and the rook on h5,
    // taking on d6 clears both pawns off the rank and exposes the king, yet the square stays: only
    // the pawn's attack and the plausibility of the double push are tested.
    const Case cases[] = {
        // no white pawn attacks d6
        {"4k3/8/8/3p4/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3p4/8/8/8/4K3 w - - 0 1", false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", true},
        // wrong rank for the side to move
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", false},
        // the pawn's start square is occupied
        {"4k3/3b4/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/3b4/8/3pP3/8/8/8/4K3 w - - 0 1", false},
        // two pawns between king and rook: the push exposed nothing
        {"4k3/8/8/2KpP2r/8/8/8/8 w - d6 0 1", "4k3/8/8/2KpP2r/8/8/8/8 w - - 0 1", true},
        // the pushed pawn alone shields the white king from a bishop: it cannot have just moved
        {"4k3/5b2/8/3pP3/8/1K6/8/8 w - d6 0 1", "4k3/5b2/8/3pP3/8/1K6/8/8 w - - 0 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Board b(c.fen), d(c.dashed);
        EXPECT_EQ(b.pos.en_passant_square() != NoSquare, c.kept);
        // The two boards differ only in the en passant field, so a kept square must change the key
        // by exactly the Zobrist number of its file, here the d-file. A dropped square must leave
        // no trace in the key or the text.
        if (c.kept)
            EXPECT_EQ(b.pos.key(), d.pos.key() ^ Zobrist::en_passant[file_of(b.pos.en_passant_square())]);
        else {
            EXPECT_EQ(b.pos.key(), d.pos.key());
            EXPECT_EQ(b.pos.to_fen(), c.dashed);
        }
    }
}

TEST(Position, Chess960CastlingFields) {
    // The king stands on b1 with rooks on a1 and e1, so the short-side rook is the one on e1, not
    // on h1. File letters are needed to name it.
    Board b("rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1", true);
    EXPECT_EQ(b.pos.castling_rights(), AnyCastling);
    EXPECT_EQ(b.pos.castling_rook_square(WhiteShort), E1);
    EXPECT_EQ(b.pos.castling_rook_square(WhiteLong), A1);
    EXPECT_EQ(b.pos.castling_rook_square(BlackShort), E8);
    EXPECT_EQ(b.pos.to_fen(), "rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1");

    // The flag decides the output style, not what can be read: file letters are accepted without
    // it and come back as KQkq.
    Board s("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false);
    EXPECT_EQ(s.pos.to_fen(), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // The reverse case: with the flag set, K and Q find the rooks on g1 and b1, and the output
    // names their files as GB.
    Board k("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1", true);
    EXPECT_EQ(k.pos.to_fen(), "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1");

    // Letters whose right cannot exist are skipped: no rook there, no king on
    // the first rank, a 'K' without a rook on the king's side.
    const char* skipped[] = {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", "4k3/8/8/8/8/8/8/4K2R w G - 0 1",
                             "4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", "4k3/8/8/8/8/8/8/R3K3 w K - 0 1"};
    for (const char* fen : skipped) {
        Board x(fen, true);
        EXPECT_EQ(x.pos.castling_rights(), 0) << fen;
    }
}

// The second K in a code starts the other side, so the v between the sides is optional. The colour
// argument goes to the side named first, which is placed from a2 along the second rank, with the
// other side from a7. White is to move in either case.
TEST(Position, SetFromCode) {
    struct Case {
        const char* code;
        Color c;
        const char* fen;
    };
    const Case cases[] = {
        {"KBPKN", White, "8/kn6/8/8/8/8/KBP5/8 w - - 0 10"},
        {"KBPKN", Black, "8/KN6/8/8/8/8/kbp5/8 w - - 0 10"},
        {"KRPvKR", White, "8/kr6/8/8/8/8/KRP5/8 w - - 0 10"},
        {"KQvK", Black, "8/K7/8/8/8/8/kq6/8 w - - 0 10"},
    };
    for (const Case& c : cases) {
        Position pos;
        PlyState rec;
        pos.set_from_code(c.code, c.c, &rec);
        EXPECT_EQ(pos.to_fen(), c.fen) << c.code;
    }
    // Codes name material only: both colour arguments of a symmetric code share one key.
    Position a, b;
    PlyState ra, rb;
    a.set_from_code("KRvKR", White, &ra);
    b.set_from_code("KRvKR", Black, &rb);
    // The same pieces stand on swapped ranks in a and b, so equal keys show that this key ignores
    // squares.
    EXPECT_EQ(a.material_key(), b.material_key());
}

TEST(Position, FlipColours) {
    const char* fens[] = {Kiwipete, "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3",
                          "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 7 40"};
    for (const char* fen : fens) {
        Board b(fen);
        // flip_colours() changes the position in place, so the key and score must be saved before
        // the first flip.
        const Key key = b.pos.key();
        const TaperedScore psq = b.pos.psq_total();
        b.pos.flip_colours();
        EXPECT_NE(b.pos.to_fen(), fen);
        // The total is a signed balance between the colours, so exchanging them negates it.
        EXPECT_EQ(b.pos.psq_total(), -psq) << fen;
        b.pos.flip_colours();
        EXPECT_EQ(b.pos.to_fen(), fen);
        EXPECT_EQ(b.pos.key(), key);
    }
    Board e("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3");
    // The flip mirrors the ranks and swaps the case of letters: e3 becomes e6 and the pawns on d4
    // and e4 reappear on d5 and e5. The castling letters keep their positions in the field, giving
    // kqKQ rather than the KQkq order that to_fen() writes.
    EXPECT_EQ(e.pos.flipped_fen(), "rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w kqKQ e6 0 3");
}

TEST(Position, FenErrors) {
    struct Case {
        const char* fen;
        const char* reason;  // nullptr: accepted
    };
    // Promotion example: seven white pawns leave one missing, so a second queen is accepted but a
    // third makes two promoted pieces and is refused. Some texts break several rules, and the
    // expected reason fixes which is reported: four ranks without a white king are refused for the
    // rank count, and a third knight beside eight pawns for the total of 17 pieces.
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w", nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 10000 10000", nullptr},
        {"QQQQQQQQ/QKQQQQQQ/8/8/8/8/8/4k3 b - - 0 1", "more promoted white pieces than missing pawns"},
        {"", "no piece placement"},
        {"8/8/8/8/8/8/8/4K3 w - - 0 1", "there must be exactly one black king"},
        {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "there must be exactly one white king"},
        {"4k3/8/8/8/8/8/8/4K2P w - - 0 1", "pawn on the first or last rank"},
        {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "pawn on the first or last rank"},
        {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "more than 8 black pawns"},
        {"rnbqkbnr/pppppppp/n7/8/8/8/8/4K3 w - - 0 1", "more than 16 black pieces"},
        {"4k3/8/8/8/8/8/PPPPPPP1/QQ2K3 w - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/PPPPPPP1/QQQ1K3 w - - 0 1", "more promoted white pieces than missing pawns"},
        {"4k3/8/8/8/8/8/4R3/4K3 w - - 0 1", "the side not to move is in check"},
        {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", "move counter outside 0 to 10000"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 10001", "move counter outside 0 to 10000"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999999 1", "move counter outside 0 to 10000"},
        {"4k3/8/8/8/8/8/8/8/K7 w - - 0 1", "more than eight ranks"},
        {"k/87K w - - 0 1", "rank 8 does not hold eight squares"},
        {"k7/K7/8/8/8/8/8/8 w - - 0 1", "the side not to move is in check"},
        {"9k/8/8/8/8/8/8/K7 w - - 0 1", "rank 8 does not hold eight squares"},
        // Every rank holds exactly eight squares: a ninth would spill into the next rank.
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "rank 6 does not hold eight squares"},
        {"rnbqkbnr/pppppppp/7/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "rank 6 does not hold eight squares"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1", "rank 1 does not hold eight squares"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1", "rank 1 does not hold eight squares"},
        {"4k3/8/8/8/8/8/8/4K3/ w - - 0 1", "more than eight ranks"},
        {"4k3/8/8/8/8/8/4K3 w - - 0 1", "fewer than eight ranks"},
        {"rnbqkbnr/pppppppp/8/8", "fewer than eight ranks"},
        {"4k3/8/8/8/8/8/8/4K3x w - - 0 1", "unknown character 'x' in the piece placement"},
        {"4k3/8/8/8/8/8/8/44K3 w - - 0 1", "rank 1 does not hold eight squares"},
        // The side to move is w or b, nothing else and not missing.
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", nullptr},
        {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", "side to move 'x' is neither w nor b"},
        {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", "side to move 'W' is neither w nor b"},
        {"4k3/8/8/8/8/8/8/4K3 white - - 0 1", "side to move 'white' is neither w nor b"},
        {"4k3/8/8/8/8/8/8/4K3", "no side to move"},
    };
    // An accepted text gives an empty string, which is what a null reason is compared with.
    for (const Case& c : cases)
        EXPECT_EQ(Position::fen_error(c.fen, false), c.reason ? c.reason : "") << c.fen;
}

// Untrusted text must never make set-up read or write outside the board.
TEST(Position, SetUpSurvivesGarbage) {
    // The texts aim at the square counter: slashes and nines that run past the board, a long row
    // of kings without a rank break, placements that stop early, and castling letters for files
    // without rooks.
    const char* texts[] = {"",
                           " ",
                           "////////////////////",
                           "99999999999999999999",
                           "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK",
                           "k/K w KQkqABCDEFGHabcdefgh e6 x y",
                           "rnbqkbnr/pppppppp w KQkq a3 0 1",
                           "8/8/8 b - h3"};
    for (const char* text : texts) {
        Position pos;
        PlyState rec, prior;
        pos.set_from_fen(text, true, &rec, nullptr, &prior);
        EXPECT_LE(popcount(pos.pieces()), 64) << text;
        (void)Position::fen_error(text, true);
    }
}
}  // namespace
