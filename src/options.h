#pragma once

// The engine's UCI options: one table filled once at start-up, listed in answer
// to "uci" and changed by "setoption". Modules read an option by name whenever
// they need it (Options["Hash"].as_number()); nobody keeps a copy, so a change
// takes effect at the next read. A search may read while "setoption" writes:
// numbers and checks are atomics, texts are read and written under a lock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace Varnok {

class EngineOption;
using OptionChangeHandler = std::function<void(const EngineOption&)>;

class EngineOption {
public:
    EngineOption() = default;

    // Factories, one per UCI option type. A combo takes its word list in the UCI
    // form ("Both var Off var White ...") and the initial value separately.
    static EngineOption make_string(std::string default_value, OptionChangeHandler handler = {});
    static EngineOption make_check(bool default_value, OptionChangeHandler handler = {});
    static EngineOption make_spin(double default_value, int minimum, int maximum, OptionChangeHandler handler = {});
    static EngineOption make_combo(std::string word_list, std::string initial_value, OptionChangeHandler handler = {});
    static EngineOption make_button(OptionChangeHandler handler = {});

    // Assigns a value sent by "setoption". Refused values leave the option
    // unchanged and run no handler; returns whether the value was taken.
    bool assign_text(const std::string& value);
    bool accepts(const std::string& value) const;
    // What assign_text accepts, as the refusal answer states it ("a number from 1 to 512").
    std::string accepted_values() const;

    // Spin: the number in the current text. Others: 1 if it is "true", else 0.
    double as_number() const { return number_.value.load(std::memory_order_relaxed); }
    // A copy of the current text.
    std::string as_text() const;
    // Whether the current text is the word, ignoring case.
    bool equals_text(std::string_view word) const;

    // Marks an option whose handler frees, resizes or replaces what a search
    // uses: "setoption" waits for a running search before assigning it.
    EngineOption&& waiting_for_search() &&;
    bool waits_for_search() const { return waits_for_search_; }

    // Marks a string option that takes an empty value (one that can be switched off).
    EngineOption&& allowing_empty() &&;

    std::string default_text;
    std::string type_word;
    int minimum = 0;
    int maximum = 0;
    std::size_t insertion_index = 0;
    OptionChangeHandler change_handler;

private:
    // A copyable atomic, so that options can be built by value.
    struct Number {
        std::atomic<double> value{0};
        Number() = default;
        Number(const Number& other) : value(other.value.load(std::memory_order_relaxed)) {}
        Number& operator=(const Number& other) {
            value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };

    void set_text(std::string text);

    std::string current_text_;
    Number number_;
    bool waits_for_search_ = false;
    bool empty_allowed_ = false;
};

// The names of the engine's options, in listing order.
inline constexpr std::string_view EngineOptionNames[] = {
    "Debug Log File",   "Contempt",         "Analysis Contempt", "Threads",       "Hash",        "Clear Hash",
    "Ponder",           "MultiPV",          "Skill Level",       "Move Overhead", "Slow Mover",  "nodestime",
    "UCI_Chess960",     "UCI_AnalyseMode",  "UCI_LimitStrength", "UCI_Elo",       "UCI_ShowWDL", "SyzygyPath",
    "SyzygyProbeDepth", "Syzygy50MoveRule", "SyzygyProbeLimit",  "Use NNUE",      "EvalFile"};

constexpr bool same_name(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// An option name written in the code. It is checked while compiling (ignoring
// case, as "setoption" does): a name that is no engine option does not compile.
class OptionName {
public:
    consteval OptionName(const char* name) : text_(name) {
        bool known = false;
        for (std::string_view n : EngineOptionNames)
            known = known || same_name(n, text_);
        if (!known)
            throw "no engine option of that name";  // reached only while compiling: an error
    }

    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// Case-insensitive ordering of option names; a proper prefix sorts first.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class OptionTable {
public:
    // Stores the option under name with the next insertion index.
    void add(const std::string& name, EngineOption option);

    bool contains(std::string_view name) const;
    // The option of a name known in the code.
    EngineOption& operator[](OptionName name) { return at(name.text()); }
    const EngineOption& operator[](OptionName name) const { return at(name.text()); }
    // The option of a name read at run time. A name the table lacks ends the
    // process with a message (in every build): it is a fault of the caller.
    EngineOption& at(std::string_view name);
    const EngineOption& at(std::string_view name) const;

    // Installs or replaces the change handler of an existing option.
    void set_handler(OptionName name, OptionChangeHandler handler);
    void clear_handlers();

    // The option lines of the "uci" answer in registration order, each
    // preceded by a line end.
    void print_options(std::ostream& out) const;

    std::size_t size() const { return options_.size(); }
    void clear();

private:
    std::map<std::string, EngineOption, NoCaseLess> options_;
    std::size_t next_index_ = 0;
};

// The process-wide table.
extern OptionTable Options;

// Fills the table with the engine's 23 options in their listing order.
void register_options(OptionTable& table = Options);

}  // namespace Varnok
