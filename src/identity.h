#pragma once

// What the engine says about itself: the identity line, the build description of
// the "compiler" command, and where the program file lies (the network loader
// looks for a network file beside it).

#include <string>
#include <string_view>

namespace Varnok {

// One line "Varnok <version> by ..." for start-up; with for_uci_answer set, the two
// lines "Varnok <version>" and "id author ..." that follow "id name " in the "uci" answer.
// Without a release version the version is the build date as DDMMYY.
std::string identity_line(bool for_uci_answer);

// The build date "Mmm dd yyyy" turned into DDMMYY ("May 15 2021" gives "150521").
std::string date_version(std::string_view build_date);

// The block printed by "compiler"; it begins with a line end.
std::string compiler_description();

struct ProgramPaths {
    static inline std::string program_path;
    static inline std::string working_directory;
    static inline std::string program_directory;

    // Fills the three texts from the first command-line argument.
    static void record(const std::string& first_argument);

    // The directory part of program_path, always ending in "/"; a leading "./"
    // is rewritten to the working directory.
    static std::string directory_of(const std::string& program_path, const std::string& working_directory);
};

}  // namespace Varnok
