#include "evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitboard.h"
#include "material.h"
#include "movegen.h"
#include "pawns.h"
#include "position.h"
#include "thread.h"
#include "support/board.h"
#include "support/eval_caches.h"
#include "support/engine_process.h"
#include "support/random_games.h"
#include "support/test_data.h"

namespace Varnok {
namespace {

using Eval::TraceTable;
using Eval::TraceTerm;

using Test::Board;
using Test::eval_caches;

// The FENs of an EPD or perft file: the first six fields of every line.
std::vector<std::string> read_fens(const std::string& path) {
    std::vector<std::string> fens;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field, fen;
        for (int i = 0; i < 6 && fields >> field; ++i)
            fen += (i ? " " : "") + field;
        if (!fen.empty() && fen.find(';') == std::string::npos)
            fens.push_back(fen);
    }
    return fens;
}

Value classical(const Position& pos) { return Eval::classical_value(pos, eval_caches()); }

TraceTable trace_of(const std::string& fen, bool chess960 = false) {
    Board b(fen, chess960);
    TraceTable trace;
    Eval::traced_classical_value(b.pos, eval_caches(), trace);
    return trace;
}

bool has_value_evaluator(const Position& pos) {
    return probe_material(pos, eval_caches().material)->has_value_evaluator();
}

std::string pawns_text(Value v) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(2) << double(v) / PawnValueEg;
    return os.str();
}

// ---------------------------------------------------------------- colour symmetry

using SymmetryCase = Test::GameStart;

// Positions along random legal games, one from each start; the generator
// is seeded, so the set is the same in every build.
void add_random_games(std::vector<SymmetryCase>& cases, const std::vector<SymmetryCase>& starts, int plies,
                      std::uint64_t seed) {
    Test::walk_random_games(starts, int(starts.size()), plies, seed, [&](Position& pos, int ply) {
        if (ply > 0)
            cases.push_back({pos.to_fen(), pos.is_chess960()});
        return true;
    });
}

std::vector<SymmetryCase> data_set() {
    std::vector<SymmetryCase> cases, starts;
    for (const char* file : {"perft/standard6.epd", "perft/suite.epd", "openings.epd"})
        for (const std::string& fen : read_fens(test_data_path(file)))
            cases.push_back({fen, false});
    for (const std::string& fen : read_fens(test_data_path("perft/chess960.epd")))
        cases.push_back({fen, true});

    for (std::size_t i = 0; i < cases.size(); i += 97)
        starts.push_back(cases[i]);
    add_random_games(cases, starts, 120, 20261220);
    return cases;
}

// Needs no data files, so that every test run checks the figure below.
std::vector<SymmetryCase> builtin_set() {
    const std::vector<SymmetryCase> starts = {
        {std::string(StartFen), false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"r1bqkb1r/1pp2ppp/p1np1n2/4p3/B3P3/5N2/PPPP1PPP/RNBQR1K1 b kq - 1 6", false},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
        {"rkqrbbnn/pppppppp/8/8/8/8/PPPPPPPP/RKQRBBNN w DAda - 0 1", true},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    };
    std::vector<SymmetryCase> cases;
    for (int round = 0; round < 8; ++round)
        add_random_games(cases, starts, 100, 1070372 + round);
    return cases;
}

// Checks every position of the set against its colour-flipped twin, and a few
// properties of the value; returns a checksum of the values.
std::uint64_t check_symmetry(const std::vector<SymmetryCase>& cases) {
    std::uint64_t checksum = 1469598103934665603ULL;
    int mismatches = 0;
    for (const SymmetryCase& c : cases) {
        Board b(c.fen, c.chess960);
        Board flipped(b.pos.flipped_fen(), c.chess960);
        const Value v = classical(b.pos);
        const Value w = classical(flipped.pos);
        if (v != w && ++mismatches <= 10) {
            ADD_FAILURE() << c.fen << ": " << v << " but flipped " << w;
        }

        // Tracing records the terms without changing the arithmetic.
        TraceTable trace;
        EXPECT_EQ(Eval::traced_classical_value(b.pos, eval_caches(), trace), v) << c.fen;

        // Without a specialised evaluator the value is the tempo plus a multiple of 16.
        if (!has_value_evaluator(b.pos)) {
            EXPECT_EQ((v - 28) % 16, 0) << c.fen << ": " << v;
        }

        checksum = (checksum ^ std::uint32_t(v)) * 1099511628211ULL;
    }
    EXPECT_EQ(mismatches, 0);
    return checksum;
}

TEST(EvaluateSymmetry, ColourFlippedTwinsEvaluateAlike) {
    const std::vector<SymmetryCase> cases = data_set();
    ASSERT_GT(cases.size(), 6000u) << "the data files lost positions";
    check_symmetry(cases);
}

TEST(EvaluateSymmetry, BuildsAgreeOnTheBuiltInSet) {
    const std::vector<SymmetryCase> cases = builtin_set();
    const std::uint64_t checksum = check_symmetry(cases);

    // Both builds (native and portable) must reach this same figure. If an
    // evaluation term (or a table it reads) changes on purpose, put the new
    // figure here.
    constexpr std::uint64_t ExpectedChecksum = 7943146719180333003ULL;
    std::cout << "evaluation checksum over " << cases.size() << " positions: " << checksum << "\n";
    EXPECT_EQ(checksum, ExpectedChecksum);
}

// ---------------------------------------------------------------- damping and clamp

TEST(EvaluateEntry, DampsByTheFiftyMoveCounterAndClamps) {
    struct Case {
        Value v;
        int r50;
        Value expected;
    };
    const Case cases[] = {
        {1000, 0, 1000}, {1000, 50, 500},   {-333, 1, -329},     {1000, 100, 0},    {1000, 150, 0},
        {-1000, 120, 0}, {40000, 0, 31507}, {-40000, 0, -31507}, {31600, 1, 31284}, {31508, 0, 31507},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval::damp_and_clamp(c.v, c.r50), c.expected) << c.v << " at " << c.r50;
}

TEST(EvaluateEntry, CounterBeyondHundredNeverFlipsTheSign) {
    // A queen up: far from zero at a fresh counter, zero from 100 on.
    const std::string placement = "4k3/pppp4/8/8/8/8/PPPP4/3QK3 w - - ";
    for (int r50 : {0, 99, 100, 101, 150, 250}) {
        Board b(placement + std::to_string(r50) + " 80");
        const Value v = Eval::evaluate_position(b.pos, eval_caches());
        const Value c = classical(b.pos);
        EXPECT_GT(c, 1000);
        EXPECT_EQ(v, r50 >= 100 ? 0 : c * (100 - r50) / 100) << "counter " << r50;
    }
}

TEST(EvaluateEntry, ThreadContextContemptCountsAndExplainResetsIt) {
    Thread owner(7);  // never woken: only its fields are used
    PlyState state{}, prior{};
    Position pos;
    pos.set_from_fen(std::string(StartFen), false, &state, &owner, &prior);

    // At full phase only the middlegame half counts: +160 for White, already a
    // multiple of 16 (the complexity term leaves a middlegame half this small alone).
    owner.contempt_score = pack_score(160, 80);
    EXPECT_EQ(Eval::evaluate_position(pos, owner.eval_context), 28 + 160);
    // Without a context the evaluation has no contempt, whoever owns the position.
    EXPECT_EQ(Eval::evaluate_position(pos), 28);

    const std::string text = Eval::explain_position(pos, owner.eval_context);
    EXPECT_EQ(owner.contempt_score, ZeroScore);
    EXPECT_NE(text.find("Classical evaluation: 0.13 (white side)"), std::string::npos);
    EXPECT_EQ(Eval::evaluate_position(pos, owner.eval_context), 28);
}

// ---------------------------------------------------------------- the "eval" text

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The table rows: the lines between the header and the value lines.
std::vector<std::string> table_rows(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (std::size_t i = 3; i < lines.size() && !lines[i].empty(); ++i)
        if (lines[i].find("---+---") == std::string::npos)
            rows.push_back(lines[i]);
    return rows;
}

TEST(EvaluateTrace, StartPositionTermsCancel) {
    Board b{std::string(StartFen)};
    const std::vector<std::string> lines = lines_of(Eval::explain_position(b.pos, eval_caches()));

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "     Term    |    White    |    Black    |    Total   ");
    EXPECT_EQ(lines[1], "             |   MG    EG  |   MG    EG  |   MG    EG ");
    EXPECT_EQ(lines[2], " ------------+-------------+-------------+------------");

    const std::vector<std::string> rows = table_rows(lines);
    ASSERT_EQ(rows.size(), std::size_t(Eval::TraceTermCount));
    EXPECT_EQ(rows.front(), "    Material |  ----  ---- |  ----  ---- |  0.00  0.00");
    EXPECT_EQ(rows.back(), "       Total |  ----  ---- |  ----  ---- |  0.00  0.00");
    for (const std::string& row : rows)
        EXPECT_EQ(row.substr(row.size() - 14), " |  0.00  0.00") << row;

    EXPECT_NE(std::find(lines.begin(), lines.end(), "Classical evaluation: 0.13 (white side)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Final evaluation:     0.13 (white side)"), lines.end());
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("NNUE"), std::string::npos);
}

TEST(EvaluateTrace, SpecialisedEvaluatorPrintsZeroTableAndItsValue) {
    // A queen against a lone king, Black to move: the value is the mating
    // evaluator's, from White's view in the text.
    Board b("8/8/8/4k3/8/8/8/3QK3 b - - 0 1");
    const MaterialInfo* me = probe_material(b.pos, eval_caches().material);
    ASSERT_TRUE(me->has_value_evaluator());
    const Value white_view = -me->evaluate(b.pos);

    const std::vector<std::string> lines = lines_of(Eval::explain_position(b.pos, eval_caches()));
    for (const std::string& row : table_rows(lines)) {
        std::istringstream cells(row.substr(row.find('|') + 1));
        for (std::string cell; cells >> cell;)
            EXPECT_TRUE(cell == "|" || cell == "----" || cell == "0.00" || cell == "-0.00") << row;
    }
    const std::string expected = "Classical evaluation: " + pawns_text(white_view) + " (white side)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST(EvaluateTrace, SideInCheckHasNoEvaluation) {
    Board b("4k3/8/8/8/8/8/8/R3K2r w - - 0 1");
    EXPECT_EQ(Eval::explain_position(b.pos, eval_caches()), "Final evaluation: none (in check)");
}

std::string line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            return line;
    return "(no line starting with '" + prefix + "')";
}

TEST(EvaluateCommand, EvalPrintsTheBreakdownOfTheLoopPosition) {
    Varnok::Test::EngineProcess engine;

    std::vector<std::string> lines = engine.ask("eval");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "info string NNUE evaluation using " VARNOK_DEFAULT_NETWORK_NAME " enabled");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(line_starting(lines, "Classical evaluation:"), "Classical evaluation: 0.13 (white side)");

    engine.send("position fen 4k3/8/8/8/8/8/8/R3K2r w - - 0 1");
    EXPECT_EQ(line_starting(engine.ask("eval"), "Final"), "Final evaluation: none (in check)");

    // The copy takes its rules from "UCI_Chess960": the bishop shut in by its
    // own pawn costs (150, 150) only under Chess960 rules.
    engine.send("position fen 6k1/5ppp/8/8/8/8/1P3PPP/B5K1 w - - 0 1");
    const std::string plain = line_starting(engine.ask("eval"), "     Bishops");
    engine.send("setoption name UCI_Chess960 value true");
    const std::string chess960 = line_starting(engine.ask("eval"), "     Bishops");
    const auto white_mg = [](const std::string& row) { return std::stod(row.substr(row.find('|') + 1)); };
    EXPECT_NEAR(white_mg(plain) - white_mg(chess960), 150.0 / PawnValueEg, 0.011) << plain << "\n" << chess960;
}

// ---------------------------------------------------------------- terms through the trace

// Every expected score below is worked out by hand from the term's rules.
struct TermCase {
    const char* what;
    const char* fen;
    bool chess960;
    TraceTerm term;
    Color side;
    int mg, eg;
};

const TermCase TermCases[] = {
    // Rooks: open file (47, 26) against half-open (19, 6); nothing else applies.
    {"rook on open file", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", false, Eval::TraceRooks, White, 47, 26},
    {"rook on half-open file", "6k1/5ppp/3p4/8/8/8/5PPP/3R2K1 w - - 0 1", false, Eval::TraceRooks, White, 19, 6},
    // Boxed in by its own king (f1, rook h1, mobility 1) with the file aiming at
    // the king ring (16, 0): the penalty (55, 13) doubles without castling rights.
    {"boxed rook, no castling", "6k1/5ppp/8/8/8/8/6PP/5K1R w - - 0 1", false, Eval::TraceRooks, White, 16 - 110, -26},
    {"boxed rook, may castle", "6k1/5ppp/8/8/8/8/6PP/5K1R w H - 0 1", true, Eval::TraceRooks, White, 16 - 55, -13},
    // A rook behind its own blocked pawn (10, 5), with mobility 7: not boxed.
    {"rook on closed file", "6k1/5ppp/8/4p3/4P3/8/5PPP/4R1K1 w - - 0 1", false, Eval::TraceRooks, White, -10, -5},
    // Open file (47, 26) aiming at the king ring through its own knight (16, 0).
    {"rook file at king ring", "rn4k1/5p1p/8/8/8/6N1/5P1P/4K1R1 w - - 0 1", false, Eval::TraceRooks, White, 63, 26},
    // Knights: a side outpost on b5 scores (1, 10) per pawn on files a-d; with two
    // enemy pieces on that half it is a plain outpost (57, 38). Both pay (8, 9) per
    // square of distance to their king (5 here).
    {"knight on side outpost", "6k1/5ppp/8/1N6/P7/8/5PPP/6K1 w - - 0 1", false, Eval::TraceKnights, White, 1 - 40,
     10 - 45},
    {"knight on outpost", "n1n3k1/5ppp/8/1N6/P7/8/5PPP/6K1 w - - 0 1", false, Eval::TraceKnights, White, 57 - 40,
     38 - 45},
    {"knight reaching an outpost", "6k1/5ppp/8/8/P7/2N5/5PPP/6K1 w - - 0 1", false, Eval::TraceKnights, White, 31 - 32,
     22 - 36},
    // Bishop b2: two own pawns on its colour with b2 unprotected (3, 9) x 2 x 1, one
    // enemy pawn on its diagonals (4, 5), the long diagonal (45, 0), distance 5 (6, 9).
    {"bishop on long diagonal", "6k1/5ppp/8/8/8/8/1B3PPP/6K1 w - - 0 1", false, Eval::TraceBishops, White,
     -6 - 4 + 45 - 30, -18 - 5 + 0 - 45},
    // Bishop b1 behind its knight, its diagonal through the pawns reaching h7 in the
    // king ring (24, 0); one own pawn on its colour (3, 9), the x-ray on h7 (4, 5),
    // distance 5 (6, 9) each.
    {"bishop diagonal at king ring", "r5k1/5ppp/8/8/8/3N4/5PPP/1B4K1 w - - 0 1", false, Eval::TraceBishops, White,
     24 - 3 - 4 - 30, -9 - 5 - 45},
    // Queens: only the pin term. Pinned through exactly one piece by a bishop or a
    // rook; not through two pieces, not when attacked directly, and a sniper does
    // not count as a screen for another one.
    {"queen pinned by bishop", "4k2q/8/8/8/b7/8/2P5/3QK3 w - - 0 1", false, Eval::TraceQueens, White, -56, -15},
    {"queen behind two pieces", "4k2q/8/8/8/b7/1P6/2P5/3QK3 w - - 0 1", false, Eval::TraceQueens, White, 0, 0},
    {"queen attacked directly", "4k2q/8/8/8/b7/8/8/3QK3 w - - 0 1", false, Eval::TraceQueens, White, 0, 0},
    {"queen pinned by rook", "3rk2q/8/8/8/8/8/3P4/3QK3 w - - 0 1", false, Eval::TraceQueens, White, -56, -15},
    {"rook screened by a rook", "3rk2q/8/8/3r4/8/8/8/RR1QK3 w - - 0 1", false, Eval::TraceQueens, White, 0, 0},
    {"nearer rook pins", "3rk2q/8/8/3r4/8/3P4/8/RR1QK3 w - - 0 1", false, Eval::TraceQueens, White, -56, -15},
    // Mobility: a pinned bishop moves only along the pin line (3 squares), a free
    // one reaches 8.
    {"pinned bishop mobility", "4k3/8/8/b7/8/8/3B4/4K3 w - - 0 1", false, Eval::TraceMobility, White, 29, 12},
    {"free bishop mobility", "4k3/8/b7/8/8/8/3B4/4K3 w - - 0 1", false, Eval::TraceMobility, White, 62, 65},
    // Threats: the knight attacks the undefended rook: minor threat (89, 119), hanging
    // (69, 36), and one restricted square (7, 7). Black restricts two squares.
    {"knight attacks hanging rook", "6k1/p2r4/8/4N3/8/8/P7/6K1 w - - 0 1", false, Eval::TraceThreats, White, 165, 162},
    {"restricted squares only", "6k1/p2r4/8/4N3/8/8/P7/6K1 w - - 0 1", false, Eval::TraceThreats, Black, 14, 14},
    // A pawn on a safe square attacking a knight (173, 94), the knight hanging
    // (69, 36); once a rook makes the pawn's square unsafe only the hanging stays.
    {"safe pawn threat", "6k1/p7/8/3n4/4P3/8/P7/6K1 w - - 0 1", false, Eval::TraceThreats, White, 242, 130},
    {"no threats for Black", "6k1/p7/8/3n4/4P3/8/P7/6K1 w - - 0 1", false, Eval::TraceThreats, Black, 0, 0},
    {"unsafe pawn threat", "4r1k1/p7/8/3n4/4P3/8/P7/R5K1 w - - 0 1", false, Eval::TraceThreats, White, 69, 36},
    // Against a lone queen on d6, White without a queen counts double: knight e3
    // reaches c4 and f5 of her knight squares, 2 x 2 x (16, 11); rook a1 and king
    // both hit d1 on her file (60, 18) x 2; b3-b4 would hit the knight (48, 39); six
    // restricted squares d1, d2, h2, a4, d5, h6 (7, 7) each.
    {"threats on the queen and by a push", "4k3/8/3q4/2n5/8/1P2N3/8/R3K2R w - - 0 1", false, Eval::TraceThreats, White,
     64 + 120 + 48 + 42, 44 + 36 + 39 + 42},
    // Black's knight takes the undefended b3 pawn: minor threat (5, 32), hanging
    // (69, 36), five restricted squares d2, h2, d5, a6, h6.
    {"knight on an undefended pawn", "4k3/8/3q4/2n5/8/1P2N3/8/R3K2R w - - 0 1", false, Eval::TraceThreats, Black,
     5 + 69 + 35, 32 + 36 + 35},
    // King g1 behind f2, g2, h2 (shelter (190, -21)) against queen h4 and knight f4:
    // ring attackers 2 x 91, weak ring squares f2, g2, h2 (3 x 183), one safe knight
    // check on e2 (803), three attacks next to the king (3 x 69), flank attacks
    // 10 + 2 (3 x 144 / 8), mobility 93 - 92, shelter -142, nine defended flank
    // squares (-36), offset 37: danger 1655, penalty (668, 103); then 12 x (8, 0).
    {"king facing a safe knight check", "6k1/5ppp/8/8/5n1q/Q7/5PPP/1N4K1 w - - 0 1", false, Eval::TraceKingSafety,
     White, 190 - 668 - 96, -21 - 103},
    // Passed pawns, kings far away and the path free (k = 36): on the seventh rank
    // (w = 17) without the second-push term, on the fifth (w = 7) with it.
    {"passed pawn on the seventh", "k7/4P3/8/8/8/7R/r7/6K1 w - - 0 1", false, Eval::TracePassed, White, 857, 1003},
    {"passed pawn on the fifth", "k7/8/8/4P3/8/7R/r7/6K1 w - - 0 1", false, Eval::TracePassed, White, 283, 327},
    // A blocked candidate (e5, blocked by e6, supported by d4) counts while the
    // d4 pawn can push up beside it: (64, 71), kings (-7 and -35 in the endgame),
    // edge (11, 8) x 3; a black piece on d5 drops it.
    {"blocked passer with a pusher", "6k1/8/4p3/4P3/3P4/8/8/6K1 w - - 0 1", false, Eval::TracePassed, White, 31, 5},
    {"blocked passer without", "6k1/8/4p3/3nP3/3P4/8/8/6K1 w - - 0 1", false, Eval::TracePassed, White, 0, 0},
    // Space: 8 safe squares with weight 13 at the start; 1.e4 frees e2 and puts e3, e2
    // behind a pawn (10 for White) and takes d5, f5 from Black (6).
    {"space at the start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, Eval::TraceSpace, White,
     84, 0},
    {"space after 1.e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", false, Eval::TraceSpace, White,
     105, 0},
    {"space after 1.e4, Black", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", false, Eval::TraceSpace,
     Black, 63, 0},
};

TEST(EvaluateTerms, TraceRowsMatchHandWorkedScores) {
    for (const TermCase& c : TermCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
        const TaperedScore s = trace_of(c.fen, c.chess960)(c.term, c.side);
        EXPECT_EQ(mg_part(s), c.mg);
        EXPECT_EQ(eg_part(s), c.eg);
    }
}

TEST(EvaluateTerms, CornerBishopPenaltyOnlyInChess960) {
    // The same board read with and without Chess960 rules: the bishop shut in by
    // its b2 pawn costs (150, 150), or (200, 200) when b3 is occupied as well.
    struct Case {
        const char* fen;
        int penalty;
    };
    const Case cases[] = {{"6k1/5ppp/8/8/8/8/1P3PPP/B5K1 w - - 0 1", 150},
                          {"6k1/5ppp/8/8/8/1p6/1P3PPP/B5K1 w - - 0 1", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const TaperedScore plain = trace_of(c.fen, false)(Eval::TraceBishops, White);
        const TaperedScore chess960 = trace_of(c.fen, true)(Eval::TraceBishops, White);
        EXPECT_EQ(plain - chess960, pack_score(c.penalty, c.penalty));
    }
}

TEST(EvaluateTerms, EmptyKingFlankCostsItsPenalty) {
    // A black pawn on e7 is on the white king's flank (files e-h) but touches
    // neither its shelter nor its attackers: only the empty-flank penalty goes.
    const TaperedScore empty = trace_of("6k1/8/8/8/8/8/PP6/6K1 w - - 0 1")(Eval::TraceKingSafety, White);
    const TaperedScore pawn = trace_of("6k1/4p3/8/8/8/8/PP6/6K1 w - - 0 1")(Eval::TraceKingSafety, White);
    EXPECT_EQ(pawn - empty, pack_score(17, 95));
}

TEST(EvaluateTerms, KingDangerOfAQueenAndKnightAttack) {
    // Black queen h4 and knight g4 against the white king g1 behind f2, g2, h2.
    // Worked by hand: two ring attackers of weight 81 + 10 (182), ring squares f2
    // and h2 weak (2 x 183), two safe queen checks on f2 and h2 (1132), four
    // attacks next to the king (4 x 69), flank attacks 9 + 2 (3 x 121 / 8 = 45),
    // mobility of Black minus White in the middlegame 66 - 74, thirteen defended
    // flank squares (-52), the offset 37: 1978, less 6/8 of the shelter's
    // middlegame half. Then the flank-attack penalty 11 x (8, 0).
    Board b("6k1/5ppp/8/8/6nq/8/5PPP/3Q2K1 w - - 0 1");
    const TaperedScore shelter = probe_pawns(b.pos, eval_caches().pawns)->shelter_score<White>(b.pos);
    const int danger = 1978 - 6 * mg_part(shelter) / 8;
    ASSERT_GT(danger, 100);
    const TaperedScore expected = shelter - pack_score(danger * danger / 4096, danger / 16) - pack_score(8 * 11, 0);

    TraceTable trace;
    Eval::traced_classical_value(b.pos, eval_caches(), trace);
    EXPECT_EQ(trace(Eval::TraceKingSafety, White), expected)
        << mg_part(trace(Eval::TraceKingSafety, White)) << ", " << eg_part(trace(Eval::TraceKingSafety, White))
        << " instead of " << mg_part(expected) << ", " << eg_part(expected);
}

TEST(EvaluateTerms, WinnabilityAndScaleFactor) {
    // The trace gives the score before winnable (Total minus Winnable) and
    // after it: the complexity is worked out by hand (passed pawns, pawns,
    // outflanking, flanks, infiltration, unwinnable, offset) and so is the scale.
    struct Case {
        const char* what;
        const char* fen;
        int complexity;
        int scale;
    };
    const Case cases[] = {
        // Opposite bishops, bishops only, no passer: 18, minus 4 with one flank.
        {"opposite bishops, one flank", "2b5/p5k1/8/3K4/PP6/8/8/2B5 w - - 0 1", 36 + 9 + 24 - 110, 14},
        {"opposite bishops, both flanks", "2b5/p5kp/8/3K4/PP5P/8/8/2B5 w - - 0 1", 60 + 9 + 21 + 24 - 110, 18},
        {"opposite bishops, kings at home", "2b1k3/p7/8/8/PP6/8/8/2B1K3 w - - 0 1", 36 - 63 - 43 - 110, 14},
        // One rook each, one pawn more on one flank, the weak king beside its pawns: 36 - 4.
        {"rook ending, one flank", "1r4k1/4K1pp/8/8/8/8/5PPP/R7 w - - 0 1", 60 + 9 + 24 - 110, 32},
        // No special case: 36 + 7 per strong pawn, minus 4 twice with one flank
        // (the one-flank penalty counts twice in this case only).
        {"pawns, one flank", "4k3/p7/8/8/8/2n5/PP6/R3K3 w - - 0 1", 36 - 63 - 43 - 110, 36 + 14 - 8},
        {"pawns, both flanks", "4k3/p7/8/8/8/2n5/PP5P/R3K3 w - - 0 1", 9 + 48 + 21 - 63 - 110, 36 + 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fen);
        const TraceTable t = trace_of(c.fen);
        const TaperedScore total = t(Eval::TraceTotal, White);
        const TaperedScore winnable = t(Eval::TraceWinnable, White);
        const int u = mg_part(winnable);
        const int mg = mg_part(total) - u;
        const int eg = eg_part(total) - eg_part(winnable);
        ASSERT_GT(eg, 0) << "White must be the strong side here";

        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(u, sign(mg) * std::clamp(c.complexity + 50, -std::abs(mg), 0));
        EXPECT_EQ(eg_part(total), (eg + std::max(c.complexity, -eg)) * c.scale / 64);
    }
}

TEST(EvaluateTerms, EarlyExitLeavesLaterTermsZero) {
    // Two queens up: far beyond both margins, so no attack map is ever built.
    const TraceTable t = trace_of("4k3/pppppppp/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1");
    EXPECT_NE(t(Eval::TraceMaterial, White), ZeroScore);
    for (TraceTerm term :
         {Eval::TraceMobility, Eval::TraceKingSafety, Eval::TracePassed, Eval::TraceThreats, Eval::TraceSpace})
        for (Color c : {White, Black})
            EXPECT_EQ(t(term, c), ZeroScore) << term;
    EXPECT_NE(t(Eval::TraceTotal, White), ZeroScore);
}

}  // namespace
}  // namespace Varnok
