#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "nnue/network_file.h"
#include "support/engine_process.h"
#include "support/networks.h"

namespace Varnok::Test {
namespace {

using Lines = std::vector<std::string>;

const std::string DefaultName = Eval::NNUE::DefaultNetworkName;
const std::string NonEmbeddedMessage =
    "Failed to export a net. A non-embedded net can only be saved if the filename is specified.";

EngineProcess::Launch in_directory(const std::string& directory) {
    EngineProcess::Launch launch;
    launch.working_directory = directory;
    return launch;
}

const std::string& other_network_bytes() {
    static const std::string bytes = network_file_bytes(Eval::NNUE::random_network(99));
    return bytes;
}

TEST(ExportNet, WritesTheEmbeddedNetworkUnderItsDefaultName) {
    ScratchDirectory dir;
    const EngineRun run = run_engine({"export_net"}, in_directory(dir.path()));
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to " + DefaultName + ".");
    EXPECT_TRUE(read_file(dir.path() + DefaultName) == Eval::NNUE::embedded_network());
}

TEST(ExportNet, MessagesAndFilesAfterEachKindOfLoad) {
    ScratchDirectory dir;
    write_file(dir.path() + "other.nnue", other_network_bytes());
    std::string truncated = other_network_bytes();
    truncated.resize(truncated.size() / 2);
    write_file(dir.path() + "half.nnue", truncated);

    struct Case {
        const char* name;
        Lines commands;
        std::string answer;
        std::string written_file;  // empty: no file may appear
        std::string expected_bytes;
    };
    const Case cases[] = {
        {"another file, no name",
         {"setoption name EvalFile value other.nnue", "export_net"},
         NonEmbeddedMessage,
         "",
         ""},
        {"another file, named",
         {"setoption name EvalFile value other.nnue", "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         other_network_bytes()},
        {"failed load, named",
         {"setoption name EvalFile value half.nnue", "export_net copy.nnue"},
         "Failed to export a net.",
         "",
         ""},
        {"missing file, named",
         {"setoption name EvalFile value none.nnue", "export_net copy.nnue"},
         "Failed to export a net.",
         "",
         ""},
        {"missing file, no name",
         {"setoption name EvalFile value none.nnue", "export_net"},
         NonEmbeddedMessage,
         "",
         ""},
        {"network switched off at start",
         {"setoption name Use NNUE value false", "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         std::string(Eval::NNUE::embedded_network())},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.path() + "copy.nnue");
        std::filesystem::remove(dir.path() + DefaultName);
        const EngineRun run = run_engine(c.commands, in_directory(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines.back(), c.answer) << c.name;
        EXPECT_FALSE(file_exists(dir.path() + DefaultName)) << c.name;
        if (c.written_file.empty())
            EXPECT_FALSE(file_exists(dir.path() + "copy.nnue")) << c.name;
        else
            EXPECT_TRUE(read_file(dir.path() + c.written_file) == c.expected_bytes) << c.name;
    }
}

TEST(EvalFile, FoundInTheCurrentDirectoryThenInTheProgramDirectory) {
    // The program directory comes from the program path: start the engine
    // through a link in a directory of its own.
    ScratchDirectory program_dir, work_dir;
    std::filesystem::create_symlink(std::filesystem::absolute(engine_path()), program_dir.path() + "varnok");
    const std::string beside_program = network_file_bytes(Eval::NNUE::random_network(5));
    write_file(program_dir.path() + "net.nnue", beside_program);

    EngineProcess::Launch launch = in_directory(work_dir.path());
    launch.program = program_dir.path() + "varnok";
    EngineRun run = run_engine({"setoption name EvalFile value net.nnue", "export_net out.nnue"}, launch);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to out.nnue.");
    EXPECT_TRUE(read_file(work_dir.path() + "out.nnue") == beside_program);

    // A file of that name in the current directory comes first.
    write_file(work_dir.path() + "net.nnue", other_network_bytes());
    run = run_engine({"setoption name EvalFile value net.nnue", "export_net out.nnue"}, launch);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to out.nnue.");
    EXPECT_TRUE(read_file(work_dir.path() + "out.nnue") == other_network_bytes());
}

TEST(EvalFile, DefaultNameLoadsTheEmbeddedNetworkEvenBesideAFileOfThatName) {
    ScratchDirectory dir;
    write_file(dir.path() + DefaultName, other_network_bytes());
    const EngineRun run = run_engine({"export_net copy.nnue"}, in_directory(dir.path()));
    EXPECT_EQ(run.lines.back(), "Network saved successfully to copy.nnue.");
    EXPECT_TRUE(read_file(dir.path() + "copy.nnue") == Eval::NNUE::embedded_network());
}

TEST(NetworkCheck, SearchOrEvalWithAnUnusableNetworkEndsTheEngine) {
    ScratchDirectory dir;
    std::string truncated = other_network_bytes();
    truncated.pop_back();
    write_file(dir.path() + "short.nnue", truncated);
    struct Case {
        const char* evalfile;
        const char* command;
    };
    for (const Case& c : {Case{"short.nnue", "go depth 1"}, Case{"short.nnue", "eval"}, Case{"none.nnue", "go depth 1"},
                          Case{"none.nnue", "eval"}}) {
        const std::string name = c.evalfile;
        const EngineRun run =
            run_engine({"setoption name EvalFile value " + name, c.command}, in_directory(dir.path()));
        const Lines expected = {
            "info string ERROR: If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
            "compatible with the engine must be available.",
            "info string ERROR: The option is set to true, but the network file " + name
                + " was not loaded successfully.",
            "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
            "name, to the network file.",
            "info string ERROR: The default net can be downloaded from: https://varnok.invalid/api/nn/" + DefaultName,
            "info string ERROR: The engine will be terminated now."};
        EXPECT_EQ(run.exit_status, 1) << name << " " << c.command;
        // Each line is written whole; the command loop may answer between them.
        Lines errors;
        for (const std::string& line : run.lines)
            if (line.starts_with("info string ERROR: "))
                errors.push_back(line);
        EXPECT_EQ(errors, expected) << name << " " << c.command;
        EXPECT_EQ(run.lines.back(), expected.back()) << name << " " << c.command;
    }
}

TEST(NetworkCheck, SearchAndEvalNameTheEvaluationInUse) {
    ScratchDirectory dir;
    write_file(dir.path() + "other.nnue", other_network_bytes());
    struct Case {
        Lines setup;
        std::string line;
        bool network_line_in_eval;
    };
    const Case cases[] = {
        {{}, "info string NNUE evaluation using " + DefaultName + " enabled", true},
        {{"setoption name EvalFile value other.nnue"}, "info string NNUE evaluation using other.nnue enabled", true},
        {{"setoption name Use NNUE value false"}, "info string classical evaluation enabled", false},
        // Switched off, a network that cannot be loaded does not matter.
        {{"setoption name Use NNUE value false", "setoption name EvalFile value none.nnue"},
         "info string classical evaluation enabled",
         false},
    };
    for (const Case& c : cases) {
        EngineProcess engine(in_directory(dir.path()));
        for (const std::string& line : c.setup)
            engine.send(line);
        engine.send("go depth 2");
        EXPECT_TRUE(engine.wait_for_line(c.line)) << c.line;
        EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
        const Lines eval = engine.ask("eval");
        ASSERT_FALSE(eval.empty());
        EXPECT_EQ(eval.front(), c.line);
        const bool has_network_line = std::any_of(eval.begin(), eval.end(), [](const std::string& l) {
            return l.starts_with("NNUE evaluation:      ") && l.ends_with(" (white side)");
        });
        EXPECT_EQ(has_network_line, c.network_line_in_eval) << c.line;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

TEST(NetworkCheck, SwitchingTheNetworkOnMidGameSearchesWithIt) {
    EngineProcess engine;
    engine.send("setoption name Use NNUE value false");
    engine.send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5");
    engine.send("go depth 3");
    ASSERT_TRUE(engine.wait_for_prefix("bestmove "));
    engine.send("setoption name Use NNUE value true");
    engine.send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6");
    engine.send("go depth 3");
    EXPECT_TRUE(engine.wait_for_line("info string NNUE evaluation using " + DefaultName + " enabled"));
    EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
}

}  // namespace
}  // namespace Varnok::Test
