/*
 * Keeps the UCI options as text, with a numeric copy beside each for quick reads. register_options
 * builds each option with a factory and passes it to OptionTable::add, which numbers it so that
 * the listing can follow registration order although the map sorts by name. A new value goes
 * through assign_text: accepts judges it, set_text stores text and number, and the change handler
 * runs last. One mutex guards the texts of all options; the numbers are atomics read without it.
 * The table itself has no lock, so options must not be added or cleared while another thread looks
 * one up.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "debug_log.h"

namespace Varnok {

OptionTable Options;

namespace {

// Guards the current texts of all options: "setoption" writes them while a
// search may read them.
std::mutex text_mutex;

// The cast matters: tolower is undefined for negative values other than EOF, and a byte above 127
// is negative where char is signed.
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool equal_no_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A spin value must be a finite number written out completely: strtod alone
// would take "12abc" as 12 and let "nan" through both range tests, and a NaN
// converted to an integer is undefined behaviour.
bool parse_finite_number(const std::string& text, double& result) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Stopping short of the full size means trailing text, or an embedded null character. A number
    // too large for a double, such as "1e999", comes back as infinity and fails isfinite. The
    // result is written only on success.
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    result = value;
    return true;
}

bool combo_allows(const std::string& word_list, const std::string& value) {
    if (value == "var")
        return false;
    std::istringstream words(word_list);
    std::string word;
    while (words >> word)
        if (equal_no_case(word, value))
            return true;
    return false;
}

}  // namespace

EngineOption EngineOption::make_string(std::string default_value, OptionChangeHandler handler) {
    EngineOption o;
    // type_word has to be set before set_text, which reads it to decide how the number is derived.
    // Storing the default this way does not run the handler.
    o.type_word = "string";
    o.default_text = default_value;
    o.set_text(std::move(default_value));
    o.change_handler = std::move(handler);
    return o;
}

EngineOption EngineOption::make_check(bool default_value, OptionChangeHandler handler) {
    EngineOption o;
    o.type_word = "check";
    o.default_text = default_value ? "true" : "false";
    o.set_text(o.default_text);
    o.change_handler = std::move(handler);
    return o;
}

EngineOption EngineOption::make_spin(double default_value, int minimum, int maximum, OptionChangeHandler handler) {
    EngineOption o;
    o.type_word = "spin";
    o.minimum = minimum;
    // to_string writes six decimals, so a default of 16 is kept as "16.000000"; print_options
    // converts it back to 16 for the listing.
    o.default_text = std::to_string(default_value);
    o.set_text(o.default_text);
    o.maximum = maximum;
    o.change_handler = std::move(handler);
    return o;
}

EngineOption EngineOption::make_combo(std::string word_list, std::string initial_value, OptionChangeHandler handler) {
    EngineOption o;
    o.type_word = "combo";
    // For a combo, default_text holds the whole word list, because accepts and print_options need
    // the choices too. The initial value is stored unchecked, so the caller has to pass one of the
    // listed words.
    o.default_text = std::move(word_list);
    o.set_text(std::move(initial_value));
    o.change_handler = std::move(handler);
    return o;
}

EngineOption EngineOption::make_button(OptionChangeHandler handler) {
    EngineOption o;
    o.type_word = "button";
    o.change_handler = std::move(handler);
    return o;
}

// Decides by type_word and changes nothing. An empty value is refused first, unless the option is
// a button or allows it. Check values must match in exact case, combo words match in either case,
// and a string takes whatever passes the empty test.
bool EngineOption::accepts(const std::string& value) const {
    if (type_word != "button" && value.empty() && !empty_allowed_)
        return false;
    if (type_word == "check" && value != "true" && value != "false")
        return false;
    if (type_word == "spin") {
        // Both limits are inclusive and fractions pass: with 1 to 512, "1", "2.5" and "512" are
        // taken, "0" and "513" are refused.
        double number = 0;
        if (!parse_finite_number(value, number) || number < minimum || number > maximum)
            return false;
    }
    return type_word != "combo" || combo_allows(default_text, value);
}

bool EngineOption::assign_text(const std::string& value) {
    if (!accepts(value))
        return false;
    if (type_word != "button")
        set_text(value);
    // The handler runs after set_text has stored the value and released text_mutex, so it sees the
    // new value and can call as_text without a deadlock.
    if (change_handler)
        change_handler(*this);
    return true;
}

std::string EngineOption::accepted_values() const {
    if (type_word == "spin")
        return "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    if (type_word == "check")
        return "true or false";
    if (type_word == "combo") {
        std::istringstream words(default_text);
        std::string word, choices;
        words >> word;  // the default, repeated among the choices
        while (words >> word)
            if (word != "var")
                choices += (choices.empty() ? "" : ", ") + word;
        return "one of " + choices;
    }
    if (type_word == "string")
        return empty_allowed_ ? "any text" : "a text that is not empty";
    return "anything";
}

void EngineOption::set_text(std::string text) {
    const double number = type_word == "spin" ? std::strtod(text.c_str(), nullptr) : text == "true" ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(text_mutex);
        current_text_ = std::move(text);
    }
    number_.value.store(number, std::memory_order_relaxed);
}

std::string EngineOption::as_text() const {
    std::lock_guard<std::mutex> lock(text_mutex);
    // The copy is made while the lock is held; a reference would let the caller read the text
    // while set_text replaces it.
    return current_text_;
}

bool EngineOption::equals_text(std::string_view word) const {
    std::lock_guard<std::mutex> lock(text_mutex);
    return equal_no_case(current_text_, word);
}

// Works on a temporary, so it can be chained between a factory and OptionTable::add. The returned
// reference points into that temporary and must be used within the same full expression.
EngineOption&& EngineOption::waiting_for_search() && {
    waits_for_search_ = true;
    return std::move(*this);
}

EngineOption&& EngineOption::allowing_empty() && {
    empty_allowed_ = true;
    return std::move(*this);
}

bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

void OptionTable::add(const std::string& name, EngineOption option) {
    option.insertion_index = next_index_++;
    // Adding a name again, in whatever case, replaces the option and moves it to the end of the
    // listing, but the map keeps the first spelling of the key.
    options_[name] = std::move(option);
}

bool OptionTable::contains(std::string_view name) const { return options_.find(name) != options_.end(); }

namespace {

[[noreturn]] void no_such_option(std::string_view name) {
    std::cout.flush();
    std::fprintf(stderr, "Fatal: no option named \"%.*s\"\n", int(name.size()), name.data());
    std::abort();
}

}  // namespace

EngineOption& OptionTable::at(std::string_view name) {
    const auto it = options_.find(name);
    if (it == options_.end())
        no_such_option(name);
    return it->second;
}

const EngineOption& OptionTable::at(std::string_view name) const {
    const auto it = options_.find(name);
    if (it == options_.end())
        no_such_option(name);
    return it->second;
}

// Call this after registration: the name is checked while compiling, but an option that is not yet
// in the table still ends the process.
void OptionTable::set_handler(OptionName name, OptionChangeHandler handler) {
    (*this)[name].change_handler = std::move(handler);
}

void OptionTable::clear_handlers() {
    for (auto& [name, option] : options_)
        option.change_handler = nullptr;
}

void OptionTable::clear() {
    options_.clear();
    next_index_ = 0;
}

void OptionTable::print_options(std::ostream& out) const {
    std::vector<const std::pair<const std::string, EngineOption>*> ordered;
    for (const auto& entry : options_)
        ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(),
              [](auto a, auto b) { return a->second.insertion_index < b->second.insertion_index; });

    for (const auto* entry : ordered) {
        const EngineOption& o = entry->second;
        out << "\noption name " << entry->first << " type " << o.type_word;
        // A combo's default_text already carries its "var" choices, so this one field completes
        // the line. A button has neither default nor range.
        if (o.type_word == "string" || o.type_word == "check" || o.type_word == "combo")
            out << " default " << o.default_text;
        else if (o.type_word == "spin")
            out << " default " << int(std::strtod(o.default_text.c_str(), nullptr)) << " min " << o.minimum << " max "
                << o.maximum;
    }
}

// Names and order have to match EngineOptionNames. OptionName checks against that array alone, so
// a name listed there but not added here would compile and then abort at its first lookup.
void register_options(OptionTable& table) {
    using O = EngineOption;
    // The options marked waiting free, resize or replace what a running search
    // uses (threads, hash table, output stream, network, tablebases); their
    // handlers are installed by the modules that own that state.
    // An empty value or "<empty>" switches the log off.
    table.add("Debug Log File",
              O::make_string("", [](const O& o) { start_debug_log(o.as_text()); }).waiting_for_search().allowing_empty());
    table.add("Contempt", O::make_spin(24, -100, 100));
    table.add("Analysis Contempt", O::make_combo("Both var Off var White var Black var Both", "Both"));
    table.add("Threads", O::make_spin(1, 1, 512).waiting_for_search());
    table.add("Hash", O::make_spin(16, 1, 33554432).waiting_for_search());
    table.add("Clear Hash", O::make_button().waiting_for_search());
    table.add("Ponder", O::make_check(false));
    table.add("MultiPV", O::make_spin(1, 1, 500));
    table.add("Skill Level", O::make_spin(20, 0, 20));
    table.add("Move Overhead", O::make_spin(10, 0, 5000));
    table.add("Slow Mover", O::make_spin(100, 10, 1000));
    table.add("nodestime", O::make_spin(0, 0, 10000));
    table.add("UCI_Chess960", O::make_check(false));
    table.add("UCI_AnalyseMode", O::make_check(false));
    table.add("UCI_LimitStrength", O::make_check(false));
    table.add("UCI_Elo", O::make_spin(1350, 1350, 2850));
    table.add("UCI_ShowWDL", O::make_check(false));
    table.add("SyzygyPath", O::make_string("<empty>").waiting_for_search());
    table.add("SyzygyProbeDepth", O::make_spin(1, 1, 100));
    table.add("Syzygy50MoveRule", O::make_check(true));
    table.add("SyzygyProbeLimit", O::make_spin(7, 0, 7));
    table.add("Use NNUE", O::make_check(true).waiting_for_search());
    table.add("EvalFile", O::make_string(VARNOK_DEFAULT_NETWORK_NAME).waiting_for_search());
}

}  // namespace Varnok
