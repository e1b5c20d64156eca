// The "position" command: set-up, moves, and the answers to refused input.
#include "uci.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "position.h"

using namespace Varnok;

namespace {

// The FEN line of "d" after running the commands.
std::string shown_fen(CommandLoop& loop, const std::vector<std::string>& commands) {
    for (const std::string& c : commands)
        loop.execute(c);
    ::testing::internal::CaptureStdout();
    loop.execute("d");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::size_t at = out.find("Fen: ");
    return at == std::string::npos ? out : out.substr(at + 5, out.find('\n', at) - at - 5);
}

TEST(PositionCommand, SetsUpAndPlaysMoves) {
    struct Case {
        std::vector<std::string> commands;
        const char* fen;
    };
    const Case cases[] = {
        {{"position startpos moves e2e4 e7e5"}, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {{"position startpos e2e4 e7e5"}, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {{"position fen 8/8/8/8/8/8/8/K6k w - - 0 1 moves a1b1 zzzz a8a7"}, "8/8/8/8/8/8/8/1K5k b - - 1 1"},
        {{"position fen 8/4P3/8/8/8/8/8/K6k w - - 0 1 moves e7e8Q"}, "4Q3/8/8/8/8/8/8/K6k b - - 0 1"},
        {{"position startpos moves e2e4", "position nonsense"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {{"position startpos moves e2e4", "flip"}, "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {{"position startpos moves e2e4", "flip", "flip"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    };
    for (const Case& c : cases) {
        CommandLoop loop;
        EXPECT_EQ(shown_fen(loop, c.commands), c.fen) << c.commands.front();
    }
}

// A FEN the engine cannot play from is refused with one line and leaves the
// position and its history as they were.
TEST(PositionCommand, RefusesInvalidFen) {
    CommandLoop loop;
    loop.execute("position startpos moves g1f3 g8f6 f3g1");
    const char* bad[] = {"position fen 8/8/8/8/8/8/8/K7 w - - 0 1 moves a1a2",
                         "position fen 4k3/8/8/8/8/8/4R3/4K3 w - - 0 1",
                         "position fen 4k3/8/8/8/8/8/8/4K2P w - - 0 1",
                         "position fen",
                         "position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 99999",
                         "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                         "position fen 4k3/8/8/8/8/8/8/4K3 - - - 0 1",
                         "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPP"};
    for (const char* command : bad) {
        ::testing::internal::CaptureStdout();
        loop.execute(command);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("info string Invalid FEN: ", 0), 0u) << command;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    // The history survived: one more knight move repeats the start position.
    EXPECT_EQ(shown_fen(loop, {}), "rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 3 2");
}

// The first word that is no legal move is answered with one line; the moves
// before it are played, the rest is ignored.
TEST(PositionCommand, AnswersTheFirstIllegalMove) {
    struct Case {
        const char* command;
        const char* answer;  // empty: no line
        const char* fen;
    };
    const Case cases[] = {
        {"position startpos moves e2e4 e7e5", "", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {"position startpos moves e2e4 e2e4 e7e5", "info string Illegal move: e2e4\n",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        {"position startpos moves zzzz e2e4", "info string Illegal move: zzzz\n",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e3", "info string Illegal move: e1e3\n",
         "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CommandLoop loop;
        ::testing::internal::CaptureStdout();
        loop.execute(c.command);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.answer);
        EXPECT_EQ(shown_fen(loop, {}), c.fen);
    }
}

// The synthetic record behind an accepted en-passant square belongs to the
// command's record list, so a copy of the position stays valid after the
// loop's own position object is reused.
TEST(PositionCommand, EnPassantSetUpRecordTravelsWithTheList) {
    PlyStateListHandle states = std::make_unique<PlyStateList>();
    states->emplace_back();
    Position pos;
    pos.set_from_fen("4k3/8/8/K2pP2r/8/8/8/8 w - d6 0 1", false, &states->back(), nullptr, &states->setup_prior);
    ASSERT_EQ(pos.state()->prior, &states->setup_prior);
    const Position copy = pos;
    pos.set_from_fen(std::string(StartFen), false, &states->emplace_back(), nullptr);
    EXPECT_FALSE(copy.is_legal(encode_move<EnPassantMove>(E5, D6)));
}

}  // namespace
