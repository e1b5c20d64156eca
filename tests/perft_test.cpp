/*
 * Counts the leaves of the legal move tree to a given depth and compares them with listed counts,
 * which tests move generation, make_move and unmake_move together. For each usable position
 * read_suite picks one depth, perft walks the tree, and the parameterised test runs one slice of
 * the cases. The last test goes through the command loop and compares printed text; it changes the
 * global thread group and an option, and sets them back before it ends.
 */
#include "movegen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "position.h"
#include "thread.h"
#include "uci.h"
#include "support/test_data.h"

using namespace Varnok;

namespace {

// The deepest listed count per position that the default test run affords;
// bench/perft.sh runs every listed depth.
constexpr std::uint64_t MaxTestNodes = 2'000'000;

struct PerftCase {
    std::string fen;
    int depth;
    std::uint64_t nodes;
};

// Reads "<fen> ;D1 20 ;D2 400 ..." lines, keeping for each position the
// deepest depth whose count is at most MaxTestNodes.
std::vector<PerftCase> read_suite(const std::string& name) {
    std::ifstream file(test_data_path("perft/" + name));
    std::vector<PerftCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string::npos)
            continue;
        PerftCase c{line.substr(0, semicolon), 0, 0};
        // The stream starts at the semicolon, so the first field is empty and fails the scan. With
        // ";D4 197281 ;D5 4865609" depth 4 is kept, because the second count is above the limit.
        std::istringstream fields(line.substr(semicolon));
        std::string field;
        while (std::getline(fields, field, ';')) {
            int depth;
            unsigned long long nodes;
            if (std::sscanf(field.c_str(), " D%d %llu", &depth, &nodes) == 2 && nodes <= MaxTestNodes
                && depth > c.depth) {
                c.depth = depth;
                c.nodes = nodes;
            }
        }
        // Depth 0 means that no listed count was small enough, and perft cannot run at that depth.
        if (c.depth)
            cases.push_back(c);
    }
    return cases;
}

std::uint64_t perft(Position& pos, int depth) {
    // The last ply is counted by the length of the move list, without making the moves. Depth must
    // be at least 1; starting from 0, the recursion would never meet this stop.
    if (depth == 1)
        return LegalMoves(pos).size();
    std::uint64_t total = 0;
    // One record serves all moves of this node, since unmake_move ends its use before the next
    // make_move. Deeper calls have their own.
    PlyState rec;
    for (const ScoredMove& sm : LegalMoves(pos)) {
        pos.make_move(sm.move, rec);
        total += perft(pos, depth - 1);
        pos.unmake_move(sm.move);
    }
    return total;
}

// One test per file and slice of it, so that the suites run in parallel.
struct SuiteSlice {
    const char* file;
    bool chess960;
    int slice, slices;
};

void PrintTo(const SuiteSlice& s, std::ostream* os) { *os << s.file << " slice " << s.slice + 1 << "/" << s.slices; }

class PerftSuite : public ::testing::TestWithParam<SuiteSlice> {};

// Test names may hold only letters, digits and underscores, so the file extension is cut off: the
// first of two slices of suite.epd becomes suite_1_of_2.
std::string slice_name(const ::testing::TestParamInfo<SuiteSlice>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    return name + "_" + std::to_string(info.param.slice + 1) + "_of_" + std::to_string(info.param.slices);
}

TEST_P(PerftSuite, MatchesPublishedCounts) {
    const SuiteSlice& s = GetParam();
    const std::vector<PerftCase> cases = read_suite(s.file);
    ASSERT_FALSE(cases.empty()) << "perft suite " << test_data_path(std::string("perft/") + s.file) << " not found";
    // With four slices, slice 1 takes cases 1, 5, 9 and so on, so the slices share no case and
    // together cover the file.
    for (std::size_t i = s.slice; i < cases.size(); i += s.slices) {
        const PerftCase& c = cases[i];
        Position pos;
        PlyState rec, prior;
        pos.set_from_fen(c.fen, s.chess960, &rec, nullptr, &prior);
        EXPECT_EQ(perft(pos, c.depth), c.nodes) << c.fen << " depth " << c.depth;
        // After the walk every move must have been undone, so the FEN has to match that of a
        // position newly set from the same text.
        EXPECT_EQ(pos.to_fen(), Position().set_from_fen(c.fen, s.chess960, &rec, nullptr, &prior).to_fen());
    }
}

INSTANTIATE_TEST_SUITE_P(Standard, PerftSuite,
                         ::testing::Values(SuiteSlice{"standard6.epd", false, 0, 1},
                                           SuiteSlice{"suite.epd", false, 0, 2}, SuiteSlice{"suite.epd", false, 1, 2}),
                         slice_name);
INSTANTIATE_TEST_SUITE_P(Chess960, PerftSuite,
                         ::testing::Values(SuiteSlice{"chess960.epd", true, 0, 4},
                                           SuiteSlice{"chess960.epd", true, 1, 4},
                                           SuiteSlice{"chess960.epd", true, 2, 4},
                                           SuiteSlice{"chess960.epd", true, 3, 4}),
                         slice_name);

// The root breakdown of "go perft": one line per move in list order, an empty
// line, the total, and another empty line.
TEST(Perft, CommandOutput) {
    // "go perft" counts on the main thread, as a search would run.
    thread_group.set_count(1);
    CommandLoop loop;
    loop.execute("position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1f1 e8d8");
    ::testing::internal::CaptureStdout();
    loop.execute("go perft 2");
    // The count runs on another thread, so the captured output is complete only after this wait.
    thread_group.wait_for_search_to_end();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "h1g1: 5\nh1h2: 5\nh1h3: 5\nh1h4: 5\nh1h5: 5\nh1h6: 5\nh1h7: 2\nh1h8: 3\n"
                   "f1e1: 5\nf1g1: 5\nf1e2: 5\nf1f2: 5\nf1g2: 5\n\nNodes searched: 60\n\n");

    ::testing::internal::CaptureStdout();
    loop.execute("position fen rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1");
    loop.execute("setoption name UCI_Chess960 value true");
    loop.execute("position fen rk5r/8/8/8/8/8/8/RK5R w HAha - 0 1");
    loop.execute("go perft 1");
    thread_group.wait_for_search_to_end();
    const std::string chess960 = ::testing::internal::GetCapturedStdout();
    loop.execute("setoption name UCI_Chess960 value false");
    thread_group.set_count(0);
    // The king moving onto its own rook can only be castling, so this line shows the Chess960 form
    // in the output.
    EXPECT_NE(chess960.find("b1a1: 1\n"), std::string::npos) << chess960;
    EXPECT_NE(chess960.find("\nNodes searched: "), std::string::npos);
}

}  // namespace
