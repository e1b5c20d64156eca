/*
 * Runs the engine as a separate process and checks, through UCI commands and the files left
 * behind, how networks are found, loaded, exported and refused. Tests put network files into a
 * scratch directory, select one through EvalFile and use export_net to get back the bytes of the
 * network in use, which tells a kept network from a replaced one. Others look at go and eval,
 * which name the evaluation in use or end the process when the chosen file did not load. Random
 * networks from fixed seeds differ from the embedded one, so the bytes show where a network came
 * from.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "nnue/network_file.h"
#include "sha256.h"
#include "support/engine_process.h"
#include "support/networks.h"

namespace Varnok::Test {
namespace {

using Lines = std::vector<std::string>;

// Held as a std::string so that the expected messages and paths can be joined with +.
const std::string DefaultName = Eval::NNUE::DefaultNetworkName;
const std::string NonEmbeddedMessage =
    "Failed to export a net. A non-embedded net can only be saved if the filename is specified.";

// Relative file names in commands resolve against this directory. The tests append names straight
// to dir.path(), which relies on that path ending in a separator.
EngineProcess::Launch in_directory(const std::string& directory) {
    EngineProcess::Launch launch;
    launch.working_directory = directory;
    return launch;
}

// A valid network that is not the embedded one, built once per test program. Tests that need a
// damaged file copy it and change the copy.
const std::string& other_network_bytes() {
    static const std::string bytes = network_file_bytes(Eval::NNUE::random_network(99));
    return bytes;
}

TEST(ExportNet, WritesTheEmbeddedNetworkUnderItsDefaultName) {
    ScratchDirectory dir;
    const EngineRun run = run_engine({"export_net"}, in_directory(dir.path()));
    ASSERT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to " + DefaultName + ".");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(dir.path() + DefaultName) == Eval::NNUE::embedded_network());
}

// Each case starts a new engine, so it begins with the embedded network and only its own commands
// decide what is in use. Without a file name, export_net works only while that network is the
// embedded one; a failed load changes neither the network nor this rule.
TEST(ExportNet, MessagesAndFilesAfterEachKindOfLoad) {
    ScratchDirectory dir;
    write_file(dir.path() + "other.nnue", other_network_bytes());
    std::string truncated = other_network_bytes();
    // Half the bytes keep a valid header, so the load fails on the length and not on the version
    // or hash.
    truncated.resize(truncated.size() / 2);
    write_file(dir.path() + "half.nnue", truncated);
    const std::string embedded(Eval::NNUE::embedded_network());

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
        // A load that fails keeps the network in use, and that is what is written.
        {"failed load, named",
         {"setoption name EvalFile value half.nnue", "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         embedded},
        {"missing file, named",
         {"setoption name EvalFile value none.nnue", "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         embedded},
        {"missing file, no name",
         {"setoption name EvalFile value none.nnue", "export_net"},
         "Network saved successfully to " + DefaultName + ".",
         DefaultName,
         embedded},
        {"another file, then a failed load, no name",
         {"setoption name EvalFile value other.nnue", "setoption name EvalFile value half.nnue", "export_net"},
         NonEmbeddedMessage,
         "",
         ""},
        {"another file, then a failed load, named",
         {"setoption name EvalFile value other.nnue", "setoption name EvalFile value half.nnue",
          "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         other_network_bytes()},
        {"network switched off at start",
         {"setoption name Use NNUE value false", "export_net copy.nnue"},
         "Network saved successfully to copy.nnue.",
         "copy.nnue",
         embedded},
    };
    for (const Case& c : cases) {
        // Cases share one directory, so a copy left by the case before could pass for this one's
        // output. Removing a file that does not exist is no error here.
        std::filesystem::remove(dir.path() + "copy.nnue");
        std::filesystem::remove(dir.path() + DefaultName);
        const EngineRun run = run_engine(c.commands, in_directory(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines.back(), c.answer) << c.name;
        // Checks both names in each case: the expected one must hold the expected bytes and the
        // other must be absent. An empty written_file matches neither name, so then both must be
        // absent.
        for (const std::string file : {"copy.nnue", DefaultName.c_str()})
            if (file == c.written_file)
                EXPECT_TRUE(read_file(dir.path() + file) == c.expected_bytes) << c.name;
            else
                EXPECT_FALSE(file_exists(dir.path() + file)) << c.name << " " << file;
    }
}

// Covers failures at two stages: the first two names cannot be opened for writing, while /dev/full
// opens normally and refuses the data. The system's own error text has to reach the answer.
TEST(ExportNet, AFailureSaysWhy) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir.path() + "folder");
    struct Case {
        std::string file;
        std::string answer;
    };
    const Case cases[] = {
        {"no/such/folder/x.nnue", "Failed to export a net. Cannot open no/such/folder/x.nnue: No such file or directory."},
        {"folder", "Failed to export a net. Cannot open folder: Is a directory."},
        {"/dev/full", "Failed to export a net. Writing /dev/full failed: No space left on device."},
    };
    for (const Case& c : cases) {
        const EngineRun run = run_engine({"export_net " + c.file}, in_directory(dir.path()));
        // A failed export is only reported; the engine goes on and ends normally.
        ASSERT_EQ(run.exit_status, 0) << c.file;
        ASSERT_FALSE(run.lines.empty()) << c.file;
        EXPECT_EQ(run.lines.back(), c.answer);
    }
}

// Every kind of unusable file is answered at once, on the "setoption", and
// never blocks it (a FIFO, a device); the network in use stays, and a search
// still ends the engine as long as EvalFile names the file that did not load.
TEST(EvalFile, AnUnusableFileIsAnsweredAtOnceAndTheNetworkInUseStays) {
    ScratchDirectory dir;
    const std::string good = other_network_bytes();
    std::string flipped = good;
    // Byte 0 is the low byte of the version word, so 0x16 becomes 0x36 and the rest of the file
    // stays valid.
    flipped[0] ^= 0x20;
    std::string bad_hash = good;
    // The network hash fills bytes 4 to 7. Changing byte 5 leaves the version intact, so the
    // reader gets as far as the hash.
    bad_hash[5] ^= 1;
    std::string bad_layer_hash = good;
    // The first byte after the 12-byte header and the description belongs to the input layer's
    // hash; version and network hash still match.
    bad_layer_hash[12 + Eval::NNUE::DefaultDescription.size()] ^= 1;
    std::string random_bytes(good.size(), '\0');
    // Gives the same bytes on each run, at the full size of a network, so the contents and not the
    // length cause the refusal. Byte 0 comes out as 0 and byte 1 as 0xBB, which already differs
    // from the version word's first byte, 0x16.
    for (std::size_t i = 0; i < random_bytes.size(); ++i)
        random_bytes[i] = char((i * 2654435761u) >> 13);
    write_file(dir.path() + "empty.nnue", "");
    write_file(dir.path() + "short.nnue", good.substr(0, good.size() - 1));
    write_file(dir.path() + "long.nnue", good + "x");
    // Just the version and hash words, both correct, with the description length missing.
    write_file(dir.path() + "header.nnue", good.substr(0, 8));
    write_file(dir.path() + "flipped.nnue", flipped);
    write_file(dir.path() + "hash.nnue", bad_hash);
    write_file(dir.path() + "layer.nnue", bad_layer_hash);
    write_file(dir.path() + "random.nnue", random_bytes);
    std::filesystem::create_directory(dir.path() + "folder.nnue");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // engine has to look at the file type first or it would hang.
    ASSERT_EQ(mkfifo((dir.path() + "fifo.nnue").c_str(), 0600), 0);
    {
        // Creates an empty file; the inner scope closes it before it is resized.
        std::ofstream sparse(dir.path() + "sparse.nnue");
    }
    // Grows to 4 GiB of zeros without writing them. The expected reason is the version word, not
    // the length, so the engine must judge the start without reading to the end. The cast keeps
    // the shift out of int range, where 4 << 30 would overflow.
    std::filesystem::resize_file(dir.path() + "sparse.nnue", std::uintmax_t(4) << 30);

    const std::string kept = ". The network in use stays " + DefaultName
                             + "; a search or eval will end the engine until EvalFile names a network that loads";
    // The reason is only the beginning of the text: for none.nnue a directory that depends on the
    // machine follows. That is why the answer is checked by its start and its end and not as a
    // whole.
    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"none.nnue", "not found in the current directory or in "},
        {"empty.nnue", "empty"},
        {"header.nnue", "truncated (shorter than a network file)"},
        {"short.nnue", "truncated (shorter than a network file)"},
        {"long.nnue", "longer than a network file (bytes after the last weight)"},
        {"flipped.nnue", "not a network file of this engine (wrong version word)"},
        {"hash.nnue", "made for another network architecture (wrong hash word)"},
        {"layer.nnue", "damaged (wrong input layer hash word)"},
        {"random.nnue", "not a network file of this engine (wrong version word)"},
        {"sparse.nnue", "not a network file of this engine (wrong version word)"},
        {"folder.nnue", "a directory"},
        {"fifo.nnue", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/stdin", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove(dir.path() + "copy.nnue");
        // One run shows three things in order: the complaint on setoption, the network still in
        // use through the export, and the exit caused by the search.
        const EngineRun run = run_engine({"setoption name EvalFile value " + c.file, "export_net copy.nnue", "go depth 1"},
                                         in_directory(dir.path()));
        // Index 0 holds a line printed before the first answer, so the complaint is at 1 and the
        // export's answer at 2. Stopping here keeps the indexing below in range.
        ASSERT_GE(run.lines.size(), 3u);
        const std::string start = "info string Network file " + c.file + " not loaded: " + c.reason;
        EXPECT_TRUE(run.lines[1].starts_with(start)) << run.lines[1];
        EXPECT_TRUE(run.lines[1].ends_with(kept)) << run.lines[1];
        EXPECT_EQ(run.lines[2], "Network saved successfully to copy.nnue.");
        EXPECT_TRUE(read_file(dir.path() + "copy.nnue") == Eval::NNUE::embedded_network());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.lines.back(), "info string ERROR: The engine will be terminated now.");
    }
}

// Our files are named after the first 12 hex digits of their SHA-256: a file
// whose contents disagree with its name is loaded, with a warning.
TEST(EvalFile, ANameThatPromisesAnotherSha256IsReported) {
    ScratchDirectory dir;
    const std::string bytes = other_network_bytes();
    const std::string digest = sha256_hex(bytes);
    const std::string matching = "nn-" + digest.substr(0, 12) + ".nnue";
    std::string other_digits = digest.substr(0, 12);
    // Picks a digit that is sure to differ from the real one, so the name stays 12 hex digits long
    // but no longer matches the contents.
    other_digits[11] = other_digits[11] == '0' ? '1' : '0';
    const std::string damaged = "nn-" + other_digits + ".nnue";
    for (const std::string& name : {matching, damaged, std::string("plain.nnue"), std::string("nn-notahexname.nnue")})
        write_file(dir.path() + name, bytes);

    struct Case {
        std::string file;
        bool warned;
    };
    // A name without 12 hex digits promises nothing and gets no warning. The last case gives a
    // full path, so the check has to look at the file name alone.
    for (const Case& c : {Case{matching, false}, Case{damaged, true}, Case{"plain.nnue", false},
                          Case{"nn-notahexname.nnue", false}, Case{dir.path() + damaged, true}}) {
        SCOPED_TRACE(c.file);
        EngineProcess engine(in_directory(dir.path()));
        const Lines answer = engine.ask("setoption name EvalFile value " + c.file);
        if (c.warned)
            EXPECT_EQ(answer, Lines{"info string Network file " + c.file + " does not match its name: its SHA-256 "
                                    "begins " + digest.substr(0, 12) + ", so it may be damaged"});
        else
            EXPECT_EQ(answer, Lines{});
        // The warning does not stop the load: the search has to name this file as the evaluation
        // in use.
        engine.send("go depth 1");
        EXPECT_TRUE(engine.wait_for_line("info string NNUE evaluation using " + c.file + " enabled"));
        EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
    }
}

TEST(EvalFile, FoundInTheCurrentDirectoryThenInTheProgramDirectory) {
    // The program directory comes from the program path: start the engine
    // through a link in a directory of its own.
    ScratchDirectory program_dir, work_dir;
    // The target is made absolute because a relative link would be resolved from the link's own
    // directory. The engine must look beside the link, not beside the file it points to.
    std::filesystem::create_symlink(std::filesystem::absolute(engine_path()), program_dir.path() + "varnok");
    const std::string beside_program = network_file_bytes(Eval::NNUE::random_network(5));
    write_file(program_dir.path() + "net.nnue", beside_program);

    EngineProcess::Launch launch = in_directory(work_dir.path());
    launch.program = program_dir.path() + "varnok";
    // The working directory has no net.nnue yet, so the only match is the one beside the program.
    EngineRun run = run_engine({"setoption name EvalFile value net.nnue", "export_net out.nnue"}, launch);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to out.nnue.");
    EXPECT_TRUE(read_file(work_dir.path() + "out.nnue") == beside_program);

    // A file of that name in the current directory comes first.
    write_file(work_dir.path() + "net.nnue", other_network_bytes());
    // Both directories now hold net.nnue. The seeds differ, so the exported bytes tell which one
    // was taken, and an out.nnue left from the first run would not match.
    run = run_engine({"setoption name EvalFile value net.nnue", "export_net out.nnue"}, launch);
    EXPECT_EQ(run.lines.back(), "Network saved successfully to out.nnue.");
    EXPECT_TRUE(read_file(work_dir.path() + "out.nnue") == other_network_bytes());
}

// No EvalFile is set, so this covers the load at start. The file placed under the default name
// holds another valid network, so picking it up would show in the export.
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
        // The full text in its exact order; only the file name changes between cases, and go and
        // eval must give the same lines.
        const Lines expected = {
            "info string ERROR: If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
            "compatible with the engine must be available.",
            "info string ERROR: The option is set to true, but the network file " + name
                + " was not loaded successfully.",
            "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
            "name, to the network file.",
            "info string ERROR: The default net " + DefaultName
                + " is built into this program: \"export_net\" writes it to a file, and its source is nets/"
                + DefaultName + " in the repository.",
            "info string ERROR: The engine will be terminated now."};
        EXPECT_EQ(run.exit_status, 1) << name << " " << c.command;
        // Each line is written whole; the command loop may answer between them.
        Lines errors;
        // Keeps only the error lines. The earlier complaint from setoption begins with "info
        // string Network file" and is left out by the prefix.
        for (const std::string& line : run.lines)
            if (line.starts_with("info string ERROR: "))
                errors.push_back(line);
        EXPECT_EQ(errors, expected) << name << " " << c.command;
        // Checked on the unfiltered output, so nothing may follow the announcement that the engine
        // ends.
        EXPECT_EQ(run.lines.back(), expected.back()) << name << " " << c.command;
    }
}

// The line naming the evaluation must appear during a search and come first in the answer to eval,
// with the same wording in both places.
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
        // Waits for the search to finish, so that its output does not end up in the answer to
        // eval.
        EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
        const Lines eval = engine.ask("eval");
        ASSERT_FALSE(eval.empty());
        EXPECT_EQ(eval.front(), c.line);
        // Matches only the fixed start and end of the line, since the value between them depends
        // on the network.
        const bool has_network_line = std::any_of(eval.begin(), eval.end(), [](const std::string& l) {
            return l.starts_with("NNUE evaluation:      ") && l.ends_with(" (white side)");
        });
        EXPECT_EQ(has_network_line, c.network_line_in_eval) << c.line;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

// The first search runs on the classical evaluation, then the network is switched on and the game
// goes on one move further. The second search must work although the one before it made no use of
// the network.
TEST(NetworkCheck, SwitchingTheNetworkOnMidGameSearchesWithIt) {
    EngineProcess engine;
    engine.send("setoption name Use NNUE value false");
    engine.send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5");
    engine.send("go depth 3");
    // The option changes only after the first search has answered, so no search is running at the
    // switch.
    ASSERT_TRUE(engine.wait_for_prefix("bestmove "));
    engine.send("setoption name Use NNUE value true");
    engine.send("position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6");
    engine.send("go depth 3");
    EXPECT_TRUE(engine.wait_for_line("info string NNUE evaluation using " + DefaultName + " enabled"));
    EXPECT_TRUE(engine.wait_for_prefix("bestmove "));
}

}  // namespace
}  // namespace Varnok::Test
