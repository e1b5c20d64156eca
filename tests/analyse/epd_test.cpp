// EPD lines: the position, the operations the tool reads, and what makes a line unusable.

#include <gtest/gtest.h>

#include "epd.h"
#include "position.h"
#include "uci.h"

namespace Varnok::Analyse {
namespace {

// Feeds text lines to parse_epd_line and compares what comes back with a table, then asks solves
// and has_solution about the parsed result. A row with an empty fen is one that must fail, and its
// error is the start of the message. The second test sets up a Position from the parsed FEN,
// because parse_move_text needs the board to read the coordinate moves handed to solves.
struct EpdCase {
    std::string line;
    std::string fen;
    std::string id;
    std::size_t bm, am;
    std::string error;
};

TEST(EpdLine, ReadsPositionAndOperations) {
    const std::string mate = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - -";
    // Four FEN fields are completed with the counters 0 1, unless the line brings its own: as
    // fields five and six (12 40), or as hmvc 7 and fmvn 33, which give 7 33.
    const EpdCase cases[] = {
        {mate + " bm Rd8#; id \"back rank\";", mate + " 0 1", "back rank", 1, 0, ""},
        {mate + " id \"semi;colon\"; am Kf1 h3; bm Rd8", mate + " 0 1", "semi;colon", 1, 2, ""},
        {mate + " 12 40 bm Rd8#;", mate + " 12 40", "", 1, 0, ""},  // six fields
        {mate + " hmvc 7; fmvn 33; c0 \"x\";", mate + " 7 33", "", 0, 0, ""},
        {mate + " id WAC 1;", mate + " 0 1", "WAC 1", 0, 0, ""},
        {mate, mate + " 0 1", "", 0, 0, ""},
        {"6k1/5ppp/8/8 w - -", "", "", 0, 0, "invalid FEN: "},
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w -", "", "", 0, 0, "a position needs four FEN fields"},
        {mate + " bm Rd9;", "", "", 0, 0, "unreadable move 'Rd9'"},
        {mate + " bm Re1 Rd2;", mate + " 0 1", "", 2, 0, ""},
        {mate + " id \"open;", "", "", 0, 0, "quote not closed"},
    };
    for (const EpdCase& c : cases) {
        SCOPED_TRACE(c.line);
        const EpdParse p = parse_epd_line(c.line);
        EXPECT_EQ(p.error.substr(0, c.error.size()), c.error);
        // An empty expected error is a prefix of any text, so the prefix check passes for good
        // rows whatever the parser says; this line catches an unexpected error.
        EXPECT_EQ(p.error.empty(), c.error.empty()) << p.error;
        if (c.fen.empty())
            continue;
        EXPECT_EQ(p.position.fen, c.fen);
        EXPECT_EQ(p.position.id, c.id);
        EXPECT_EQ(p.position.bm_moves.size(), c.bm);
        EXPECT_EQ(p.position.am_moves.size(), c.am);
    }
}

TEST(EpdLine, SolvedMeansABestMoveAndNoAvoidMove) {
    // Rd7 stands in both lists and am wins, so d1d7 does not solve.
    const EpdParse p = parse_epd_line("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - bm Rd8# Rd7; am Rd7;");
    ASSERT_EQ(p.error, "");
    PlyState rec;
    Position pos;
    pos.set_from_fen(p.position.fen, false, &rec, nullptr);
    EXPECT_TRUE(has_solution(p.position));
    EXPECT_TRUE(solves(p.position, parse_move_text(pos, "d1d8")));
    EXPECT_FALSE(solves(p.position, parse_move_text(pos, "d1d7")));
    EXPECT_FALSE(solves(p.position, parse_move_text(pos, "g1f1")));
    EXPECT_FALSE(solves(p.position, NoMove));

    const EpdParse avoid = parse_epd_line("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - am Rd7;");
    EXPECT_TRUE(solves(avoid.position, parse_move_text(pos, "g1f1")));
    EXPECT_FALSE(has_solution(parse_epd_line("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - id \"x\";").position));
    EXPECT_FALSE(is_epd_position("   # a comment"));
    EXPECT_FALSE(is_epd_position(" \t"));
}

}  // namespace
}  // namespace Varnok::Analyse
