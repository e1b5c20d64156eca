/*
 * Checks options from the outside: which texts they take or refuse, what they report afterwards,
 * when their handlers run, how names are looked up and how the table prints itself. Tests that
 * need the registered options call fresh_table, which hands out a separate table with defaults and
 * no handlers, so nothing carries over between tests. Those that watch a handler install their own
 * one first. The listing order test fills an empty table by hand instead.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Varnok {
namespace {

// Handlers have to go before a test assigns anything, because a successful assign_text runs the
// option's handler. The table is returned by value, so changes stay with the caller.
OptionTable fresh_table() {
    OptionTable table;
    register_options(table);
    table.clear_handlers();  // the debug log handler would open files
    return table;
}

struct AssignCase {
    const char* name;
    std::string value;
    bool accepted;
    // For a refused row this is the untouched default. A default number reads with six decimals,
    // as 1.000000, while an accepted text comes back as written, so 1e3 does not turn into 1000.
    const char* stored;  // current_text afterwards
};

TEST(EngineOption, AssignTextAcceptsOrRefusesByType) {
    const AssignCase cases[] = {
        // spin: the whole text must be a finite number inside the range
        {"Threads", "0", false, "1.000000"},
        {"Threads", "513", false, "1.000000"},
        {"Threads", "512", true, "512"},
        {"Threads", "1", true, "1"},
        {"Hash", "16.5", true, "16.5"},
        {"Hash", "1e3", true, "1e3"},
        {"Contempt", "-100", true, "-100"},
        {"Contempt", "-100.5", false, "24.000000"},
        {"Contempt", "100.0001", false, "24.000000"},
        {"Contempt", "12abc", false, "24.000000"},
        {"Contempt", "abc", false, "24.000000"},
        {"Contempt", "nan", false, "24.000000"},
        {"Contempt", "NAN", false, "24.000000"},
        {"Contempt", "inf", false, "24.000000"},
        {"Contempt", "-inf", false, "24.000000"},
        {"Hash", "1e999", false, "16.000000"},
        {"Contempt", "", false, "24.000000"},
        {"nodestime", "5 6", false, "0.000000"},
        // check: exactly "true" or "false"
        {"Ponder", "true", true, "true"},
        {"Ponder", "True", false, "false"},
        {"Ponder", "1", false, "false"},
        {"Syzygy50MoveRule", "false", true, "false"},
        {"Ponder", "", false, "false"},
        // combo: one of the listed words, any case, kept as written; never "var"
        {"Analysis Contempt", "white", true, "white"},
        {"Analysis Contempt", "Off", true, "Off"},
        {"Analysis Contempt", "var", false, "Both"},
        {"Analysis Contempt", "Never", false, "Both"},
        {"Analysis Contempt", "", false, "Both"},
        // string: anything but empty
        {"SyzygyPath", "", false, "<empty>"},
        {"SyzygyPath", "/a b/c", true, "/a b/c"},
        {"EvalFile", "x.nnue", true, "x.nnue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.value + "'");
        // A new table per row keeps an accepted value from becoming the next row's starting value:
        // Hash must still read 16.000000 when 1e999 is refused, although earlier rows set it.
        OptionTable table = fresh_table();
        int calls = 0;
        table.at(c.name).change_handler = [&](const EngineOption&) { ++calls; };
        EXPECT_EQ(table.at(c.name).assign_text(c.value), c.accepted);
        EXPECT_EQ(table.at(c.name).as_text(), c.stored);
        EXPECT_EQ(calls, c.accepted ? 1 : 0);
    }
}

TEST(EngineOption, AcceptedValuesByType) {
    const std::pair<const char*, const char*> cases[] = {
        {"Contempt", "a number from -100 to 100"},
        {"Ponder", "true or false"},
        {"Analysis Contempt", "one of Off, White, Black, Both"},
        {"SyzygyPath", "a text that is not empty"},
    };
    const OptionTable table = fresh_table();
    for (const auto& [name, text] : cases)
        EXPECT_EQ(table.at(name).accepted_values(), text) << name;
}

TEST(EngineOption, HandlerSeesTheNewValue) {
    OptionTable table = fresh_table();
    double seen = 0;
    // The handler must get the option after the new number is stored. Were it called earlier, seen
    // would hold the default 16 instead of 16.5.
    table.set_handler("Hash", [&](const EngineOption& o) { seen = o.as_number(); });
    ASSERT_TRUE(table["Hash"].assign_text("16.5"));
    EXPECT_EQ(seen, 16.5);
}

TEST(EngineOption, ButtonRunsItsHandlerWithOrWithoutAValue) {
    OptionTable table = fresh_table();
    int calls = 0;
    table.set_handler("Clear Hash", [&](const EngineOption&) { ++calls; });
    // A button keeps no value, so even the empty text that a string option refuses counts as a
    // press, and as_text stays empty after x.
    EXPECT_TRUE(table["Clear Hash"].assign_text(""));
    EXPECT_TRUE(table["Clear Hash"].assign_text("x"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(table["Clear Hash"].as_text(), "");
}

TEST(EngineOption, NumbersAndWordsReadBack) {
    OptionTable table = fresh_table();
    EXPECT_EQ(table["Contempt"].as_number(), 24);
    // as_number also answers for other types: a check gives 1 or 0, and a string such as
    // SyzygyPath gives 0.
    EXPECT_EQ(table["Syzygy50MoveRule"].as_number(), 1);
    EXPECT_EQ(table["Ponder"].as_number(), 0);
    EXPECT_EQ(table["SyzygyPath"].as_number(), 0);
    EXPECT_TRUE(table["Analysis Contempt"].equals_text("both"));
    EXPECT_FALSE(table["Analysis Contempt"].equals_text("Bot"));
}

TEST(OptionTable, NamesAreCaseInsensitive) {
    const OptionTable table = fresh_table();
    for (const char* name : {"hash", "HASH", "debug log file", "uci_chess960", "NODESTIME"})
        EXPECT_TRUE(table.contains(name)) << name;
    for (const char* name : {"Has", "Hashx", "DebugLogFile", ""})
        EXPECT_FALSE(table.contains(name)) << name;
    EXPECT_EQ(&table["hash"], &table["Hash"]);
}

// The names the code may use are the names the table lists, in its order.
TEST(OptionTable, RegistersExactlyTheNamedOptions) {
    const OptionTable table = fresh_table();
    std::ostringstream out;
    table.print_options(out);
    std::vector<std::string> printed;
    std::istringstream lines(out.str());
    // The name lies between the 12 characters of the prefix and the word type. In "option name
    // Hash type spin" the match is at 16, so 16 - 12 = 4 characters are taken from offset 12. The
    // listing opens with a newline, and that empty first line has no match and is skipped.
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t type = line.find(" type "); type != std::string::npos)
            printed.push_back(line.substr(std::string_view("option name ").size(), type - 12));
    EXPECT_EQ(printed, std::vector<std::string>(std::begin(EngineOptionNames), std::end(EngineOptionNames)));
}

TEST(OptionTableDeathTest, UnknownRuntimeNameIsFatal) {
    const OptionTable table = fresh_table();
    EXPECT_DEATH(table.at("Hashx"), "Fatal: no option named \"Hashx\"");
}

TEST(NoCaseLess, OrdersIgnoringCaseWithPrefixesFirst) {
    const NoCaseLess less;
    // Two names are equal to an ordered container when neither is less than the other, so both
    // directions are checked.
    EXPECT_FALSE(less("Hash", "hASH"));
    EXPECT_FALSE(less("hASH", "Hash"));
    EXPECT_TRUE(less("Has", "hash"));
    EXPECT_FALSE(less("hash", "Has"));
    EXPECT_TRUE(less("Apple", "banana"));
    EXPECT_TRUE(less("apple", "Banana"));
}

TEST(OptionTable, ListsInRegistrationOrderNotByName) {
    OptionTable table;
    // Sorted by name, with or without regard to case, A would come first; b leads because it was
    // added first.
    table.add("b", EngineOption::make_spin(-3, -5, 5));
    table.add("A", EngineOption::make_string(""));
    table.add("c", EngineOption::make_button());
    table.add("D", EngineOption::make_combo("x var x var y", "x"));
    std::ostringstream out;
    table.print_options(out);
    EXPECT_EQ(out.str(), "\noption name b type spin default -3 min -5 max 5"
                         "\noption name A type string default "
                         "\noption name c type button"
                         "\noption name D type combo default x var x var y");
}

}  // namespace
}  // namespace Varnok
