#pragma once

// The command lines of "train" and "train score": the flags in turn and the
// values after them. A missing or bad value ends the program through `fail`,
// which prints the problem with the command's usage and exits.

#include <cmath>
#include <cstdlib>
#include <string>

namespace Varnok::Training {

class ArgumentReader {
   public:
    using Fail = void (*)(const std::string& problem);  // must not return

    ArgumentReader(int argc, char** argv, Fail fail) : argc_(argc), argv_(argv), fail_(fail) {}

    // Moves to the next flag; false after the last argument.
    bool next() {
        if (++index_ >= argc_)
            return false;
        flag_ = argv_[index_];
        return true;
    }
    const std::string& flag() const { return flag_; }

    // Takes the argument after the flag if it is `word`.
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

   private:
    [[noreturn]] void failed(const std::string& problem) const {
        fail_(problem);
        std::abort();
    }

    int argc_;
    char** argv_;
    Fail fail_;
    int index_ = 0;
    std::string flag_;
};

}  // namespace Varnok::Training
