/*
 * Gathers what the program can tell about itself: a version line, a description of its build, and
 * the place it was started from. The build facts come from predefined macros, so they are fixed
 * when this unit is compiled. The paths are found at run time: record stores them in static
 * members, which stay empty until it has run.
 */
#include "identity.h"

#include <iomanip>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace Varnok {

namespace {

// Empty for development builds; the identity then shows the build date.
const std::string Version = "";

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as g++.
std::string compiler_name() {
#if defined(__clang__)
    return "clang++ " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "."
           + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "g++ (GNUC) " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "."
           + std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "Unknown compiler";
#endif
}

// The instruction sets this translation unit was compiled for, which are those of
// the whole build: every file gets the same target flags.
std::string instruction_set_words() {
    std::string words;
#if defined(__x86_64__)
    words += " 64bit";
#endif
#if defined(__wasm__)
    words += " wasm32";
#endif
#if defined(__wasm_simd128__)
    words += " SIMD128";
#endif
#if defined(__BMI2__)
    words += " BMI2";
#endif
#if defined(__AVX2__)
    words += " AVX2";
#endif
#if defined(__SSE4_1__)
    words += " SSE41";
#endif
#if defined(__SSSE3__)
    words += " SSSE3";
#endif
#if defined(__SSE2__)
    words += " SSE2";
#endif
#if defined(__POPCNT__)
    words += " POPCNT";
#endif
    return words;
}

}  // namespace

std::string date_version(std::string_view build_date) {
    static const std::string Months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    std::istringstream date{std::string(build_date)};
    std::string month, day, year;
    // Extraction skips runs of spaces, so the padded day in "May  5 2021" reads as "5" and the
    // field width below makes it "05". The month comes from its offset, four characters a name:
    // "May" lies at 16, and 1 + 16 / 4 is 5.
    date >> month >> day >> year;
    std::ostringstream out;
    out << std::setfill('0') << std::setw(2) << day << std::setw(2) << (1 + Months.find(month) / 4)
        << year.substr(year.size() >= 2 ? 2 : year.size());
    return out.str();
}

std::string identity_line(bool for_uci_answer) {
    std::string text = "Varnok " + (Version.empty() ? date_version(__DATE__) : Version);
    text += for_uci_answer ? "\nid author " : " by ";
    text += "the Varnok developers (see AUTHORS file)";
    return text;
}

std::string compiler_description() {
    std::string text = "\nCompiled by " + compiler_name() + " on Linux";
    text += "\nCompilation settings include: " + instruction_set_words();
    text += "\n__VERSION__ macro expands to: ";
    text += __VERSION__;
    text += "\n";
    return text;
}

std::string ProgramPaths::directory_of(const std::string& path, const std::string& cwd) {
    const auto cut = path.find_last_of("\\/");
    // A bare file name counts as lying in "./". Replacing just the dot keeps the slash: "./varnok"
    // with working directory "/opt/x" gives "/opt/x/", while "bin/varnok" stays the relative
    // "bin/".
    std::string directory = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
    if (directory.starts_with("./"))
        directory.replace(0, 1, cwd);
    return directory;
}

void ProgramPaths::record(const std::string& first_argument) {
    program_path = first_argument;
    working_directory.clear();
    std::vector<char> buffer(40000);
    if (getcwd(buffer.data(), buffer.size()))
        working_directory = buffer.data();
    program_directory = directory_of(program_path, working_directory);
}

}  // namespace Varnok
