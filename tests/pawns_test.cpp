/*
 * Checks the pawn entry that probe_pawns finds or fills in a table, and the king shelter computed
 * from it on demand. Small boards are compared with figures worked out by hand; a large mixed set
 * of positions is then tested against itself, by swapping colours and by comparing a reused table
 * with a cleared slot. Entries are shared by positions with the same pawns, so king square and
 * castling rights come in through the position given to shelter_score. The pointer leads into the
 * table, and probing other pawns may overwrite what it shows.
 */
#include "pawns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bitboard.h"
#include "position.h"
#include "support/random_games.h"
#include "support/test_data.h"
namespace Varnok {
namespace {

// Keeps the position together with the state it was set up with, so both live equally long. Tests
// flip the position in place.
struct Board {
    PlyState state;
    Position pos;
    explicit Board(std::string_view fen, bool chess960 = false) {
        pos.set_from_fen(std::string(fen), chess960, &state, nullptr);
    }
};

Bitboard squares(std::initializer_list<Square> list) {
    Bitboard b = 0;
    for (Square s : list)
        b |= square_bb(s);
    return b;
}

// The same squares seen from the other side of the board.
Bitboard flipped_bb(Bitboard b) { return __builtin_bswap64(b); }

// ---------------------------------------------------------------- structure terms
//
// Pairs of positions one pawn move apart, each with the hand-computed scores
// of both sides. The colour-flipped twin must give the same figures with the
// colours exchanged.

struct StructureCase {
    std::string_view what;
    std::string_view fen;
    // Each score is from its own side's view, so a weak pawn is negative for Black too and the
    // flipped twin needs no change of sign.
    TaperedScore white, black;
    Bitboard passed_white, passed_black;
    // One total for both colours: pawns face to face count 2, as e5 against e6. A pawn whose front
    // square is attacked twice also counts, as e3 under d5 and f5, which gives 1.
    int blocked;
};

// Single terms can be read off by comparing rows. Two plain isolated pawns make 2 * (-16, -39) =
// (-32, -78); with a3 fixed by b5 the doubled pair has (-45, -129), so doubling costs (13, 51),
// and without b5 another (20, 7) is lost. Likewise, moving c6 to c5 takes the safe step from d3
// and lowers (44, 11) to (22, -35), a backward penalty of (22, 46).
const StructureCase StructureCases[] = {
    {"lone pawn: isolated, unopposed, passed", "k7/8/8/8/4P3/8/8/7K w - - 0 1", pack_score(-16, -39), ZeroScore,
     squares({E4}), 0, 0},
    {"enemy pawn one file over, not yet a lever", "k7/8/3p4/8/4P3/8/8/7K w - - 0 1", pack_score(-16, -39),
     pack_score(-16, -39), 0, 0, 0},
    {"...d5: mutual lever, both pass", "k7/8/8/3p4/4P3/8/8/7K w - - 0 1", pack_score(-16, -39), pack_score(-16, -39),
     squares({E4}), squares({D5}), 0},

    {"doubled on a2/a3, nothing fixed", "k7/8/8/8/8/P7/P7/7K w - - 0 1", pack_score(-65, -136), ZeroScore,
     squares({A3}), 0, 0},
    {"doubled, enemy pawn b6 fixes nothing", "k7/8/1p6/8/8/P7/P7/7K w - - 0 1", pack_score(-65, -136),
     pack_score(-16, -39), 0, 0, 0},
    {"...b5 fixes a3: no unfixed penalty", "k7/8/8/1p6/8/P7/P7/7K w - - 0 1", pack_score(-45, -129),
     pack_score(-16, -39), 0, 0, 0},

    {"isolated, opposed, own pawn behind, no enemy beside", "k7/8/4p3/8/4P3/8/4P3/7K w - - 0 1", pack_score(-16, -66),
     pack_score(-3, -15), 0, 0, 0},
    {"same with an enemy pawn beside: plain isolated", "k7/5p2/4p3/8/4P3/8/4P3/7K w - - 0 1", pack_score(-6, -30),
     pack_score(29, 0), 0, 0, 0},

    {"phalanx on the fourth rank", "k7/8/8/8/3PP3/8/8/7K w - - 0 1", pack_score(66, 16), ZeroScore, squares({D4, E4}),
     0, 0},
    {"supported chain", "k7/8/8/8/4P3/3P4/8/7K w - - 0 1", pack_score(44, 11), ZeroScore, squares({D3, E4}), 0, 0},
    {"phalanx on the second rank: endgame part truncates toward zero", "k7/8/8/8/8/8/3PP3/7K w - - 0 1",
     pack_score(30, -6), ZeroScore, squares({D2, E2}), 0, 0},

    {"opposed, not blocked", "k7/8/4p3/8/4P3/8/8/7K w - - 0 1", pack_score(-3, -15), pack_score(-3, -15), 0, 0, 0},
    {"...e5: blocked on the fifth rank", "k7/8/4p3/4P3/8/8/8/7K w - - 0 1", pack_score(-20, -21), pack_score(-3, -15),
     0, 0, 2},
    {"blocked on the sixth rank", "k7/4p3/4P3/8/8/8/8/7K w - - 0 1", pack_score(-12, -13), pack_score(-3, -15), 0, 0,
     2},

    {"front square attacked twice counts as blocked", "k7/8/8/3p1p2/8/4P3/8/7K w - - 0 1", pack_score(-16, -39),
     pack_score(-32, -78), 0, 0, 1},
    {"...e4: unsupported pawn attacking two pawns", "k7/8/8/3p1p2/4P3/8/8/7K w - - 0 1", pack_score(-20, -97),
     pack_score(-32, -78), squares({E4}), squares({D5, F5}), 0},

    {"d3 can advance safely", "k7/8/2p5/8/4P3/3P4/8/7K w - - 0 1", pack_score(44, 11), pack_score(-16, -39),
     squares({E4}), 0, 0},
    {"...c5: d3 is backward", "k7/8/8/2p5/4P3/3P4/8/7K w - - 0 1", pack_score(22, -35), pack_score(-16, -39),
     squares({E4}), 0, 0},

    {"blocked on the fifth with a free square before its supporter", "k7/2p5/4p3/4P3/3P4/8/8/7K w - - 0 1",
     pack_score(6, -30), pack_score(-19, -54), squares({E5}), 0, 2},
    {"...c6: that square is attacked twice, no candidate", "k7/8/2p1p3/4P3/3P4/8/8/7K w - - 0 1", pack_score(6, -30),
     pack_score(-19, -54), 0, 0, 3},

    {"blocked d4 beside a phalanx partner", "k7/8/8/3p4/3PP3/8/8/7K w - - 0 1", pack_score(55, 13), pack_score(-3, -15),
     squares({E4}), 0, 2},
    {"...e5: blocked d4 left behind is backward", "k7/8/8/3pP3/3P4/8/8/7K w - - 0 1", pack_score(59, 12),
     pack_score(-3, -15), squares({E5}), 0, 2},

    {"stopper not yet a lever push", "k7/8/4p3/8/4P3/3P4/8/7K w - - 0 1", pack_score(33, 8), pack_score(-3, -15), 0, 0,
     0},
    {"...d4: the phalanx outnumbers the lever push", "k7/8/4p3/8/3PP3/8/8/7K w - - 0 1", pack_score(55, 13),
     pack_score(-3, -15), squares({D4}), 0, 0},
};

// The argument us is the colour that plays the part of White in the case. For the flipped twin it
// is Black, and the expected squares are turned over as well.
void expect_structure(const PawnInfo& e, Color us, const StructureCase& c, bool flipped) {
    const Color them = ~us;
    const auto view = [&](Bitboard b) { return flipped ? flipped_bb(b) : b; };
    EXPECT_EQ(e.score(us), c.white) << "white score " << mg_part(e.score(us)) << "," << eg_part(e.score(us));
    EXPECT_EQ(e.score(them), c.black) << "black score " << mg_part(e.score(them)) << "," << eg_part(e.score(them));
    EXPECT_EQ(e.passed(us), view(c.passed_white));
    EXPECT_EQ(e.passed(them), view(c.passed_black));
    EXPECT_EQ(e.blocked_count(), c.blocked);
}

TEST(PawnStructure, HandComputedTermsAndTheirMirror) {
    auto table = std::make_unique<PawnTable>();
    for (const StructureCase& c : StructureCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.fen));
        Board b(c.fen);
        expect_structure(*probe_pawns(b.pos, *table), White, c, false);
        // Flipping changes the pawns of the same Board, so the entry must be probed again; the one
        // used above belongs to the unflipped structure.
        b.pos.flip_colours();
        expect_structure(*probe_pawns(b.pos, *table), Black, c, true);
    }
}

TEST(PawnStructure, AttacksAndAttackSpan) {
    PawnTable table;

    // d3 free to advance: its span reaches the c- and e-files up to the eighth rank.
    Board free_pawn("k7/8/2p5/8/4P3/3P4/8/7K w - - 0 1");
    const PawnInfo* e = probe_pawns(free_pawn.pos, table);
    EXPECT_EQ(e->attacks(White), squares({C4, E4, D5, F5}));
    // The pawn on d3 gives the c- and e-files from rank 4 up, the one on e4 the d- and f-files
    // from rank 5 up. The black pawn standing on c6 does not shorten the span.
    EXPECT_EQ(e->attack_span(White), squares({C4, C5, C6, C7, C8, E4, E5, E6, E7, E8, D5, D6, D7, D8, F5, F6, F7, F8}));
    EXPECT_EQ(e->attacks(Black), squares({B5, D5}));

    // Backward d3 keeps only its present attacks; so does a blocked pawn.
    Board backward("k7/8/8/2p5/4P3/3P4/8/7K w - - 0 1");
    e = probe_pawns(backward.pos, table);
    // Compared with the board above, C5 to C8 and E5 to E8 are gone: the pawn on c5 guards d4, so
    // d3 adds just C4 and E4. The pawn on e4 still gives its full files.
    EXPECT_EQ(e->attack_span(White), squares({C4, E4, D5, D6, D7, D8, F5, F6, F7, F8}));

    Board blocked("k7/8/4p3/4P3/8/8/8/7K w - - 0 1");
    e = probe_pawns(blocked.pos, table);
    EXPECT_EQ(e->attack_span(White), squares({D6, F6}));
    EXPECT_EQ(e->attack_span(Black), squares({D5, F5}));
}

TEST(PawnStructure, PositionWithoutPawnsGetsAnEmptyEntry) {
    PawnTable table;
    Board b("k7/8/8/8/8/8/8/R5K1 w - - 0 1");
    const PawnInfo* e = probe_pawns(b.pos, table);
    for (Color c : {White, Black}) {
        EXPECT_EQ(e->score(c), ZeroScore);
        EXPECT_EQ(e->passed(c), 0u);
        EXPECT_EQ(e->attacks(c), 0u);
        EXPECT_EQ(e->attack_span(c), 0u);
    }
    EXPECT_EQ(e->blocked_count(), 0);
}

// ---------------------------------------------------------------- king shelter

struct ShelterCase {
    std::string_view what;
    std::string_view fen;
    // Only White's score is written down; Black must get the same one after the colours are
    // flipped.
    TaperedScore white;
};

// The king's square matters even without pawns: g1 gives -185 and e1 gives -51 in the middlegame,
// both -87 in the endgame. One own pawn four steps away on a4 changes only the endgame part, from
// -87 to -55.
const ShelterCase ShelterCases[] = {
    {"no pawns, king on g1", "k7/8/8/8/8/8/8/6K1 w - - 0 1", pack_score(-185, -87)},
    {"no pawns, king on e1", "k7/8/8/8/8/8/8/4K3 w - - 0 1", pack_score(-51, -87)},
    {"intact castled shelter", "k7/8/8/8/8/8/5PPP/6K1 w - - 0 1", pack_score(113, -12)},
    {"...h3: shelter pawn one step up", "k7/8/8/8/8/7P/5PP1/6K1 w - - 0 1", pack_score(123, -12)},
    {"enemy pawn storming on h4", "k7/8/8/8/7p/8/5PPP/6K1 w - - 0 1", pack_score(104, -12)},
    {"...h3: storm pawn blocked, g2 attacked and not counted", "k7/8/8/8/8/7p/5PPP/6K1 w - - 0 1", pack_score(18, -90)},
    {"king may castle short: the g1 shelter counts", "4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1", pack_score(113, -12)},
    {"same without the right", "4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1", pack_score(37, -7)},
    {"king four steps from its only pawn", "4k3/8/8/8/P7/8/8/4K3 w - - 0 1", pack_score(-51, -55)},
};

TEST(KingShelter, HandComputedScoresAndTheirMirror) {
    PawnTable table;
    for (const ShelterCase& c : ShelterCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.fen));
        Board b(c.fen);
        // The position is passed again because the entry is found by pawns alone, while the
        // shelter depends on the king and its castling rights.
        const TaperedScore white = probe_pawns(b.pos, table)->shelter_score<White>(b.pos);
        EXPECT_EQ(white, c.white) << mg_part(white) << "," << eg_part(white);
        b.pos.flip_colours();
        EXPECT_EQ(probe_pawns(b.pos, table)->shelter_score<Black>(b.pos), c.white);
    }
}

TEST(KingShelter, CacheFollowsKingSquareAndCastlingRights) {
    PawnTable table;
    Board with_right("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
    Board without_right("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
    Board king_on_f1("4k3/8/8/8/8/8/5PPP/5K1R w - - 0 1");

    PawnInfo* e = probe_pawns(with_right.pos, table);
    // Without a shared entry the checks below would read separate caches and prove nothing about
    // one being refreshed.
    ASSERT_EQ(probe_pawns(without_right.pos, table), e) << "same pawns must share the entry";
    ASSERT_EQ(probe_pawns(king_on_f1.pos, table), e);

    // The order makes a stale answer visible. The first two calls have the king on e1 and differ
    // only in the castling right, 113 against 37; then the right returns, the king moves to f1 for
    // 96, and the last call goes back to e1.
    EXPECT_EQ(e->shelter_score<White>(with_right.pos), pack_score(113, -12));
    EXPECT_EQ(e->shelter_score<White>(without_right.pos), pack_score(37, -7));
    EXPECT_EQ(e->shelter_score<White>(with_right.pos), pack_score(113, -12));
    EXPECT_EQ(e->shelter_score<White>(king_on_f1.pos), pack_score(96, -12));
    EXPECT_EQ(e->shelter_score<White>(without_right.pos), pack_score(37, -7));
}

// ---------------------------------------------------------------- whole-board checks

struct SuitePosition {
    std::string fen;
    bool chess960;
};

// The opening suite gives thousands of varied structures; the perft suites add
// endings, odd castling rights and Chess960 king placements; random games add
// ragged structures and wandering kings.
std::vector<SuitePosition> suite_positions() {
    std::vector<SuitePosition> positions;
    const auto read = [&](const std::string& file, bool chess960) {
        std::ifstream in(test_data_path(file));
        // The FEN is the text before the first semicolon, or the whole line if there is none,
        // since find then gives npos. Lines with no FEN are dropped.
        for (std::string line; std::getline(in, line);)
            if (const std::string fen = line.substr(0, line.find(';')); !fen.empty())
                positions.push_back({fen, chess960});
    };
    read("openings.epd", false);
    read("perft/suite.epd", false);
    read("perft/chess960.epd", true);
    // The returned vector lives until the loop ends, so its strings can be moved out.
    for (std::string& fen : Test::random_game_fens(40, 300, 3, 20261220))
        positions.push_back({std::move(fen), false});
    return positions;
}

void expect_same_entry(const PawnInfo& a, const PawnInfo& b) {
    for (Color c : {White, Black}) {
        EXPECT_EQ(a.score(c), b.score(c));
        EXPECT_EQ(a.passed(c), b.passed(c));
        EXPECT_EQ(a.attacks(c), b.attacks(c));
        EXPECT_EQ(a.attack_span(c), b.attack_span(c));
    }
    EXPECT_EQ(a.blocked_count(), b.blocked_count());
}

TEST(PawnTableSuite, ColourFlipGivesTheMirroredEntry) {
    const std::vector<SuitePosition> positions = suite_positions();

    PawnTable table;
    for (const SuitePosition& p : positions) {
        SCOPED_TRACE(p.fen);
        Board b(p.fen, p.chess960);
        // This is a copy, not the pointer, because the probe of the flipped position may land in
        // the same slot and overwrite it. The shelters are taken before the flip since they read
        // the position.
        PawnInfo e = *probe_pawns(b.pos, table);
        const TaperedScore shelter[] = {e.shelter_score<White>(b.pos), e.shelter_score<Black>(b.pos)};
        b.pos.flip_colours();
        PawnInfo* f = probe_pawns(b.pos, table);
        for (Color c : {White, Black}) {
            EXPECT_EQ(e.score(c), f->score(~c));
            EXPECT_EQ(flipped_bb(e.passed(c)), f->passed(~c));
            EXPECT_EQ(flipped_bb(e.attacks(c)), f->attacks(~c));
            EXPECT_EQ(flipped_bb(e.attack_span(c)), f->attack_span(~c));
        }
        EXPECT_EQ(e.blocked_count(), f->blocked_count());
        EXPECT_EQ(shelter[White], f->shelter_score<Black>(b.pos));
        EXPECT_EQ(shelter[Black], f->shelter_score<White>(b.pos));
        // Stops at the first bad position, whose FEN the trace names, instead of repeating one
        // error for thousands.
        if (HasFailure())
            return;
    }
}

TEST(PawnTableSuite, WarmEntriesEqualColdOnes) {
    const std::vector<SuitePosition> positions = suite_positions();

    // The warm table sees every position twice with all the others in between,
    // so entries are hit, shelters are served from the cache and slots are
    // overwritten by colliding keys.
    PawnTable warm, cold;
    for (int pass = 0; pass < 2; ++pass)
        for (const SuitePosition& p : positions) {
            SCOPED_TRACE(p.fen);
            Board b(p.fen, p.chess960);
            PawnInfo* w = probe_pawns(b.pos, warm);
            const TaperedScore shelter[] = {w->shelter_score<White>(b.pos), w->shelter_score<Black>(b.pos)};

            PawnInfo* slot = cold[b.pos.pawn_key()];
            // Clears what an earlier position left in this slot, cached shelter included, so that
            // the next probe computes afresh. The cast to a void pointer keeps the compiler from
            // warning about memset on a class type.
            std::memset(static_cast<void*>(slot), 0, sizeof(PawnInfo));
            PawnInfo* c = probe_pawns(b.pos, cold);
            expect_same_entry(*w, *c);
            EXPECT_EQ(shelter[White], c->shelter_score<White>(b.pos));
            EXPECT_EQ(shelter[Black], c->shelter_score<Black>(b.pos));
            if (HasFailure())
                return;
        }
}

}  // namespace
}  // namespace Varnok
