// The programs' answer to --help and -h on the command line: their usage on
// standard output, nothing on standard error, exit status 0.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/engine_process.h"

namespace {

// The status stays -1 when the program could not be started or did not exit normally, so it cannot
// be mistaken for the expected 0.
struct Answer {
    int status = -1;
    std::string out, err;
};

Answer run(const std::string& command) {
    Answer a;
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    const std::string err_path = ::testing::TempDir() + "program_help_stderr_" + std::to_string(::getpid());
    // popen reads back one stream only, so the shell sends standard error to a file and the two
    // texts can be checked apart.
    FILE* pipe = ::popen((command + " 2>" + err_path).c_str(), "r");
    if (!pipe)
        return a;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        a.out.append(buffer, n);
    // pclose waits for the command to end, so the error file is complete before it is read below.
    const int status = ::pclose(pipe);
    a.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path);
    // With a NUL as delimiter getline takes the text across its newlines, not just the first line.
    std::getline(err, a.err, '\0');
    std::remove(err_path.c_str());
    return a;
}

TEST(ProgramHelp, EachProgramPrintsItsUsageOnStandardOutput) {
    const std::pair<std::string, std::string> programs[] = {
        {Varnok::Test::engine_path(), "usage: varnok "},
        {VARNOK_DATAGEN_PATH, "usage: datagen "},
        {VARNOK_TRAIN_PATH, "usage: train "},
    };
    for (const auto& [program, usage] : programs)
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(program + " " + flag);
            const Answer a = run(program + " " + flag);
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(a.err, "");
            EXPECT_NE(a.out.find(usage), std::string::npos) << a.out;
            EXPECT_EQ(a.out.find("Unknown command"), std::string::npos) << a.out;
        }
}

}  // namespace
