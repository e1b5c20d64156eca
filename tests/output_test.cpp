/*
 * Pins down the exact text of scores, moves, win/draw/loss figures and info lines. The InfoBlock
 * tests share a fixture with one search context and three principal variations, and change the
 * context fields they need before formatting. The last two tests go beyond the formatting
 * functions: one sends commands to an engine process and reads its output, the other ends a child
 * process from a second thread.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/engine_process.h"

namespace Varnok {
namespace {

TEST(FormatScore, CentipawnsAndMateDistances) {
    struct Case {
        Value v;
        const char* text;
    };
    // A pawn is 208 units and the fraction is dropped toward zero: -209 * 100 / 208 = -100.48
    // gives -100. From 31754 on, the score is a distance in plies below 32000, turned into moves
    // by rounding up: 32000 - 31997 = 3 plies gives mate 2, and 246 plies give mate 123.
    const Case cases[] = {
        {0, "cp 0"},           {208, "cp 100"},     {-1, "cp 0"},          {-209, "cp -100"}, {31753, "cp 15265"},
        {-31753, "cp -15265"}, {31754, "mate 123"}, {-31754, "mate -123"}, {31999, "mate 1"}, {31998, "mate 1"},
        {31997, "mate 2"},     {-31998, "mate -1"}, {-32000, "mate 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(format_score(c.v), c.text);
    }
}

TEST(FormatMove, SpecialMovesAndCastlingConventions) {
    struct Case {
        Move m;
        bool chess960;
        const char* text;
    };
    // A castling move is encoded as the king moving onto its own rook. Standard notation prints
    // the king's target on the c- or g-file instead, while the Chess960 form keeps the rook's
    // square, so E1 to H1 reads e1g1 or e1h1.
    const Case cases[] = {
        {NoMove, false, "(none)"},
        {NullMove, false, "0000"},
        {encode_move(E2, E4), false, "e2e4"},
        {encode_move<CastlingMove>(E1, H1), false, "e1g1"},
        {encode_move<CastlingMove>(E1, A1), false, "e1c1"},
        {encode_move<CastlingMove>(E8, H8), false, "e8g8"},
        {encode_move<CastlingMove>(E1, H1), true, "e1h1"},
        {encode_move<CastlingMove>(B1, A1), false, "b1c1"},  // Chess960 king on b1 castling long in standard notation
        {encode_move<CastlingMove>(F8, G8), true, "f8g8"},
        {encode_move<PromotionMove>(E7, E8, Knight), false, "e7e8n"},
        {encode_move<PromotionMove>(B2, A1, Queen), false, "b2a1q"},
        {encode_move<PromotionMove>(G7, H8, Rook), true, "g7h8r"},
        {encode_move<EnPassantMove>(E5, D6), false, "e5d6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_move(c.m, c.chess960), c.text);
    }
}

TEST(WinRate, LogisticModelByScoreAndPly) {
    struct Case {
        Value v;
        int ply;
        int per_mille;
    };
    const Case cases[] = {
        {0, 0, 106},     {208, 0, 321},    {-208, 0, 29},
        {400, 60, 871},  {400, 240, 295},  {400, 300, 295},   // the ply stops mattering at 240
        {2080, 0, 1000}, {32000, 0, 1000}, {-32000, 100, 0},  // the score is clamped to 10 pawns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " at ply " << c.ply);
        EXPECT_EQ(win_rate_per_mille(c.v, c.ply), c.per_mille);
    }
    // The loss figure is the win rate of the negated score and the draw takes the rest, so the
    // three add up to 1000: for 208 that is 321, 1000 - 321 - 29 = 650, and 29.
    EXPECT_EQ(format_wdl(0, 0), " wdl 106 788 106");
    EXPECT_EQ(format_wdl(208, 0), " wdl 321 650 29");
    EXPECT_EQ(format_wdl(-208, 0), " wdl 29 650 321");
}

class InfoBlock : public testing::Test {
protected:
    InfoContext ctx;
    std::vector<Move> pv1{encode_move(E2, E4), encode_move(E7, E5)};
    std::vector<Move> pv2{encode_move(D2, D4)};
    std::vector<Move> pv3{encode_move<CastlingMove>(E1, H1)};

    // The window from -100 to 100 leaves small scores without a bound. After 500 ms the speed is
    // 12345 * 1000 / 500 = 24690, and hashfull is set but must not be printed this early.
    void SetUp() override {
        ctx.depth = 5;
        ctx.alpha = -100;
        ctx.beta = 100;
        ctx.elapsed = 500;
        ctx.nodes = 12345;
        ctx.tb_hits = 3;
        ctx.hashfull = 77;
    }

    InfoLine line(Value score, Value prior, const std::vector<Move>& pv) const { return {score, prior, 9, 0, pv}; }
};

TEST_F(InfoBlock, OneExactLine) {
    const InfoLine lines[] = {line(52, 40, pv1)};
    EXPECT_EQ(format_info_block(ctx, lines),
              "info depth 5 seldepth 9 multipv 1 score cp 25 nodes 12345 nps 24690 tbhits 3 time 500 pv e2e4 e7e5");
}

TEST_F(InfoBlock, LinesNotYetSearchedShowThePreviousIteration) {
    // A score of -InfiniteValue marks a line not yet searched. The second line falls back to its
    // prior score, 30 * 100 / 208 = 14, and to depth 5 - 1 = 4; the third has no prior either and
    // prints cp 0.
    const InfoLine lines[] = {line(52, 40, pv1), line(-InfiniteValue, 30, pv2),
                              line(-InfiniteValue, -InfiniteValue, pv3)};
    const std::string text = format_info_block(ctx, lines);
    EXPECT_EQ(text,
              "info depth 5 seldepth 9 multipv 1 score cp 25 nodes 12345 nps 24690 tbhits 3 time 500 pv e2e4 e7e5\n"
              "info depth 4 seldepth 9 multipv 2 score cp 14 nodes 12345 nps 24690 tbhits 3 time 500 pv d2d4\n"
              "info depth 4 seldepth 9 multipv 3 score cp 0 nodes 12345 nps 24690 tbhits 3 time 500 pv e1g1");

    // At depth 1 only the first line is written while the others are unsearched.
    ctx.depth = 1;
    const InfoLine first_unsearched[] = {line(-InfiniteValue, -InfiniteValue, pv1), line(-InfiniteValue, 30, pv2)};
    EXPECT_EQ(format_info_block(ctx, first_unsearched),
              "info depth 1 seldepth 9 multipv 1 score cp 0 nodes 12345 nps 24690 tbhits 3 time 500 pv e2e4 e7e5");
}

TEST_F(InfoBlock, OnlyTheLineBeingSearchedCarriesABound) {
    struct Case {
        Value score;
        std::size_t current;
        const char* first;
        const char* second;
    };
    // The edges of the window already count as outside: 100 equals beta and gets a bound, 99 does
    // not. In the last row the second line is the current one, so the first carries no bound even
    // at 150.
    const Case cases[] = {
        {100, 0, " lowerbound", ""},
        {150, 0, " lowerbound", ""},
        {-100, 0, " upperbound", ""},
        {99, 0, "", ""},
        {150, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.score << " line " << c.current);
        ctx.current_line = c.current;
        const InfoLine lines[] = {line(c.score, 0, pv1), line(20, 0, pv2)};
        const std::string text = format_info_block(ctx, lines);
        const std::string first = text.substr(0, text.find('\n'));
        const std::string second = text.substr(text.find('\n') + 1);
        EXPECT_NE(first.find(format_score(c.score) + c.first + " nodes"), std::string::npos) << first;
        EXPECT_NE(second.find("score cp 9 nodes"), std::string::npos) << second;
    }
}

TEST_F(InfoBlock, TablebaseRootReportsTheTableScoreWithoutBounds) {
    ctx.root_in_tb = true;
    // Both scores lie above this beta, yet nodes must follow the score directly. The win shows
    // 31000 * 100 / 208 = 14903 instead of its own 300, while 31990 is 10 plies from mate and
    // stays mate 5.
    ctx.beta = 10;
    InfoLine win = line(300, 0, pv1);
    win.table_score = 31000;
    InfoLine mate = line(31990, 0, pv2);  // a found mate is kept
    mate.table_score = 31000;
    const InfoLine lines[] = {win, mate};
    const std::string text = format_info_block(ctx, lines);
    EXPECT_NE(text.find("multipv 1 score cp 14903 nodes"), std::string::npos) << text;
    EXPECT_NE(text.find("multipv 2 score mate 5 nodes"), std::string::npos) << text;
}

TEST_F(InfoBlock, WdlAndHashfullFields) {
    const InfoLine lines[] = {line(0, 0, pv1)};
    ctx.show_wdl = true;
    // Hashfull appears only past 1000 ms: not at exactly 1000, but at 1001, where the speed
    // becomes 12345 * 1000 / 1001 = 12332.
    ctx.elapsed = 1000;
    EXPECT_EQ(format_info_block(ctx, lines),
              "info depth 5 seldepth 9 multipv 1 score cp 0 wdl 106 788 106 nodes 12345 nps 12345 tbhits 3 time 1000 "
              "pv e2e4 e7e5");
    ctx.show_wdl = false;
    ctx.elapsed = 1001;
    ctx.chess960 = true;
    const InfoLine castle[] = {line(0, 0, pv3)};
    EXPECT_EQ(format_info_block(ctx, castle),
              "info depth 5 seldepth 9 multipv 1 score cp 0 nodes 12345 nps 12332 hashfull 77 tbhits 3 time 1001 "
              "pv e1h1");
}

TEST(InfoOutput, ShowWdlOptionReachesTheSearchOutput) {
    Varnok::Test::EngineProcess engine;
    engine.send("setoption name UCI_ShowWDL value true");
    engine.send("position startpos moves e2e4");
    engine.send("go depth 4");
    ASSERT_TRUE(engine.wait_for_prefix("bestmove "));
    int checked = 0;
    for (const std::string& line : engine.lines()) {
        if (line.rfind("info depth ", 0) != 0 || line.find(" currmove ") != std::string::npos)
            continue;
        SCOPED_TRACE(line);
        std::istringstream words(line.substr(line.find(" score ")));
        std::string score, kind, wdl;
        int value = 0, w = -1, d = -1, l = -1;
        words >> score >> kind >> value >> wdl >> w >> d >> l;
        EXPECT_EQ(wdl, "wdl");
        EXPECT_EQ(w + d + l, 1000);
        EXPECT_TRUE(w >= 0 && d >= 0 && l >= 0);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The command loop waits in getline, holding the lock of stdin, while a search
// thread ends the process: the exit must not wait for that lock (nor for the
// next input line). The alarm turns a hang into a failure.
TEST(FatalExitDeathTest, DoesNotWaitForTheInputSide) {
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // matters because the child starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing is written to the pipe and its write end stays open, so getline gets neither a line
    // nor the end of input. The 200 ms let the reader block there before fatal_exit is called. A
    // failed setup leaves with status 2, distinct from the expected 1.
    EXPECT_EXIT(
        {
            alarm(5);
            int input[2];
            if (pipe(input) != 0 || dup2(input[0], STDIN_FILENO) < 0)
                std::_Exit(2);
            std::thread([] {
                std::string line;
                std::getline(std::cin, line);
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::thread([] { fatal_exit("fatal message"); }).join();
        },
        testing::ExitedWithCode(1), "fatal message");
}

}  // namespace
}  // namespace Varnok
