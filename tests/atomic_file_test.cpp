// The tools' whole-file writes: the old file survives every failure and no
// temporary is left behind.
#include "atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "support/networks.h"

namespace {

using Varnok::Test::file_exists;
using Varnok::Test::read_file;
using Varnok::Tools::AtomicFile;
using Varnok::Tools::write_atomically;

TEST(AtomicFile, ReplacesTheFileOnlyWhenTheWriteSucceeds) {
    Varnok::Test::ScratchDirectory dir;
    const std::string path = dir.path() + "out.txt";

    ASSERT_TRUE(write_atomically(path, std::string("first\n")));
    EXPECT_EQ(read_file(path), "first\n");
    ASSERT_TRUE(write_atomically(path, std::string("second\n")));
    EXPECT_EQ(read_file(path), "second\n");
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // The writer gives up half way: the old file stays as it was.
    EXPECT_FALSE(write_atomically(path, [](std::ostream& out) {
        out << "part";
        return false;
    }));
    EXPECT_EQ(read_file(path), "second\n");
    EXPECT_FALSE(file_exists(path + ".tmp"));
}

TEST(AtomicFile, FailuresToCreateOrRenameLeaveNoTemporary) {
    Varnok::Test::ScratchDirectory dir;
    // No folder to put the temporary in.
    EXPECT_FALSE(write_atomically(dir.path() + "missing/out.txt", std::string("x")));
    EXPECT_FALSE(file_exists(dir.path() + "missing"));

    // The target is a folder that is not empty: the rename fails.
    const std::string folder = dir.path() + "taken";
    std::filesystem::create_directory(folder);
    Varnok::Test::write_file(folder + "/kept", "kept");
    EXPECT_FALSE(write_atomically(folder, std::string("x")));
    EXPECT_EQ(read_file(folder + "/kept"), "kept");
    EXPECT_FALSE(file_exists(folder + ".tmp"));
}

TEST(AtomicFile, AnUncommittedTemporaryIsRemoved) {
    Varnok::Test::ScratchDirectory dir;
    const std::string path = dir.path() + "out.bin";
    Varnok::Test::write_file(path, "old");
    {
        AtomicFile file(path);
        EXPECT_EQ(file.temporary(), path + ".tmp");
        std::ofstream(file.temporary()) << "new";
        ASSERT_TRUE(file_exists(file.temporary()));
    }  // as when the writer throws
    EXPECT_FALSE(file_exists(path + ".tmp"));
    EXPECT_EQ(read_file(path), "old");
}

}  // namespace
