#include "tt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/exit_checks.h"

namespace Varnok {
namespace {

// Keys that land in the same cluster of a 1 MiB table: same high bits, different low 16 bits.
constexpr Key KeyA = 0x1234'5678'9ABC'0001;
constexpr Key KeyB = 0x1234'5678'9ABC'0002;
constexpr Key KeyC = 0x1234'5678'9ABC'0003;
constexpr Key KeyD = 0x1234'5678'9ABC'0004;

class HashTable : public testing::Test {
protected:
    void SetUp() override { transposition_table.set_size_mb(1); }
    void TearDown() override { transposition_table.set_size_mb(1); }

    static HashEntry* probe(Key key, bool& found) { return transposition_table.lookup(key, found); }
};

TEST_F(HashTable, SizeAndClusterIndexing) {
    const TranspositionTable& tt = transposition_table;
    EXPECT_EQ(tt.size_in_clusters(), 32768u);
    EXPECT_EQ(tt.cluster_of(0), tt.cluster_of(0xFFFF));           // the low bits do not move the cluster
    EXPECT_EQ(tt.cluster_of(~Key(0)) - tt.cluster_of(0), 32767);  // the whole key range maps onto the table
    EXPECT_EQ(tt.cluster_of(Key(1) << 63) - tt.cluster_of(0), 16384);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tt.cluster_of(0)) % (2 * 1024 * 1024), 0u);
}

TEST_F(HashTable, FreshTableThenStoreAndFind) {
    bool found = true;
    HashEntry* e = probe(KeyA, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(e, &transposition_table.cluster_of(KeyA)->entry[0]);

    e->store(KeyA, -123, true, LowerBound, 0, encode_move(E2, E4), 45);
    HashEntry* again = probe(KeyA, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->depth(), 0);
    EXPECT_EQ(again->value(), -123);
    EXPECT_EQ(again->eval(), 45);
    EXPECT_EQ(again->move(), encode_move(E2, E4));
    EXPECT_EQ(again->bound(), LowerBound);
    EXPECT_TRUE(again->is_pv());

    // The lowest storable depth still marks the slot as used.
    HashEntry* other = probe(KeyB, found);
    EXPECT_FALSE(found);
    other->store(KeyB, 0, false, UpperBound, DepthStoreOffset + 1, NoMove, 0);
    EXPECT_TRUE(probe(KeyB, found) && found);
    EXPECT_EQ(transposition_table.lookup(KeyB, found)->depth(), NoDepth);
}

struct StoreCase {
    const char* what;
    BoundType bound;
    Depth depth;
    Move move;
    bool overwrites;
    Move expected_move;
};

TEST_F(HashTable, StoreKeepsDeeperResultsOfTheSamePosition) {
    const Move old_move = encode_move(G1, F3), new_move = encode_move(B1, C3);
    constexpr Depth OldDepth = 10;
    const StoreCase cases[] = {
        {"4 plies shallower, non-exact: kept", LowerBound, OldDepth - 4, NoMove, false, old_move},
        {"3 plies shallower, non-exact: written", UpperBound, OldDepth - 3, NoMove, true, old_move},
        {"much shallower but exact: written", ExactBound, 0, NoMove, true, old_move},
        {"kept entry still takes a new move", LowerBound, OldDepth - 6, new_move, false, new_move},
        {"written entry with a move", LowerBound, OldDepth, new_move, true, new_move},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        transposition_table.clear(1);
        bool found;
        probe(KeyA, found)->store(KeyA, 100, false, LowerBound, OldDepth, old_move, 7);
        HashEntry* e = probe(KeyA, found);
        ASSERT_TRUE(found);
        e->store(KeyA, 200, false, c.bound, c.depth, c.move, 8);
        EXPECT_EQ(e->value(), c.overwrites ? 200 : 100);
        EXPECT_EQ(e->depth(), c.overwrites ? c.depth : OldDepth);
        EXPECT_EQ(e->move(), c.expected_move);
    }
}

TEST_F(HashTable, StoreOfAnotherPositionAlwaysOverwritesMoveAndData) {
    bool found;
    HashEntry* e = probe(KeyA, found);
    e->store(KeyA, 100, true, ExactBound, 20, encode_move(G1, F3), 7);
    e->store(KeyB, -5, false, UpperBound, 1, NoMove, 3);
    EXPECT_EQ(e->move(), NoMove);
    EXPECT_EQ(e->depth(), 1);
    EXPECT_FALSE(e->is_pv());
    EXPECT_TRUE(probe(KeyB, found) == e && found);
    probe(KeyA, found);
    EXPECT_FALSE(found);
}

TEST_F(HashTable, ReplacementPrefersShallowThenOldEntries) {
    bool found;
    // Fill the three slots of one cluster: depths 10, 2, 6.
    probe(KeyA, found)->store(KeyA, 0, false, LowerBound, 10, NoMove, 0);
    probe(KeyB, found)->store(KeyB, 0, false, LowerBound, 2, NoMove, 0);
    probe(KeyC, found)->store(KeyC, 0, false, LowerBound, 6, NoMove, 0);
    HashCluster* c = transposition_table.cluster_of(KeyA);

    HashEntry* victim = probe(KeyD, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(victim, &c->entry[1]);  // the shallowest

    // One search later, probing B refreshes its age; A and C are now one search
    // old (age distance 8), so C (6 - 8) loses to B (2 - 0) and to A (10 - 8).
    transposition_table.advance_age();
    probe(KeyB, found);
    EXPECT_EQ(probe(KeyD, found), &c->entry[2]);

    // Ties keep the earlier slot.
    transposition_table.clear(1);
    probe(KeyA, found)->store(KeyA, 0, false, LowerBound, 3, NoMove, 0);
    probe(KeyB, found)->store(KeyB, 0, false, LowerBound, 3, NoMove, 0);
    probe(KeyC, found)->store(KeyC, 0, false, LowerBound, 3, NoMove, 0);
    EXPECT_EQ(probe(KeyD, found), &c->entry[0]);
}

TEST_F(HashTable, AgeWrapsAfterThirtyTwoSearches) {
    bool found;
    probe(KeyB, found)->store(KeyB, 0, false, LowerBound, 5, NoMove, 0);
    probe(KeyA, found)->store(KeyA, 0, false, LowerBound, 10, NoMove, 0);
    probe(KeyC, found)->store(KeyC, 0, false, LowerBound, 7, NoMove, 0);
    HashCluster* c = transposition_table.cluster_of(KeyA);
    const std::uint8_t start = transposition_table.age();

    // 31 searches later A (slot 1) is 248 "older": it is the victim despite its depth.
    for (int i = 0; i < 31; ++i)
        transposition_table.advance_age();
    probe(KeyB, found);
    probe(KeyC, found);
    EXPECT_EQ(probe(KeyD, found), &c->entry[1]);

    // One more and the counter is back where A was written: A counts as fresh,
    // while B and C, refreshed one search ago, are the old ones now.
    transposition_table.advance_age();
    EXPECT_EQ(transposition_table.age(), start);
    EXPECT_EQ(probe(KeyD, found), &c->entry[0]);
}

TEST_F(HashTable, FillPermilleCountsCurrentAgeInTheSample) {
    EXPECT_EQ(transposition_table.fill_permille(), 0);
    HashCluster* first = transposition_table.cluster_of(0);
    // Every slot of the first 500 clusters: half of the sampled entries.
    for (int i = 0; i < 500; ++i)
        for (HashEntry& e : first[i].entry)
            e.store(Key(i), 0, false, LowerBound, 1, NoMove, 0);
    EXPECT_EQ(transposition_table.fill_permille(), 500);

    // Entries outside the sample do not count.
    for (HashEntry& e : first[5000].entry)
        e.store(1, 0, false, LowerBound, 1, NoMove, 0);
    EXPECT_EQ(transposition_table.fill_permille(), 500);

    // After a new search starts, none of them is of the current age.
    transposition_table.advance_age();
    EXPECT_EQ(transposition_table.fill_permille(), 0);
}

TEST(HashTableClear, RangesCoverTheTableAndTheLastThreadTakesTheRest) {
    using R = TranspositionTable::ClearRange;
    const R a = TranspositionTable::clear_range(32768, 0, 3);
    const R b = TranspositionTable::clear_range(32768, 1, 3);
    const R c = TranspositionTable::clear_range(32768, 2, 3);
    EXPECT_EQ(a.start, 0u);
    EXPECT_EQ(a.length, 10922u);
    EXPECT_EQ(b.start, 10922u);
    EXPECT_EQ(b.length, 10922u);
    EXPECT_EQ(c.start, 21844u);
    EXPECT_EQ(c.length, 10924u);

    const R only = TranspositionTable::clear_range(32768, 0, 1);
    EXPECT_EQ(only.start, 0u);
    EXPECT_EQ(only.length, 32768u);
}

TEST_F(HashTable, ParallelClearZeroesEverythingButKeepsTheAge) {
    HashCluster* first = transposition_table.cluster_of(0);
    const std::uint64_t n = transposition_table.size_in_clusters();
    for (std::uint64_t i : {std::uint64_t(0), n / 3, n - 1})
        first[i].entry[2].store(Key(i), 1, true, ExactBound, 3, encode_move(A2, A3), 1);
    transposition_table.advance_age();
    const std::uint8_t age = transposition_table.age();

    transposition_table.clear(7);
    EXPECT_EQ(transposition_table.age(), age);
    for (std::uint64_t i : {std::uint64_t(0), n / 3, n - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first[i].entry[2].depth(), DepthStoreOffset);
        EXPECT_EQ(first[i].entry[2].move(), NoMove);
    }
}

TEST(HashTableDeathTest, AllocationFailureExitsWithMessage) {
    // Under "always overcommit" the huge request could succeed and then be touched.
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    if (overcommit >> mode && mode == 1)
        GTEST_SKIP() << "memory overcommit is unlimited here";
    // At start-up there is no table to keep: the engine must end, with its
    // threads alive and without running static destructors.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Varnok::Test::start_idle_thread();
            Varnok::Test::arm_destructor_sentinel();
            transposition_table.set_size_mb(33554432);
        },
        testing::ExitedWithCode(1), "Failed to allocate 33554432MB for transposition table\\.");
}

}  // namespace
}  // namespace Varnok
