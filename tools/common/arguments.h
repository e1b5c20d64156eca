#pragma once

// The command lines of the tools (datagen, train, varnok-analyse): the words in
// turn and the values after flags. A missing or bad value ends the reading
// through `fail`, which must not return: it prints the problem with the
// tool's usage and exits, or throws.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace Varnok::Tools {

class ArgumentReader {
   public:
    using Fail = void (*)(const std::string& problem);

    // Reads argv[first] onwards (after a command word, first is 2).
    ArgumentReader(int argc, char** argv, Fail fail, int first = 1)
        : argc_(argc), argv_(argv), fail_(fail), index_(first - 1) {}

    // Moves to the next word; false after the last one.
    bool next() {
        if (++index_ >= argc_)
            return false;
        flag_ = argv_[index_];
        return true;
    }
    // The current word: a flag, or an operand (a word not starting with '-').
    const std::string& flag() const { return flag_; }
    bool is_operand() const { return flag_.empty() || flag_[0] != '-'; }

    // Takes the word after the flag if it is `word`.
    bool take_if(const std::string& word) {
        if (index_ + 1 >= argc_ || argv_[index_ + 1] != word)
            return false;
        ++index_;
        return true;
    }

    std::string value() {
        if (index_ + 1 >= argc_)
            failed("missing value after " + flag_);
        return argv_[++index_];
    }

    // A finite number.
    double number() {
        const std::string v = value();
        char* end = nullptr;
        const double x = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !std::isfinite(x))
            failed("bad number for " + flag_ + ": " + v);
        return x;
    }

    // A whole number of at least `min`.
    double count(double min) {
        const double x = number();
        if (x < min || x != std::floor(x))
            failed("bad count for " + flag_);
        return x;
    }

    // A whole number from `low` to `high`, read exactly (no rounding through a double).
    long long integer(long long low, long long high) {
        const std::string v = value();
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || errno || x < low || x > high)
            failed(flag_ + " needs a number from " + std::to_string(low) + " to " + std::to_string(high)
                   + ", not " + v);
        return x;
    }

   private:
    [[noreturn]] void failed(const std::string& problem) const {
        fail_(problem);
        std::abort();
    }

    int argc_;
    char** argv_;
    Fail fail_;
    int index_;
    std::string flag_;
};

}  // namespace Varnok::Tools
