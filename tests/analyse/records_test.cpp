// Shards, result records, the resume check and the merge of shard outputs.

#include <gtest/gtest.h>

#include <sstream>

#include "records.h"

namespace Varnok::Analyse {
namespace {

// Follows results through a run split into shards: parse_shard and in_shard share out the items,
// format_record and read_records write and read them, check_resumed compares a partial output with
// the input, and merge_outputs joins the shards. The item number ties these together, as it
// decides the shard, identifies a finished item and orders the merge. The settings text is the
// other link, since results made with different settings must not be joined. The record tests
// build on sample, whose fields depend only on the item number.
TEST(Shard, ReadsKOverNAndRefusesTheRest) {
    const std::pair<std::string, std::optional<std::pair<int, int>>> cases[] = {
        {"1/1", std::pair{1, 1}}, {"1/3", std::pair{1, 3}}, {"3/3", std::pair{3, 3}}, {"0/3", std::nullopt},
        {"4/3", std::nullopt},    {"1/0", std::nullopt},    {"-1/3", std::nullopt},   {"1/3x", std::nullopt},
        {"13", std::nullopt},     {"a/b", std::nullopt},    {"/3", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::optional<Shard> shard = parse_shard(text);
        ASSERT_EQ(shard.has_value(), expected.has_value());
        if (shard) {
            EXPECT_EQ(shard->index, expected->first);
            EXPECT_EQ(shard->count, expected->second);
        }
    }
}

TEST(Shard, EveryItemFallsIntoExactlyOneShardInTurn) {
    // Thirteen items give even four shards three full rounds and one item more. Item 5 of 3 shards
    // belongs to shard (5 - 1) % 3 + 1 = 2.
    for (int n = 1; n <= 4; ++n)
        for (int item = 1; item <= 13; ++item) {
            int owners = 0;
            for (int k = 1; k <= n; ++k)
                if (in_shard(item, Shard{k, n})) {
                    ++owners;
                    EXPECT_EQ(k, (item - 1) % n + 1) << item << " of " << n;
                }
            EXPECT_EQ(owners, 1) << item << " of " << n;
        }
}

EpdRecord sample(int item) {
    EpdRecord r;
    r.item = item;
    // The comma, quotes and backslashes here and in id have a meaning in CSV or JSON, so they come
    // back intact only if both formats escape them.
    r.file = "odd, \"name\".epd";
    r.line = item + 1;
    r.id = "back\\slash \"quoted\"";
    r.fen = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1";
    r.bm = "Rd8# Rd7";
    r.best = "Rd8#";
    r.move = "d1d8";
    r.score = "mate 1";
    r.depth = 245;
    // Too large for 32 bits, so a reader that narrows the count would be noticed.
    r.nodes = 12345678901ULL;
    r.time_ms = 17;
    // Takes the three states in turn: item 1 is solved, item 2 is not, and item 3 has no verdict,
    // which must not be read back as false.
    r.solved = item % 3 == 0 ? std::nullopt : std::optional<bool>(item % 3 == 1);
    r.pv = "Rd8#";
    r.settings = "nodes 100; Threads=1 Hash=16 Contempt=0";
    return r;
}

TEST(Records, JsonLinesAndCsvReadBackWhatWasWritten) {
    for (RecordFormat format : {RecordFormat::JsonLines, RecordFormat::Csv}) {
        // Only CSV has a header line, and read_records expects it before the first row.
        std::string text = format == RecordFormat::Csv ? csv_header() + "\n" : "";
        for (int item = 1; item <= 3; ++item)
            text += format_record(sample(item), format) + "\n";
        std::istringstream in(text);
        const RecordFile file = read_records(in, format);
        ASSERT_EQ(file.error, "") << text;
        ASSERT_EQ(file.records.size(), 3u);
        for (int item = 1; item <= 3; ++item) {
            const EpdRecord& r = file.records[std::size_t(item - 1)];
            // Comparing the formatted text covers the fields at once, but a field that
            // format_record dropped would be missing on both sides. The direct comparisons below
            // do not have that gap.
            EXPECT_EQ(format_record(r, format), format_record(sample(item), format));
            EXPECT_EQ(r.id, sample(item).id);
            EXPECT_EQ(r.solved, sample(item).solved);
            EXPECT_EQ(r.settings, sample(item).settings);
        }
    }
}

TEST(Records, FilesOfEarlierVersionsReadWithoutSettings) {
    // Written before the records held their settings: no "settings" key, or a CSV without the column.
    EpdRecord old = sample(1);
    old.settings.clear();
    std::string json = format_record(old, RecordFormat::JsonLines);
    // The erased length is that of the key with an empty value, which fits only because settings
    // was cleared first.
    json.erase(json.find(",\"settings\""), std::string(",\"settings\":\"\"").size());
    std::string csv = format_record(old, RecordFormat::Csv);
    csv.pop_back();  // the empty last field's comma
    // Settings is the last column, so cutting at the last comma leaves a header with as many
    // columns as the shortened row.
    const std::string old_header = csv_header().substr(0, csv_header().rfind(','));
    const std::pair<RecordFormat, std::string> cases[] = {
        {RecordFormat::JsonLines, json + "\n"},
        {RecordFormat::Csv, old_header + "\n" + csv + "\n"},
    };
    for (const auto& [format, text] : cases) {
        std::istringstream in(text);
        const RecordFile file = read_records(in, format);
        ASSERT_EQ(file.error, "") << text;
        ASSERT_EQ(file.records.size(), 1u);
        // A missing setting reads back as an empty string, which check_settings below reports as
        // "not recorded" and counts as different from real settings.
        EXPECT_EQ(format_record(file.records[0], format), format_record(old, format));
    }
    EXPECT_EQ(check_settings(1, "", "depth 3; Threads=1 Hash=16"),
              "item 1 was made with other settings (not recorded) than these (depth 3; Threads=1 Hash=16)");
    EXPECT_EQ(check_settings(1, "depth 3", "depth 3"), "");
}

TEST(Records, ALineThatIsNoRecordIsNamed) {
    const std::pair<RecordFormat, std::string> cases[] = {
        {RecordFormat::JsonLines, format_record(sample(1), RecordFormat::JsonLines) + "\n{\"item\":2}\n"},
        {RecordFormat::JsonLines, "{\"item\":1,\n"},
        {RecordFormat::JsonLines, "positions: 3/5 done\n"},
        {RecordFormat::Csv, csv_header() + "\n" + format_record(sample(1), RecordFormat::Csv) + "\n1,2,3\n"},
    };
    const std::string expected[] = {"line 2: not a result record", "line 1: not a result record",
                                    "line 1: not a result record", "line 3: not a result record"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::istringstream in(cases[i].second);
        EXPECT_EQ(read_records(in, cases[i].first).error, expected[i]) << cases[i].second;
    }
}

TEST(Resume, AcceptsFinishedItemsOfThisInputOnly) {
    // Item numbers may have gaps, and resumed items may come in any order, as 4 before 1 does
    // below. An item has to match in number and in FEN: item 2 with the FEN of item 1 is refused.
    const std::map<int, std::string> input = {{1, "fen one"}, {2, "fen two"}, {4, "fen four"}};
    struct Case {
        std::vector<std::pair<int, std::string>> resumed;
        std::string error;
    };
    const Case cases[] = {
        {{}, ""},
        {{{4, "fen four"}, {1, "fen one"}}, ""},
        {{{3, "fen three"}}, "item 3 is not in the input"},  // another shard's, or a bad item's
        {{{2, "fen one"}}, "item 2 differs from the input (the file belongs to other input)"},
        {{{1, "fen one"}, {1, "fen one"}}, "item 1 is written twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_resumed(input, c.resumed), c.error);
}

TEST(Merge, JoinsShardsInItemOrder) {
    for (RecordFormat format : {RecordFormat::JsonLines, RecordFormat::Csv}) {
        const std::string head = format == RecordFormat::Csv ? csv_header() + "\n" : "";
        // Builds the output a shard would write, with its own header for CSV. The merged text is
        // compared with one such output for items 1 to 5, so the headers of b and c must be
        // dropped.
        const auto lines = [&](std::vector<int> items) {
            std::string text = head;
            for (int i : items)
                text += format_record(sample(i), format) + "\n";
            return text;
        };
        std::string error;
        const std::string merged =
            merge_outputs({{"a", lines({2, 5})}, {"b", lines({1, 4})}, {"c", lines({3})}}, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(merged, lines({1, 2, 3, 4, 5}));
        // A repeated item is refused even though both copies are the same, and no partial text is
        // returned.
        EXPECT_EQ(merge_outputs({{"a", lines({1, 2})}, {"b", lines({2})}}, error), "");
        EXPECT_EQ(error, "b: item 2 is also in an earlier input");
    }
    std::string error;
    merge_outputs({{"a", format_record(sample(1), RecordFormat::JsonLines) + "\n"},
                   {"b", csv_header() + "\n" + format_record(sample(2), RecordFormat::Csv) + "\n"}},
                  error);
    EXPECT_EQ(error, "b: not in the format of a");

    // Shards of other limits or options would be counted as one run.
    EpdRecord other = sample(2);
    other.settings = "depth 10; Threads=1 Hash=16 Contempt=0";
    // The first record read, item 1 of a, sets the settings for the merge, and the message names
    // both sides.
    EXPECT_EQ(merge_outputs({{"a", format_record(sample(1), RecordFormat::JsonLines) + "\n"},
                             {"b", format_record(other, RecordFormat::JsonLines) + "\n"}},
                            error),
              "");
    EXPECT_EQ(error, "b: item 2 was made with other settings (depth 10; Threads=1 Hash=16 Contempt=0) than item 1 "
                     "of a (nodes 100; Threads=1 Hash=16 Contempt=0)");
}

TEST(Merge, JoinsAnnotatedGamesByTheirItemTag) {
    const auto game = [](int item) {
        return "[Event \"G\"]\n[Item \"" + std::to_string(item) + "\"]\n\n{summary} 1. e4 {+0.20/3 e5} *\n\n";
    };
    std::string error;
    // The games are put in order by their Item tag and their text is passed on unchanged, comments
    // included. None has a Settings tag, and games that all lack it agree with each other.
    EXPECT_EQ(merge_outputs({{"a", game(3) + game(1)}, {"b", game(2)}}, error), game(1) + game(2) + game(3));
    EXPECT_EQ(error, "");
    // A shard without games writes an empty file, which takes no part in the choice of format.
    EXPECT_EQ(merge_outputs({{"empty", ""}, {"a", game(2) + game(1)}}, error), game(1) + game(2));
    EXPECT_EQ(error, "");
    merge_outputs({{"a", game(1) + "[Event \"G\"]\n\n1. e4 *\n\n"}}, error);
    EXPECT_EQ(error, "a: game at line 6 has no item number");
    const std::string tagged = "[Event \"G\"]\n[Item \"4\"]\n[Settings \"depth 9\"]\n\n1. e4 *\n\n";
    // Here only one side has the tag, so the missing settings of item 1 count as different from
    // "depth 9".
    merge_outputs({{"a", game(1)}, {"b", tagged}}, error);
    EXPECT_EQ(error, "b: item 4 was made with other settings (depth 9) than item 1 of a (not recorded)");
}

}  // namespace
}  // namespace Varnok::Analyse
