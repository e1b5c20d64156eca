/*
 * Checks text formatting against literal expectations: a compiler-style date turned into a
 * version, the identity line in its two forms, and the directory part of a program path. The
 * table-driven cases pass their inputs directly, while the last test calls ProgramPaths::record
 * first and then reads back the shared fields it fills.
 */
#include "identity.h"

#include <gtest/gtest.h>

#include <string>

namespace Varnok {
namespace {

TEST(Identity, BuildDateBecomesDayMonthYear) {
    struct Case {
        const char* date;
        const char* version;
    };
    const Case cases[] = {
        {"May 15 2021", "150521"},
        {"Jan  1 2000", "010100"},  // the compiler pads a one-digit day with a blank
        {"Dec 31 2099", "311299"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_version(c.date), c.version) << c.date;
}

TEST(Identity, StartUpAndUciForms) {
    // Taken from this file's own __DATE__, so the expected text follows the day of compilation.
    const std::string version = date_version(__DATE__);
    EXPECT_EQ(identity_line(false), "Varnok " + version + " by the Varnok developers (see AUTHORS file)");
    EXPECT_EQ(identity_line(true), "Varnok " + version + "\nid author the Varnok developers (see AUTHORS file)");
}

TEST(ProgramPaths, DirectoryOfTheProgram) {
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {
        {"engine", "/tmp/"},  // bare name: "./" with the dot replaced
        {"./engine", "/tmp/"},
        {"/opt/x/engine", "/opt/x/"},
        {"sub/engine", "sub/"},  // not rewritten: it does not begin with "./"
        {"../bin/engine", "../bin/"},
        {"C:\\bin\\engine", "C:\\bin\\"},
        {"", "/tmp/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramPaths::directory_of(c.path, "/tmp"), c.directory) << c.path;
}

TEST(ProgramPaths, RecordKeepsTheArgumentAndReadsTheWorkingDirectory) {
    ProgramPaths::record("./varnok");
    EXPECT_EQ(ProgramPaths::program_path, "./varnok");
    EXPECT_FALSE(ProgramPaths::working_directory.empty());
    // "./varnok" loses its file name, and the dot left in "./" becomes the working directory,
    // which therefore must not already end in a slash.
    EXPECT_EQ(ProgramPaths::program_directory, ProgramPaths::working_directory + "/");
}

}  // namespace
}  // namespace Varnok
