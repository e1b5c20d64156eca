#include "syzygy/tbprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bitboard.h"
#include "options.h"
#include "output.h"
#include "search.h"
#include "movegen.h"
#include "position.h"
#include "syzygy/tbtables.h"
#include "support/board.h"
#include "support/engine_process.h"
#include "support/tb_positions.h"

namespace Varnok {
namespace {

using namespace Tablebases;

using Test::Board;

// Loads the shared tables once per test that needs them; skips without them.
#define REQUIRE_TABLES()                                                                                               \
    const std::string tables_dir = Varnok::Test::syzygy_dir();                                                         \
    if (tables_dir.empty())                                                                                            \
        GTEST_SKIP() << "no Syzygy tables in " << Varnok::Test::syzygy_candidate_dir()                                 \
                     << " (set VARNOK_SYZYGY_PATH to their directory)";                                                \
    if (search_paths != tables_dir)                                                                                    \
    init_tablebases(tables_dir)

TEST(TablebaseIndexTables, KingPairCodesCoverEveryPairOnce) {
    init_index_tables();
    std::set<int> codes;
    int count = 0;
    for (int t = 0; t < 10; ++t)
        for (int s = 0; s < 64; ++s)
            if (KingPairCode[t][s] >= 0) {
                codes.insert(KingPairCode[t][s]);
                ++count;
            }
    EXPECT_EQ(count, 462);
    EXPECT_EQ(codes.size(), 462u);
    EXPECT_EQ(*codes.rbegin(), 461);
    // The b1 king has the first codes; both kings on the diagonal come last.
    EXPECT_EQ(KingPairCode[0][D1], 0);
    EXPECT_EQ(KingPairCode[TriangleCode[D4]][H8], 461);
    EXPECT_GE(KingPairCode[TriangleCode[A1]][C3], 462 - 21);
}

TEST(TablebaseIndexTables, PawnRankCodesAreAPermutation) {
    init_index_tables();
    EXPECT_EQ(PawnRankCode[A2], 47);
    EXPECT_EQ(PawnRankCode[H2], 46);
    EXPECT_EQ(PawnRankCode[A3], 45);
    EXPECT_EQ(PawnRankCode[D7], 1);
    EXPECT_EQ(PawnRankCode[E7], 0);
    std::set<int> codes;
    for (Square s = A2; s <= H7; ++s)
        codes.insert(PawnRankCode[s]);
    EXPECT_EQ(codes.size(), 48u);
    EXPECT_EQ(TriangleCode[B1], 0);
    EXPECT_EQ(TriangleCode[D3], 5);
    EXPECT_EQ(TriangleCode[A1], 6);
    EXPECT_EQ(TriangleCode[D4], 9);
    EXPECT_EQ(ChooseTable[5][10], 252u);
}

TEST(TablebaseIndexTables, SingleValueTableAnswersItsValueEverywhere) {
    CompressedTable t;
    t.flags = SingleValueFlag;
    t.min_symbol_length = 3;
    for (std::uint64_t idx : {0ull, 1ull, 123456789ull})
        EXPECT_EQ(decompress_value(t, idx), 3);
}

TEST(TablebaseRegistry, RegistersEveryWinDrawLossFile) {
    REQUIRE_TABLES();
    EXPECT_EQ(registered_table_count(), int(Varnok::Test::table_codes(tables_dir).size()));
    EXPECT_EQ(largest_table_size, 5);
    for (const char* fen : {"8/8/8/8/8/2k5/8/R3K3 w - - 0 1", "r3k3/8/8/8/8/2K5/8/8 w - - 0 1"}) {
        Board b(fen);
        EXPECT_NE(registry_find(WinDrawLoss, b.pos.material_key()), nullptr) << fen;
        EXPECT_NE(registry_find(DistanceToZero, b.pos.material_key()), nullptr) << fen;
    }
    Board missing("8/8/8/8/8/2k5/8/RQ2K3 w - - 0 1");  // KQRvK is there, KQRvKQ is not
    EXPECT_NE(registry_find(WinDrawLoss, missing.pos.material_key()), nullptr);
    Board absent("8/8/8/8/8/2k5/q7/RQ2K3 w - - 0 1");
    EXPECT_EQ(registry_find(WinDrawLoss, absent.pos.material_key()), nullptr);
}

// The decisive check of the decoder: each sampled position's result and
// distance follow from those of the positions after its legal moves.
TEST(TablebaseConsistency, ValuesAgreeWithChildren) {
    REQUIRE_TABLES();
    int samples = 25;
    if (const char* env = std::getenv("VARNOK_TB_SAMPLES"))
        samples = std::max(1, std::atoi(env));
    std::mt19937_64 rng(20261220);
    int faults = 0, checked = 0, skipped = 0;
    for (const std::string& code : Varnok::Test::table_codes(tables_dir)) {
        const int checked_before = checked;
        const int pieces = int(code.size()) - 1;
        const int n = pieces <= 4 ? samples : std::max(1, samples / 3);
        for (int i = 0; i < n; ++i)
            for (bool swap : {false, true})
                for (bool black : {false, true}) {
                    const std::string fen = Varnok::Test::random_table_fen(code, swap, black, rng);
                    if (fen.empty())
                        continue;
                    const std::string fault = Varnok::Test::check_against_children(fen);
                    if (fault.rfind("skip", 0) == 0) {
                        ++skipped;  // a promotion or capture leads into a table that is not there
                        continue;
                    }
                    ++checked;
                    if (!fault.empty() && ++faults <= 20)
                        ADD_FAILURE() << code << " " << fen << ": " << fault;
                }
        EXPECT_GT(checked, checked_before) << code << ": no position could be checked";
    }
    EXPECT_EQ(faults, 0);
    std::cout << "checked " << checked << " positions, " << skipped << " skipped for missing tables\n";
}

// A directory holding links to some of the shared tables (or damaged copies).
struct TableDir {
    explicit TableDir(const std::string& name) {
        // The process id keeps concurrent test runs (other builds, other checkouts) apart.
        path = std::filesystem::path(::testing::TempDir()) / ("varnok_tb_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TableDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void link(const std::string& from_dir, const std::string& file) const {
        std::filesystem::create_symlink(std::filesystem::absolute(from_dir + "/" + file), path / file);
    }
    std::vector<char> copy(const std::string& from_dir, const std::string& file) const {
        std::ifstream in(from_dir + "/" + file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& file, const std::vector<char>& bytes) const {
        std::ofstream(path / file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string str() const { return path.string(); }

    std::filesystem::path path;
};

struct ProbeFact {
    const char* fen;
    WdlResult wdl;
    ProbeOutcome wdl_outcome;
    int dtz;
    ProbeOutcome dtz_outcome;
};

void expect_probes(const ProbeFact& f) {
    SCOPED_TRACE(f.fen);
    Board b(f.fen);
    ProbeOutcome wdl_outcome, dtz_outcome;
    EXPECT_EQ(probe_win_draw_loss(b.pos, wdl_outcome), f.wdl);
    EXPECT_EQ(wdl_outcome, f.wdl_outcome);
    EXPECT_EQ(probe_distance_to_zero(b.pos, dtz_outcome), f.dtz);
    EXPECT_EQ(dtz_outcome, f.dtz_outcome);
    EXPECT_EQ(b.pos.to_fen(), f.fen);  // every probe move is taken back
}

// Facts that follow from the rules alone: the tables of these positions are
// not registered, so any table read would fail the probe.
TEST(TablebaseProbe, CapturesDecideWithoutTheTable) {
    REQUIRE_TABLES();
    TableDir dir("queen_only");
    dir.link(tables_dir, "KQvK.rtbw");
    dir.link(tables_dir, "KQvK.rtbz");
    dir.link(tables_dir, "KBvKP.rtbw");
    init_tablebases(dir.str());
    const ProbeFact facts[] = {
        // KQvKR: taking the rook wins.
        {"8/8/8/3k4/8/8/2r5/1Q2K3 w - - 0 1", TbWin, ProbeZeroingBest, 1, ProbeZeroingBest},
        // KRvK: the only legal move takes the rook.
        {"k7/1R6/8/8/8/8/8/7K b - - 0 1", TbDraw, ProbeZeroingBest, 0, ProbeZeroingBest},
        // KBPvKP: the only legal move takes en passant (into KBvKP).
        {"8/8/8/8/1pP5/1B6/8/k1K5 b - c3 0 1", TbDraw, ProbeZeroingBest, 0, ProbeZeroingBest},
        {"8/8/8/8/8/8/8/K6k w - - 0 1", TbDraw, ProbeOk, 0, ProbeOk},
    };
    for (const ProbeFact& f : facts)
        expect_probes(f);
    init_tablebases(tables_dir);
}

TEST(TablebaseProbe, MatesAndStalemates) {
    REQUIRE_TABLES();
    const ProbeFact facts[] = {
        {"k7/8/1K6/8/8/8/8/6Q1 w - - 0 1", TbWin, ProbeOk, 1, ProbeOk},           // Qg8 mates
        {"k5Q1/8/1K6/8/8/8/8/8 b - - 0 1", TbLoss, ProbeOk, -1, ProbeOtherSide},  // mated
        {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", TbDraw, ProbeOk, 0, ProbeOk},           // stalemate
        {"7k/5K2/6P1/8/8/8/8/8 b - - 0 1", TbDraw, ProbeOk, 0, ProbeOk},          // stalemate with a pawn
    };
    for (const ProbeFact& f : facts)
        expect_probes(f);
}

// The FEN with every square s moved to map(s); side to move and counters kept.
template<typename Map>
std::string transformed_fen(const Position& pos, Map map) {
    std::string board(64, '.');
    for (Square s = A1; s <= H8; ++s)
        if (!pos.empty(s))
            board[map(s)] = PieceChars[pos.piece_on(s)];
    std::string fen;
    for (int r = 7; r >= 0; --r) {
        for (int f = 0, empty = 0; f < 8; ++f) {
            const char c = board[8 * r + f];
            if (c == '.')
                ++empty;
            if (c != '.' || f == 7) {
                if (empty)
                    fen += char('0' + empty);
                if (c != '.')
                    fen += c;
                empty = 0;
            }
        }
        if (r)
            fen += '/';
    }
    return fen + (pos.side_to_move() == White ? " w - - 0 1" : " b - - 0 1");
}

// Twins by colour swap, by mirroring the files, and without pawns also by
// mirroring the ranks and by reflection in the diagonal, all probe alike.
TEST(TablebaseProbe, SymmetricTwinsAgree) {
    REQUIRE_TABLES();
    std::mt19937_64 rng(7);
    for (const std::string code : {"KRvK", "KQvKR", "KBBvK", "KNNvK", "KRRvKR", "KPvKP", "KBPvKB", "KRvKN"})
        for (int i = 0; i < 20; ++i) {
            const std::string fen = Varnok::Test::random_table_fen(code, false, i & 1, rng);
            Board a(fen);
            std::vector<std::string> twins = {a.pos.flipped_fen(),
                                              transformed_fen(a.pos, [](Square s) { return flip_file(s); })};
            if (!a.pos.pieces(Pawn)) {
                twins.push_back(transformed_fen(a.pos, [](Square s) { return flip_rank(s); }));
                twins.push_back(transformed_fen(a.pos, [](Square s) { return Square(((s << 3) | (s >> 3)) & 63); }));
            }
            ProbeOutcome oa, ob;
            const int wdl = probe_win_draw_loss(a.pos, oa), dtz = probe_distance_to_zero(a.pos, oa);
            for (const std::string& twin : twins) {
                Board b(twin);
                EXPECT_EQ(probe_win_draw_loss(b.pos, ob), wdl) << fen << " / " << twin;
                EXPECT_EQ(probe_distance_to_zero(b.pos, ob), dtz) << fen << " / " << twin;
            }
        }
}

// A game position with its records, for root ranking after moves.
struct Game {
    explicit Game(const std::string& fen, std::initializer_list<const char*> moves = {}) {
        states.emplace_back();
        pos.set_from_fen(fen, false, &states.back(), nullptr, &prior);
        for (const char* text : moves)
            for (const ScoredMove& m : LegalMoves(pos))
                if (format_move(m.move, false) == text) {
                    states.emplace_back();
                    pos.make_move(m, states.back());
                    break;
                }
        for (const ScoredMove& m : LegalMoves(pos))
            lines.emplace_back(m.move);
    }
    const RootLine& line(const std::string& move) const {
        for (const RootLine& l : lines)
            if (format_move(l.line[0], false) == move)
                return l;
        return lines.front();
    }

    std::deque<PlyState> states;
    PlyState prior{};
    Position pos;
    std::vector<RootLine> lines;
};

TEST(TablebaseRootRanking, FiftyMoveClockAndRepetitionLowerTheRank) {
    REQUIRE_TABLES();
    // Qg8 mates: its distance is 1, not 2, so even at clock 98 it keeps rank 1000.
    Game mate("k7/8/1K6/8/8/8/8/6Q1 w - - 98 1");
    ASSERT_TRUE(rank_root_by_distance(mate.pos, mate.lines));
    EXPECT_EQ(mate.line("g1g8").table_rank, 1000);
    EXPECT_EQ(mate.line("g1g8").table_score, 31753);
    EXPECT_LT(mate.line("g1g7").table_rank, 900);

    Game fresh("8/8/8/8/8/2k5/8/R3K3 w - - 4 3");
    Game repeated("8/8/8/8/8/2k5/8/R3K3 w - - 0 1", {"e1f1", "c3c4", "f1e1", "c4c3"});
    ASSERT_EQ(fresh.pos.key(), repeated.pos.key());
    ASSERT_TRUE(rank_root_by_distance(fresh.pos, fresh.lines));
    ASSERT_TRUE(rank_root_by_distance(repeated.pos, repeated.lines));
    int winning = 0;
    for (std::size_t i = 0; i < fresh.lines.size(); ++i) {
        const RootLine &f = fresh.lines[i], &r = repeated.lines[i];
        if (f.table_rank <= 0)
            continue;
        ++winning;
        // The winning distance after the move, one ply added for the move itself.
        PlyState rec;
        ProbeOutcome o;
        fresh.pos.make_move(f.line[0], rec);
        const int dtz = fresh.pos.halfmove_clock() ? 1 - probe_distance_to_zero(fresh.pos, o) : 1;
        fresh.pos.unmake_move(f.line[0]);
        EXPECT_EQ(f.table_rank, 1000);
        EXPECT_EQ(r.table_rank, 1000 - (dtz + 4));
    }
    EXPECT_GT(winning, 0);
}

TEST(TablebaseRootRanking, SortsByRankAndSetsTheProbeLimits) {
    REQUIRE_TABLES();
    Game start{std::string(StartFen)};
    rank_tablebase_root(start.pos, start.lines);
    EXPECT_FALSE(root_in_tables);
    EXPECT_EQ(probe_piece_limit, 5);  // "SyzygyProbeLimit" 7, but only 5-piece tables
    EXPECT_EQ(probe_min_depth, 0);

    // KRvK with a castling right is never ranked.
    Game castling("r3k3/8/8/8/8/8/8/4K3 b q - 0 1");
    rank_tablebase_root(castling.pos, castling.lines);
    EXPECT_FALSE(root_in_tables);
    for (const RootLine& l : castling.lines)
        EXPECT_EQ(l.table_rank, 0);

    // KRvK: the rook can be lost (draw) or kept (win); the wins come first.
    Game krk("8/8/8/8/3k4/8/8/2R1K3 w - - 0 1");
    rank_tablebase_root(krk.pos, krk.lines);
    EXPECT_TRUE(root_in_tables);
    EXPECT_EQ(probe_piece_limit, 0);  // distances were available: no probes in the tree
    EXPECT_EQ(krk.lines.front().table_rank, 1000);
    EXPECT_TRUE(std::is_sorted(krk.lines.begin(), krk.lines.end(),
                               [](const RootLine& a, const RootLine& b) { return a.table_rank > b.table_rank; }));
    EXPECT_EQ(krk.line("c1c3").table_rank, 0);  // Kxc3 draws
    EXPECT_EQ(krk.lines.back().table_rank, 0);
}

TEST(TablebaseRootRanking, CursedWinScoreFollowsTheFiftyMoveRule) {
    REQUIRE_TABLES();
    // Find a cursed win of KBBvKN with White to move.
    std::mt19937_64 rng(11);
    std::string fen;
    for (int i = 0; i < 20000 && fen.empty(); ++i) {
        const std::string candidate = Varnok::Test::random_table_fen("KBBvKN", false, false, rng);
        Board b(candidate);
        ProbeOutcome o;
        if (!candidate.empty() && probe_win_draw_loss(b.pos, o) == TbCursedWin)
            fen = candidate;
    }
    ASSERT_FALSE(fen.empty());
    SCOPED_TRACE(fen);
    for (const char* rule : {"true", "false"}) {
        ASSERT_TRUE(Options["Syzygy50MoveRule"].assign_text(rule));
        Game g(fen);
        ASSERT_TRUE(rank_root_by_wdl(g.pos, g.lines));
        const auto best = std::max_element(g.lines.begin(), g.lines.end(), [](const RootLine& a, const RootLine& b) {
            return a.table_rank < b.table_rank;
        });
        EXPECT_EQ(best->table_rank, 899);
        EXPECT_EQ(best->table_score, std::string(rule) == "true" ? 2 : 31753);
    }
    Options["Syzygy50MoveRule"].assign_text("true");
}

TEST(TablebaseEngine, SyzygyPathReportsTablesAndJoinsDirectories) {
    REQUIRE_TABLES();
    TableDir first("first"), second("second");
    second.link(tables_dir, "KRvK.rtbw");
    second.link(tables_dir, "KRvK.rtbz");
    const std::string found =
        "info string Found " + std::to_string(Varnok::Test::table_codes(tables_dir).size()) + " tablebases";
    Varnok::Test::EngineProcess engine;
    engine.send("setoption name SyzygyPath value " + tables_dir);
    EXPECT_TRUE(engine.wait_for_line(found));

    engine.send("setoption name SyzygyPath value " + first.str() + ":" + second.str());
    EXPECT_TRUE(engine.wait_for_line("info string Found 1 tablebases"));
    engine.send("position fen 8/8/8/8/8/2k5/8/R3K3 w - - 0 1");
    const auto lines = engine.ask("d");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Tablebases WDL:  Win (Success)");
    EXPECT_EQ(lines[lines.size() - 1], "Tablebases DTZ:   21 (Success)");

    // "<empty>" releases everything: no tablebase lines any more.
    engine.send("setoption name SyzygyPath value <empty>");
    const auto after = engine.ask("d");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "Checkers: ");

    // A table search: the root ranking reports the table score and the root hits.
    engine.send("setoption name SyzygyPath value " + tables_dir);
    engine.send("position fen 8/8/8/8/8/2k5/8/R3K3 w - - 0 1");
    engine.send("go depth 3");
    const auto best = engine.wait_for_prefix("bestmove");
    ASSERT_TRUE(best);
    bool table_score_seen = false;
    for (const std::string& line : engine.lines())
        if (line.starts_with("info depth 3 "))
            table_score_seen =
                line.find(" score cp 15265 ") != std::string::npos && line.find(" tbhits 0 ") == std::string::npos;
    EXPECT_TRUE(table_score_seen);
}

// Files that cannot be tables are found out when the path is set: reported,
// left out of the count, and never probed, so no game ends over one.
TEST(TablebaseEngine, UnusableFilesAreReportedAndNotCounted) {
    REQUIRE_TABLES();
    TableDir dir("unusable");
    const std::vector<char> wdl = dir.copy(tables_dir, "KRvK.rtbw");
    std::vector<char> one_more = wdl, bad_magic = wdl, wdl_magic_in_dtz = wdl;
    one_more.push_back(0);
    bad_magic[0] ^= 1;
    const std::string path = dir.str() + "/";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string line;  // the report
        int found;
    };
    const Case cases[] = {
        {"empty", [&] { dir.write("KRvK.rtbw", {}); }, "Corrupt tablebase file " + path + "KRvK.rtbw", 0},
        {"one byte more", [&] { dir.write("KRvK.rtbw", one_more); }, "Corrupt tablebase file " + path + "KRvK.rtbw",
         0},
        {"wrong magic", [&] { dir.write("KRvK.rtbw", bad_magic); }, "Corrupted table in file " + path + "KRvK.rtbw",
         0},
        {"a directory", [&] { std::filesystem::create_directory(dir.path / "KRvK.rtbw"); },
         "Unusable tablebase file " + path + "KRvK.rtbw: a directory", 0},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((path + "KRvK.rtbw").c_str(), 0600), 0); },
         "Unusable tablebase file " + path + "KRvK.rtbw: not a regular file", 0},
        // A bad distance file leaves the table counted, its distances unknown.
        {"distance file with the other kind's magic",
         [&] {
             dir.write("KRvK.rtbw", wdl);
             dir.write("KRvK.rtbz", wdl_magic_in_dtz);
         },
         "Corrupted table in file " + path + "KRvK.rtbz", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directories(dir.path);
        c.make();
        Varnok::Test::EngineProcess engine;
        EXPECT_EQ(engine.ask("setoption name SyzygyPath value " + dir.str()),
                  (std::vector<std::string>{"info string " + c.line,
                                            "info string Found " + std::to_string(c.found) + " tablebases"}));
        engine.send("position fen 8/8/8/8/8/2k5/8/R3K3 w - - 0 1");
        const auto lines = engine.ask("d");
        ASSERT_GE(lines.size(), 2u);
        if (c.found == 0)
            EXPECT_EQ(lines.back(), "Checkers: ");  // no tables: no tablebase lines
        else {
            EXPECT_EQ(lines[lines.size() - 2], "Tablebases WDL:  Win (Success)");
            EXPECT_TRUE(lines.back().starts_with("Tablebases DTZ: ") && lines.back().ends_with(" (Failed)"))
                << lines.back();
        }
        engine.send("go depth 4");
        EXPECT_TRUE(engine.wait_for_prefix("bestmove"));
        EXPECT_EQ(engine.ask("isready"), std::vector<std::string>{"readyok"});
        EXPECT_EQ(engine.error_text(), "");
    }

    // A file damaged after the path was set is found out at its first probe:
    // reported, then treated as missing; the engine plays on.
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    dir.write("KRvK.rtbw", wdl);
    Varnok::Test::EngineProcess engine;
    EXPECT_EQ(engine.ask("setoption name SyzygyPath value " + dir.str()),
              std::vector<std::string>{"info string Found 1 tablebases"});
    dir.write("KRvK.rtbw", one_more);
    engine.send("position fen 8/8/8/8/8/2k5/8/R3K3 w - - 0 1");
    const auto lines = engine.ask("d");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info string Corrupt tablebase file " + path + "KRvK.rtbw"), 1);
    EXPECT_EQ(lines[lines.size() - 2], "Tablebases WDL: Draw (Failed)");
    engine.send("go depth 4");
    EXPECT_TRUE(engine.wait_for_prefix("bestmove"));
    EXPECT_EQ(engine.ask("isready"), std::vector<std::string>{"readyok"});
}

// Damaged contents behind a valid size and magic: the table is rejected with a
// message, the probe fails, and nothing is read outside the mapping.
TEST(TablebaseDamage, DamagedContentsAreRejectedOrReadSafely) {
    REQUIRE_TABLES();
    TableDir dir("contents");
    const std::vector<char> original = dir.copy(tables_dir, "KQvKR.rtbw");
    const char* const fen = "8/8/8/3k4/8/8/8/1Q2K2r w - - 0 1";
    struct Damage {
        std::size_t offset;
        char value;
    };
    const Damage rejected[] = {
        {6, char(0x77)},   // piece slots that are not the table's material
        {5, char(0xFF)},   // group orders beyond the groups
        {17, char(0x7F)},  // a block count far beyond the file
        {11, char(0x40)},  // a block size of 2^64
        {19, char(0x00)},  // a shortest code of no bits
    };
    for (const Damage& d : rejected) {
        SCOPED_TRACE(d.offset);
        std::vector<char> bytes = original;
        bytes[d.offset] = d.value;
        dir.write("KQvKR.rtbw", bytes);
        init_tablebases(dir.str());
        Board b(fen);
        ProbeOutcome o;
        ::testing::internal::CaptureStdout();
        probe_win_draw_loss(b.pos, o);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(o, ProbeFailed);
        EXPECT_NE(out.find("info string Corrupted table in file KQvKR.rtbw"), std::string::npos) << out;
    }

    // Random damage anywhere: every probe returns, failed or with some value.
    std::mt19937_64 rng(3);
    std::mt19937_64 positions(5);
    for (int round = 0; round < 150; ++round) {
        std::vector<char> bytes = original;
        for (int k = 0; k < 4; ++k)
            bytes[4 + rng() % (bytes.size() - 4)] = char(rng());
        dir.write("KQvKR.rtbw", bytes);
        init_tablebases(dir.str());
        ::testing::internal::CaptureStdout();
        for (int i = 0; i < 20; ++i) {
            Board b(Varnok::Test::random_table_fen("KQvKR", i & 1, i & 2, positions));
            ProbeOutcome o;
            const int wdl = probe_win_draw_loss(b.pos, o);
            EXPECT_TRUE(wdl >= TbLoss && wdl <= TbWin);
        }
        ::testing::internal::GetCapturedStdout();
    }
    init_tablebases(tables_dir);
}

}  // namespace
}  // namespace Varnok
