#include "syzygy/tbprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitboard.h"
#include "movegen.h"
#include "position.h"
#include "syzygy/tbtables.h"
#include "support/tb_positions.h"

namespace Varnok {
namespace {

using namespace Tablebases;

struct Board {
    explicit Board(const std::string& fen) { pos.set_from_fen(fen, false, &state, nullptr, &prior); }
    Board(const Board&) = delete;

    PlyState state{}, prior{};
    Position pos;
};

// Loads the shared tables once per test that needs them; skips without them.
#define REQUIRE_TABLES()                                                                        \
    const std::string tables_dir = Varnok::Test::syzygy_dir();                                          \
    if (tables_dir.empty())                                                                     \
        GTEST_SKIP() << "no Syzygy tables: set VARNOK_SYZYGY_PATH or provide ../shared/syzygy"; \
    if (search_paths != tables_dir)                                                             \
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
    int samples = 6;
    if (const char* env = std::getenv("VARNOK_TB_SAMPLES"))
        samples = std::max(1, std::atoi(env));
    std::mt19937_64 rng(20261220);
    int faults = 0;
    for (const std::string& code : Varnok::Test::table_codes(tables_dir)) {
        const int pieces = int(code.size()) - 1;
        const int n = pieces <= 4 ? samples : std::max(1, samples / 3);
        for (int i = 0; i < n; ++i)
            for (bool swap : {false, true})
                for (bool black : {false, true}) {
                    const std::string fen = Varnok::Test::random_table_fen(code, swap, black, rng);
                    if (fen.empty())
                        continue;
                    const std::string fault = Varnok::Test::check_against_children(fen);
                    if (fault.rfind("skip", 0) == 0)
                        continue;  // a promotion or capture leads into a table that is not there
                    if (!fault.empty() && ++faults <= 20)
                        ADD_FAILURE() << code << " " << fen << ": " << fault;
                }
    }
    EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace Varnok
