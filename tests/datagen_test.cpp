/*
 * Checks self-play data generation from its parts up to the built tool. The first tests call the
 * rate estimate, the adjudication rules and the opening loader directly; the next play real games
 * through the global thread group, which their fixture must start and stop. The merge tests write
 * small shards whose scores reveal where a record came from. The last group runs the datagen
 * binary as a child process and judges it by its exit status, its shard files and its printed
 * statistics.
 */
#include "selfplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "merge.h"
#include "position.h"
#include "progress.h"
#include "thread.h"
#include "support/board.h"
#include "support/training_printers.h"
#include "training_data.h"

using namespace Varnok;
using namespace Varnok::DataGen;
using Training::PackedPosition;

namespace {

const std::string TestData = std::string(VARNOK_TEST_DATA_DIR) + "/";

using Test::Board;

// The process id keeps test processes that run at the same time from sharing files; within one
// process the caller's name must be unique.
std::string temp_path(const std::string& name) {
    return testing::TempDir() + "varnok_datagen_" + std::to_string(::getpid()) + "_" + name;
}

// ---------------------------------------------------------------- progress

// Samples every 30 s of a count that grows at one rate, then at another; the
// recent rate covers the last 10 minutes only.
TEST(DataGenProgress, RecentRateCoversOnlyTheLastWindow) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        int first_minutes;
        double first_rate;  // per second
        int then_minutes;
        double then_rate;
        std::optional<double> expected;  // after the last sample
    };
    // In the last case the 10 minute window holds 5 minutes at 100 and 5 at 20, so the expected
    // rate is (5 * 100 + 5 * 20) / 10 = 60. The first case ends after 9 minutes, before the window
    // is full, and expects no rate at all.
    const Case cases[] = {
        {"younger than the window", 9, 100, 0, 0, std::nullopt},
        {"steady", 25, 100, 0, 0, 100.0},
        {"slowed down 10 minutes ago", 20, 100, 10, 10, 10.0},
        {"stalled", 15, 100, 10, 0, 0.0},
        {"half the window slower", 20, 100, 5, 20, 60.0},
    };
    for (const Case& c : cases) {
        const RecentRate::Clock::time_point start{};
        // The count starts at 1000 rather than 0, so a rate that forgot to subtract the starting
        // count would come out too high.
        RecentRate rate(minutes(10), start, 1000);
        std::optional<double> last;
        double count = 1000;
        for (int half_minute = 1; half_minute <= 2 * (c.first_minutes + c.then_minutes); ++half_minute) {
            // Sample n closes the half minute before it, so the first rate applies up to and
            // including sample 2 * first_minutes.
            count += 30 * (half_minute <= 2 * c.first_minutes ? c.first_rate : c.then_rate);
            last = rate.add(start + seconds(30 * half_minute), std::uint64_t(count));
        }
        // Fatal on purpose: the comparison below dereferences last, which must hold a value by
        // then.
        ASSERT_EQ(last.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_DOUBLE_EQ(*last, *c.expected) << c.name;
        }
    }
}

// ---------------------------------------------------------------- adjudication

TEST(DataGenAdjudicator, DecidesOnlyAfterALongEnoughStreak) {
    SelfPlaySettings rules;
    rules.win_score = 1000;
    rules.win_plies = 3;
    rules.draw_score = 10;
    rules.draw_plies = 3;
    rules.draw_min_ply = 50;
    struct Step {
        Value score;
        int ply;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Needed beside the verdict because 0 stands both for a draw and for a game left
        // undecided.
        int decided_at;  // index of the deciding step, -1: never
        int verdict;
    };
    // Both score bounds are inclusive: 1000 opens a win streak and -10 still counts as quiet. In
    // "quiet but early" the plies before 50 do not count towards the streak, so three quiet plies
    // are complete at ply 52 (index 5), not at ply 50 when the minimum is first reached.
    const Case cases[] = {
        {"white streak", {{1000, 20}, {1200, 21}, {1500, 22}}, 2, 1},
        {"black streak", {{-1000, 20}, {-1200, 21}, {-1001, 22}}, 2, -1},
        {"streak broken", {{1000, 20}, {999, 21}, {1200, 22}, {1300, 23}}, -1, 0},
        {"sign flips", {{1500, 20}, {-1500, 21}, {1500, 22}}, -1, 0},
        {"late quiet stretch", {{5, 50}, {-10, 51}, {0, 52}}, 2, 0},
        {"quiet but early", {{0, 47}, {0, 48}, {0, 49}, {0, 50}, {0, 51}, {0, 52}}, 5, 0},
        {"quiet broken", {{0, 60}, {11, 61}, {0, 62}, {-3, 63}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A streak is carried from one observe call to the next, so each case needs an adjudicator
        // of its own.
        Adjudicator adjudicator(rules);
        int decided_at = -1, verdict = 0;
        for (std::size_t i = 0; i < c.steps.size() && decided_at < 0; ++i)
            if (const auto v = adjudicator.observe(c.steps[i].score, c.steps[i].ply)) {
                decided_at = int(i);
                verdict = *v;
            }
        EXPECT_EQ(decided_at, c.decided_at);
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST(DataGenAdjudicator, InsufficientMaterialOnlyWhenNoMateIsPossible) {
    struct Case {
        const char* fen;
        bool insufficient;
    };
    // The question is whether a mating position exists, not whether mate can be forced; two
    // knights against a bare king therefore count as enough material.
    const Case cases[] = {
        {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", true},
        {"8/8/4k3/8/8/3KN3/8/8 w - - 0 1", true},
        {"8/8/4k3/8/8/3KB3/8/8 b - - 0 1", true},
        {"8/8/3bk3/8/8/3KB3/8/8 w - - 0 1", true},    // bishops on dark squares only
        {"8/8/2b1k3/8/8/3KB3/8/8 w - - 0 1", false},  // opposite colours: mates exist
        {"8/8/4k3/8/8/3KNN2/8/8 w - - 0 1", false},
        {"8/8/4kn2/8/8/3KB3/8/8 w - - 0 1", false},
        {"8/8/4k3/8/8/3K4/7P/8 w - - 0 1", false},
        {"8/8/4k3/8/8/3K4/8/7r w - - 0 1", false},
        {"8/8/4k3/8/8/3K4/8/7q w - - 0 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Board b(c.fen);
        EXPECT_EQ(insufficient_material(b.pos), c.insufficient);
    }
}

// ---------------------------------------------------------------- openings

TEST(DataGenOpenings, PlayableLinesAreKeptAndOthersCounted) {
    // Starts at a value no count can have, so the check below also proves that load_openings wrote
    // to it.
    int skipped = -1;
    const auto openings = load_openings(TestData + "datagen_openings.epd", &skipped);
    const std::vector<std::string> expected = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN1 w KQkq - 0 1",
    };
    EXPECT_EQ(openings, expected);
    EXPECT_EQ(skipped, 1);

    // A file with only a comment and a blank line yields no opening and must throw, just as a file
    // that does not exist does.
    const std::string empty = temp_path("no_openings.epd");
    std::ofstream(empty) << "# nothing\n\n";
    EXPECT_THROW(load_openings(empty), std::runtime_error);
    EXPECT_THROW(load_openings(empty + ".missing"), std::runtime_error);
    std::filesystem::remove(empty);
}

// ---------------------------------------------------------------- games

class DataGenGame : public ::testing::Test {
protected:
    void SetUp() override {
        thread_group.set_count(1);
        testing::internal::CaptureStdout();  // the search's info lines
    }
    // The capture begun in SetUp has to be ended here, or the next test's capture would fail; the
    // captured text itself is dropped.
    void TearDown() override {
        testing::internal::GetCapturedStdout();
        thread_group.set_count(0);
    }
};

TEST_F(DataGenGame, RecordsAreQuietLabelledAndReproducible) {
    const auto openings = load_openings(TestData + "datagen_openings.epd");
    SelfPlaySettings rules;
    // A node limit, unlike a time limit, does not depend on the speed of the machine, which the
    // replay comparison below relies on.
    rules.nodes = 300;
    rules.min_record_ply = 6;
    for (std::uint64_t game_index : {0u, 1u, 2u}) {
        SCOPED_TRACE(game_index);
        const std::uint64_t seed = game_seed(5, 3, game_index);
        const GameRecord game = play_game(openings, rules, seed);
        EXPECT_FALSE(game.end_reason.empty());
        ASSERT_FALSE(game.positions.empty()) << game.end_reason;
        // Each ply gives at most one record, and filtered positions give none.
        EXPECT_GE(game.plies, int(game.positions.size()));
        int last_ply = -1;
        for (const PackedPosition& r : game.positions) {
            const std::string fen = Training::to_fen(r);
            SCOPED_TRACE(fen);
            Board b(fen);
            EXPECT_FALSE(b.pos.checkers());
            EXPECT_GE(int(r.ply), rules.min_record_ply);
            // Strictly rising plies show that records are in game order and that no ply is
            // recorded twice.
            EXPECT_GT(int(r.ply), last_ply);
            last_ply = r.ply;
            EXPECT_LT(std::abs(r.score), TbWinInMaxPly);
            // A record stores the result as seen by the side to move. If Black won and Black is to
            // move, r.result is 1 and is negated to -1, which equals white_result.
            const int white_view = b.pos.side_to_move() == White ? r.result : -r.result;
            EXPECT_EQ(white_view, game.white_result);
        }
        // A resumed shard depends on this: the same seed replays the same game.
        const GameRecord again = play_game(openings, rules, seed);
        EXPECT_EQ(again.positions, game.positions);
        EXPECT_EQ(again.end_reason, game.end_reason);
    }
    EXPECT_NE(game_seed(5, 3, 0), game_seed(5, 4, 0));
    EXPECT_NE(game_seed(5, 3, 0), game_seed(6, 3, 0));
    EXPECT_NE(game_seed(5, 3, 0), game_seed(5, 3, 1));
}

TEST_F(DataGenGame, UnbalancedStartsAreRedrawnThenGivenUp) {
    // Queen odds: every start is far beyond any imbalance allowed.
    const std::string path = temp_path("odds.epd");
    std::ofstream(path) << "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
    SelfPlaySettings rules;
    rules.nodes = 200;
    // With no random plies and a single opening, both attempts meet the same lopsided position, so
    // the outcome does not depend on the seed.
    rules.random_plies_min = rules.random_plies_max = 0;
    rules.start_attempts = 2;
    const GameRecord game = play_game(load_openings(path), rules, 1);
    EXPECT_EQ(game.end_reason, "no balanced start");
    EXPECT_TRUE(game.positions.empty());
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------- merge

class DataGenMerge : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& p : paths)
            std::filesystem::remove(p);
    }

    // Scores run from tag * 1000 upwards, so shards with different tags share no score as long as
    // they have at most 1000 records. The game count is written as given and need not fit the
    // number of records.
    std::string shard(const std::string& name, int records, int games, int tag) {
        paths.push_back(temp_path(name));
        std::vector<PackedPosition> all;
        Board b("8/8/4k3/8/8/3K4/8/8 w - - 0 1");
        for (int i = 0; i < records; ++i)
            all.push_back(Training::pack(b.pos, tag * 1000 + i, 0));
        Training::write_file(paths.back(), all, std::uint64_t(games));
        return paths.back();
    }
    // Only reserves the name and registers it for removal; the file is not created here.
    std::string output(const std::string& name) {
        paths.push_back(temp_path(name));
        return paths.back();
    }

    std::vector<std::string> paths;
};

TEST_F(DataGenMerge, KeepsEveryRecordInASeededOrder) {
    // Shard b has a game but no records: it must add nothing to the 300 + 0 + 200 = 500 records,
    // yet still count in the 7 + 1 + 4 = 12 games.
    const std::string a = shard("a", 300, 7, 1), b = shard("b", 0, 1, 2), c = shard("c", 200, 4, 3);
    const std::string out1 = output("m1"), out2 = output("m2"), out3 = output("m3");
    const MergeSummary summary = merge_files(out1, {a, b, c}, 9);
    EXPECT_EQ(summary.records, 500u);
    EXPECT_EQ(summary.games, 12u);
    merge_files(out2, {a, b, c}, 9);
    merge_files(out3, {a, b, c}, 10);

    const Training::DataReader merged(out1);
    EXPECT_EQ(merged.game_count(), 12u);
    const auto records = merged.read_all();
    // Multisets ignore the order but keep duplicates, so a record lost or written twice by the
    // merge would show.
    std::multiset<int> scores, expected;
    for (const PackedPosition& r : records)
        scores.insert(r.score);
    for (const std::string& input : {a, c})
        for (const PackedPosition& r : Training::DataReader(input).read_all())
            expected.insert(r.score);
    EXPECT_EQ(scores, expected);

    auto first_input = Training::DataReader(a).read_all();
    EXPECT_NE(std::vector(records.begin(), records.begin() + 300), first_input);  // shuffled
    EXPECT_EQ(Training::DataReader(out2).read_all(), records);                    // reproducible
    EXPECT_NE(Training::DataReader(out3).read_all(), records);                    // the seed matters
}

TEST_F(DataGenMerge, DamagedInputLeavesTheOutputUntouched) {
    const std::string good = shard("good", 10, 1, 1), bad = shard("bad", 10, 1, 2);
    // Cuts the file after 5 of its 10 records while the header stays as written. The good shard is
    // listed first, so the merge meets a valid input before the damaged one.
    std::filesystem::resize_file(bad, Training::HeaderSize + 5 * Training::RecordSize);
    const std::string out = output("kept");
    std::ofstream(out) << "previous";
    EXPECT_THROW(merge_files(out, {good, bad}, 1), Training::DataError);
    EXPECT_EQ(std::filesystem::file_size(out), 8u);
}

// ---------------------------------------------------------------- the tool

// Runs the datagen binary; returns its exit status.
int run_datagen(const std::string& arguments) {
    // The shell splits the arguments, so paths in them must not contain spaces.
    const std::string command = std::string(VARNOK_DATAGEN_PATH) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // A run that did not exit normally, such as one ended by a signal, gives -1, which no real
    // exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DataGenTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test and emptied first, because shards left by an
        // earlier run would be resumed instead of started afresh.
        dir = temp_path(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Two workers starting at shard 6 write shards 6 and 7, the numbers the tests read back.
    // Callers append further options to the result.
    std::string args(const std::string& out, int positions) const {
        return "--openings " + TestData + "datagen_openings.epd --out " + out
               + " --nodes 200 --workers 2"
                 " --seed 4 --shard 6 --min-ply 4 --positions "
               + std::to_string(positions);
    }
    std::vector<PackedPosition> shard(const std::string& out, int n) const {
        return Training::DataReader(out + "/seed4-shard" + std::to_string(n) + ".vtd").read_all();
    }

    std::string dir;
};

TEST_F(DataGenTool, AResumedRunEqualsAnUninterruptedOne) {
    const std::string split = dir + "/split", whole = dir + "/whole";
    ASSERT_EQ(run_datagen(args(split, 100)), 0);
    const auto first_part = shard(split, 6);
    // Half of the 100 positions asked for, as two workers share them; the later target of 400
    // likewise means at least 200 in each shard.
    ASSERT_GE(first_part.size(), 50u);
    ASSERT_EQ(run_datagen(args(split, 400)), 0);
    ASSERT_EQ(run_datagen(args(whole, 400)), 0);
    for (int n : {6, 7}) {
        SCOPED_TRACE(n);
        const auto resumed = shard(split, n), straight = shard(whole, n);
        EXPECT_GE(resumed.size(), 200u);
        EXPECT_EQ(resumed, straight);
    }
    const auto resumed = shard(split, 6);
    // Resuming must extend the shard: the records of the first run stay in place as its beginning.
    EXPECT_EQ(std::vector(resumed.begin(), resumed.begin() + std::ptrdiff_t(first_part.size())), first_part);
    EXPECT_NE(shard(whole, 6), shard(whole, 7));
}

TEST_F(DataGenTool, BadArgumentsAndForeignFilesFailWithoutWriting) {
    EXPECT_NE(run_datagen("--out " + dir + " --positions 10"), 0);  // no openings
    EXPECT_NE(run_datagen(args(dir, 10) + " --nodes x"), 0);
    EXPECT_NE(run_datagen(args(dir, 10) + " --bogus"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/seed4-shard6.vtd"));

    std::filesystem::create_directories(dir);
    // Shard 7 belongs to the second worker, so the run must notice a foreign file beyond its first
    // shard. The 26 bytes checked below are the length of this text.
    std::ofstream(dir + "/seed4-shard7.vtd") << "not training data, keep me";
    EXPECT_NE(run_datagen(args(dir, 10)), 0);
    EXPECT_EQ(std::filesystem::file_size(dir + "/seed4-shard7.vtd"), 26u);
    EXPECT_NE(run_datagen("merge " + dir + "/m.vtd"), 0);  // no inputs
}

// Runs the datagen binary and returns what it wrote on standard output.
std::string datagen_output(const std::string& arguments) {
    const std::string command = std::string(VARNOK_DATAGEN_PATH) + " " + arguments + " 2>/dev/null";
    std::string text;
    // If the pipe cannot be opened the text stays empty, and the callers' searches in it fail.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

TEST_F(DataGenTool, StatsCountResultsAndSignAgreement) {
    std::filesystem::create_directories(dir);
    Board b("8/8/4k3/8/8/3K4/8/4R3 w - - 0 1");
    // Two wins, a draw and a loss out of four give 50/25/25 %. Without the mate score the mean is
    // (400 + 300 + 0) / 3 = 233. Of the two remaining decisive records, 400 agrees in sign with
    // its win and 300 contradicts its loss, hence 50 %; counting the mate score would make it two
    // out of three.
    const std::vector<PackedPosition> records = {
        Training::pack(b.pos, 400, 1), Training::pack(b.pos, 300, -1), Training::pack(b.pos, 0, 0),
        Training::pack(b.pos, MateValue - 5, 1),  // mate scores are left out of the score figures
    };
    Training::write_file(dir + "/s.vtd", records, 2);
    const std::string text = datagen_output("stats " + dir + "/s.vtd");
    EXPECT_NE(text.find("4 positions, 2 games (2.0 per game)"), std::string::npos) << text;
    EXPECT_NE(text.find("W/D/L 50.0%/25.0%/25.0%"), std::string::npos) << text;
    EXPECT_NE(text.find("mean |score| 233"), std::string::npos) << text;
    EXPECT_NE(text.find("decisive result 50.0%"), std::string::npos) << text;
    EXPECT_NE(run_datagen("stats " + dir + "/missing.vtd"), 0);
}

}  // namespace
