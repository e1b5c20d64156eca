// The PGN reader over awkward input, SAN in both directions, and the writer's
// output read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

#include "annotate.h"
#include "pgn.h"
#include "san.h"
#include "uci.h"

namespace Varnok::Analyse {
namespace {

// Runs games through the chain the tool uses: PgnReader splits text into PgnGame values, play_game
// turns their SAN into moves, annotate_game or write_pgn makes text again, and the reader takes
// that text back. The SAN tests check single moves against the coordinate reader parse_move_text,
// so a fault in format_san or parse_san cannot confirm itself. The annotation tests share one
// short game and a hand-made list of search results, so that losses and marks can be worked out on
// paper.
std::string data_path(const std::string& name) { return std::string(VARNOK_ANALYSE_DATA) + "/" + name; }

std::vector<PgnGame> read_all(std::istream& in) {
    PgnReader reader(in);
    std::vector<PgnGame> games;
    // A game with an error still makes next return true and carries the message in its error
    // field, so the loop goes on to the games after it. The same g is passed in again and again,
    // so next has to clear what the last game left: with 10 moves and then 3, leftovers would show
    // as 13.
    for (PgnGame g; reader.next(g);)
        games.push_back(g);
    return games;
}

struct ReadCase {
    std::size_t moves;
    std::string result;
    std::string error;  // the reader's, or play_game's when the moves do not play
    int first_line;
};

TEST(PgnReader, ReadsAwkwardGamesAndResumesAfterErrors) {
    std::ifstream in(data_path("awkward.pgn"));
    ASSERT_TRUE(in) << data_path("awkward.pgn");
    const std::vector<PgnGame> games = read_all(in);
    const ReadCase cases[] = {
        {10, "1-0", "", 2},
        {3, "", "", 13},  // no result: ended by the next game's tags
        {3, "*", "", 18},
        {4, "1/2-1/2", "line 28: illegal move 'Ke3'", 25},
        {2, "", "line 32: unexpected ')'", 30},
        {4, "0-1", "", 34},
        {1, "*", "line 39: variant 'Chess960' is not supported", 39},
        // A comment left open over the game's end: the next game is read.
        {1, "", "line 46: comment not closed before the tags at line 49", 44},
        {2, "*", "", 49},
        {1, "", "line 55: comment not closed", 53},
    };
    // Must stop the test on a mismatch, since the loop below indexes cases by the number of games
    // read.
    ASSERT_EQ(games.size(), std::size(cases));
    for (std::size_t i = 0; i < games.size(); ++i) {
        SCOPED_TRACE("game " + std::to_string(i + 1));
        const PgnGame& g = games[i];
        const ReadCase& c = cases[i];
        EXPECT_EQ(g.moves.size(), c.moves);
        EXPECT_EQ(g.result, c.result);
        EXPECT_EQ(g.first_line, c.first_line);
        // The reader's error comes first, and only a game that read well is played. Game 4 reads
        // well, with all 4 moves counted, and fails only here, because Ke3 is illegal on the
        // board.
        const std::string error = g.error.empty() ? play_game(g).error : g.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(PgnReader, KeepsTagsCommentsAndMoveTextOfTheMainLine) {
    std::ifstream in(data_path("awkward.pgn"));
    const std::vector<PgnGame> games = read_all(in);
    ASSERT_GE(games.size(), 3u);
    const PgnGame& g = games[0];
    EXPECT_EQ(g.tag("Event"), "Escapes \"quoted\" and \\ backslash");
    EXPECT_EQ(g.opening_comment, "Opening comment over two lines");
    // Moves are counted by single turns from 0, so index 3 is Black's second move and index 6
    // White's fourth.
    EXPECT_EQ(g.moves[3].san, "Nc6!?");
    EXPECT_EQ(g.moves[4].comment, "A comment with (parentheses) and a ; semicolon");
    EXPECT_EQ(g.moves[6].san, "Ba4");  // the variation and the ";" comment are skipped
    EXPECT_EQ(g.moves[7].san, "Nf6");
    EXPECT_EQ(g.moves[7].line, 11);

    // The third game starts from its own FEN, with Black to move at move 10, and play_game must
    // start there for the three moves to be legal.
    const PlayedGame set_up = play_game(games[2]);
    EXPECT_EQ(set_up.error, "");
    EXPECT_EQ(set_up.start_fen, "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 10");
    EXPECT_EQ(set_up.moves.size(), 3u);
}

TEST(PgnReader, ReadsWindowsLineEndsAndAByteOrderMark) {
    std::istringstream in("\xEF\xBB\xBF[Event \"x\"]\r\n\r\n1. e4 {a\r\nb} e5 *\r\n");
    const std::vector<PgnGame> games = read_all(in);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].error, "");
    EXPECT_EQ(games[0].tag("Event"), "x");
    ASSERT_EQ(games[0].moves.size(), 2u);
    EXPECT_EQ(games[0].moves[0].comment, "a b");
    EXPECT_EQ(games[0].moves[1].line, 4);
}

struct SanCase {
    std::string fen;
    std::string coordinate;
    std::string san;
};

TEST(San, WritesDisambiguationPromotionsCapturesAndChecks) {
    // The file is tried first: knights on b1 and f1 give Nbd2. Knights on a1 and a3 share the
    // file, so the rank decides: N1c2. The queen on a1 shares its file with a3 and its rank with
    // c1 and needs both, Qa1b2, while the one on c1 is alone on its file: Qcb2.
    const SanCase cases[] = {
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "b1d2", "Nbd2"},
        {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "a1c2", "N1c2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "c1b2", "Qcb2"},
        {"3k4/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", "a8=Q+"},
        {"3k4/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", "a8=N"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "d1d8", "Rd8#"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
    };
    for (const SanCase& c : cases) {
        SCOPED_TRACE(c.fen + " " + c.coordinate);
        PlyState rec;
        Position pos;
        pos.set_from_fen(c.fen, false, &rec, nullptr);
        const Move m = parse_move_text(pos, c.coordinate);
        // Without this stop, a mistyped coordinate in the table would pass NoMove on to
        // format_san.
        ASSERT_NE(m, NoMove);
        EXPECT_EQ(format_san(pos, m), c.san);
        EXPECT_EQ(parse_san(pos, c.san).move, m);
    }
}

struct ParseCase {
    std::string fen;
    std::string text;
    std::string coordinate;  // empty: an error is expected
    std::string error;
};

TEST(San, ReadsLooseButUnambiguousTextAndRefusesTheRest) {
    const std::string knights = "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1";
    const std::string promotion = "3k4/P7/8/8/8/8/8/4K3 w - - 0 1";
    const std::string castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const ParseCase cases[] = {
        {knights, "Nb1d2", "b1d2", ""},  // more than needed is fine
        {knights, "Nfd2!?", "f1d2", ""},
        {knights, "Nd2", "", "ambiguous move 'Nd2'"},
        {knights, "Nfxd2", "", "illegal move 'Nfxd2'"},  // nothing to capture
        {knights, "Nc4", "", "illegal move 'Nc4'"},
        {knights, "N", "", "unreadable move 'N'"},
        {knights, "Nd9", "", "unreadable move 'Nd9'"},
        {knights, "O-O", "", "illegal move 'O-O'"},
        {promotion, "a8Q", "a7a8q", ""},
        {promotion, "a8=R", "a7a8r", ""},
        {promotion, "a8", "", "illegal move 'a8'"},  // the piece must be named
        {promotion, "Ka8=Q", "", "unreadable move 'Ka8=Q'"},
        {castling, "0-0-0", "e1c1", ""},
        {castling, "O-O+", "e1g1", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.fen + " " + c.text);
        PlyState rec;
        Position pos;
        pos.set_from_fen(c.fen, false, &rec, nullptr);
        const SanResult r = parse_san(pos, c.text);
        EXPECT_EQ(r.error, c.error);
        // A refused text must give NoMove along with its message, so a caller may test either one.
        EXPECT_EQ(r.move, c.coordinate.empty() ? NoMove : parse_move_text(pos, c.coordinate));
    }
}

TEST(San, TurnsAnEngineLineIntoSanUpToItsFirstIllegalMove) {
    PlyState rec;
    Position pos;
    pos.set_from_fen(std::string(StartFen), false, &rec, nullptr);
    // The same pos serves all three calls and is expected to be at the start each time, so
    // line_to_san has to leave the board as it found it. In the second line the pawn has left e2,
    // so the text ends at "e4" and g1f3 is not tried.
    EXPECT_EQ(line_to_san(pos, "e2e4 e7e5 g1f3"), "e4 e5 Nf3");
    EXPECT_EQ(line_to_san(pos, "e2e4 e2e4 g1f3"), "e4");
    EXPECT_EQ(line_to_san(pos, ""), "");
}

// Searches for 1. f3 e5 2. g4 Qh4#, as the engine would report them.
std::vector<SearchResult> fools_mate_searches() {
    // One result per position, so four moves need five: entry i is the search before move i, and
    // entry i + 1 the search after it. Scores are from the side to move, which is why the two are
    // added to get a loss: White's 30 before f3 and Black's 20 after it make 50.
    return {
        {"e2e4", "cp 30", 5, 100, 1, "e2e4 e7e5"}, {"e7e5", "cp 20", 5, 100, 1, "e7e5"},  // f3 loses 30 + 20
        {"b1c3", "cp 0", 5, 100, 1, "b1c3"},    // e5 was the engine's move: no loss
        {"d8h4", "mate 1", 5, 100, 1, "d8h4"},  // g4 walks into mate
        {"(none)", "mate 0", 0, 0, 0, ""},      // mated: no moves
    };
}

PlayedGame fools_mate() {
    std::istringstream in("[Event \"F\"]\n\n1. f3 e5 2. g4 Qh4# 0-1\n");
    PgnReader reader(in);
    PgnGame g;
    reader.next(g);
    return play_game(g);
}

TEST(Annotate, LossIsTheBestScoreMinusThePlayedMovesNeverBelowZero) {
    const PlayedGame played = fools_mate();
    ASSERT_EQ(played.error, "");
    // For e5 the sum would be 20 + 0 = 20, but the played move equals best_move and so costs 0.
    // The mate after g4 is cut to the limit of 1000 passed in.
    EXPECT_EQ(move_losses(played, fools_mate_searches(), 1000), (std::vector<int>{50, 0, 1000, 0}));

    // A played move that the deeper search after it likes more than the best costs nothing.
    std::vector<SearchResult> better = fools_mate_searches();
    better[1].score = "cp -100";
    // 30 + (-100) = -70, which is raised to 0.
    EXPECT_EQ(move_losses(played, better, 1000)[0], 0);

    const AnnotateSettings settings;
    // Each threshold belongs to the heavier mark: 49 has none and 50 is already "?!", 99 is still
    // "?!" and 100 is "?".
    const std::pair<int, std::string> marks[] = {{0, ""}, {49, ""}, {50, "?!"}, {99, "?!"}, {100, "?"}, {300, "??"}};
    for (const auto& [loss, mark] : marks)
        EXPECT_EQ(loss_mark(loss, settings), mark) << loss;
}

TEST(Annotate, WritesPgnThatReadsBackWithTheCommentsInPlace) {
    // The quotes in the event name must be escaped again on writing, and {old} must give way to
    // the new comment on f3.
    std::istringstream in("[Event \"Fool's \\\"mate\\\"\"]\n[Result \"0-1\"]\n\n1. f3 {old} e5 2. g4 Qh4# 0-1\n");
    PgnReader reader(in);
    PgnGame game;
    ASSERT_TRUE(reader.next(game));
    const PlayedGame played = play_game(game);
    AnnotateSettings settings;
    settings.annotator = "Varnok test";
    const std::string text = annotate_game(game, played, fools_mate_searches(), settings, 7);

    std::istringstream back(text);
    const std::vector<PgnGame> games = read_all(back);
    ASSERT_EQ(games.size(), 1u) << text;
    const PgnGame& g = games[0];
    EXPECT_EQ(g.error, "");
    EXPECT_EQ(g.tag("Event"), "Fool's \"mate\"");
    EXPECT_EQ(g.tag("Item"), "7");
    EXPECT_EQ(g.tag("Annotator"), "Varnok test");
    EXPECT_EQ(g.result, "0-1");
    // White's losses 50 and 1000 average (50 + 1000) / 2 = 525. The backslash in ?\? keeps the
    // compiler from reading two question marks and a bracket as a trigraph.
    EXPECT_EQ(g.opening_comment,
              "Varnok test: White average loss 525 cp (1 ?!, 0 ?, 1 ?\?); Black average loss 0 cp (0 ?!, 0 ?, 0 ?\?)");
    ASSERT_EQ(g.moves.size(), 4u);
    // A comment gives the score after the move with the sign turned, so Black's cp 20 after f3
    // reads -0.20, then the depth and the reply. The "best" part is left out for e5, which was the
    // best move, and the mating move gets no comment at all.
    const std::pair<std::string, std::string> moves[] = {
        {"f3?!", "-0.20/5 e5; best +0.30/5 e4 e5"},
        {"e5", "0.00/5 Nc3"},
        {"g4??", "#-1/5 Qh4#; best 0.00/5 Nc3"},
        {"Qh4#", ""},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g.moves[i].san, moves[i].first);
        EXPECT_EQ(g.moves[i].comment, moves[i].second);
    }
    // The marks added to the SAN must not change which moves are played.
    EXPECT_EQ(play_game(g).moves, played.moves);
}

TEST(PgnWriter, WrapsLinesAndNumbersBlackMovesAfterComments) {
    // These moves are never played, so they need not be legal. Even entries are Black's, since the
    // FEN has Black to move at move 30, and every third entry from 0 has a comment.
    std::vector<WrittenMove> moves;
    for (int i = 0; i < 40; ++i)
        moves.push_back({i % 2 ? "Nf6" : "Nf3", "", i % 3 ? "" : "a comment long enough to need some wrapping"});
    const std::string text = write_pgn({{"Event", "E"}}, "8/8/8/8/8/8/8/K6k b - - 3 30", "", moves, "*");
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_LE(line.size(), 79u) << line;
    // An empty text would pass the width check, so the number of lines is checked too.
    EXPECT_GT(count, 5);
    std::string flat = text;
    // Line breaks may fall between any two words; as spaces they no longer matter to the searches
    // below. The two spaces before 30... are the blank line after the tags.
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find("  30... Nf3 {a comment"), std::string::npos) << text;
    EXPECT_NE(flat.find("} 31. Nf6 Nf3 32. Nf6 {a"), std::string::npos) << text;
    // Entry 3 is White's move 32 and has a comment, so Black's reply repeats the number as 32...
    // before play goes on with 33.
    EXPECT_NE(flat.find("} 32... Nf3 33. Nf6"), std::string::npos) << text;
}

}  // namespace
}  // namespace Varnok::Analyse
