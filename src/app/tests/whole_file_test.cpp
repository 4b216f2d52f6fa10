// Whole-file writes through a named temporary file: each failing step leaves the old file as it
// was and says where it stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "app/whole_file.h"
#include "testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// O_TRUNC lets a stale temporary be replaced. A folder at the temporary path fails at opening and
// is left in place. A link to /dev/full fails on write, and the link is unlinked. In all three
// failing cases the target keeps "old\n".
TEST(WholeFile, WriteThroughATemporaryNamesTheStepThatFailed) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        WholeFileStep step;
        const char* left;     // the target's text afterwards
        bool temporary_left;  // what stood at the temporary path stays
    };
    const Case cases[] = {
        {"written", [](const TempDir&) {}, WholeFileStep::written, "new\n", false},
        {"a stale temporary file is replaced",
         [](const TempDir& d) { write_text(d.file("target.new"), "stale stale stale\n"); }, WholeFileStep::written,
         "new\n", false},
        {"a folder stands at the temporary path",
         [](const TempDir& d) { fs::create_directories(d.file("target.new")); }, WholeFileStep::opening, "old\n", true},
        {"the writes fail", [](const TempDir& d) { fs::create_symlink("/dev/full", d.file("target.new")); },
         WholeFileStep::writing, "old\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_text(dir.file("target"), "old\n");
        c.prepare(dir);
        EXPECT_EQ(write_file_whole_through(dir.file("target"), dir.file("target.new"), "new\n"), c.step);
        EXPECT_EQ(read_text(dir.file("target")), c.left);
        std::error_code ec;
        // symlink_status also counts a link as present when its target is a device or does not
        // exist, and the error_code overload avoids a throw when the path is absent.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.file("target.new"), ec)), c.temporary_left);
    }
}

// Renaming a file onto a non-empty folder fails, the temporary is unlinked, and the folder is left
// intact. write_file_whole, which uses a random temporary name, fails the same way and leaves only
// "target" in the folder.
TEST(WholeFile, ARenameOntoAFolderFailsAndRemovesTheTemporaryFile) {
    TempDir dir;
    fs::create_directories(dir.file("target/inside"));
    EXPECT_EQ(write_file_whole_through(dir.file("target"), dir.file("target.new"), "new\n"), WholeFileStep::renaming);
    EXPECT_TRUE(fs::is_directory(dir.file("target/inside")));
    EXPECT_FALSE(fs::exists(dir.file("target.new")));
    EXPECT_FALSE(write_file_whole(dir.file("target"), "new\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

// The temporary file is opened with mode 0666, which umask 022 masks to 0644, and the rename keeps
// that mode on the target.
TEST(WholeFile, TheTemporaryFileTakesTheUmasksMode) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    ASSERT_EQ(write_file_whole_through(dir.file("target"), dir.file("target.new"), "x"), WholeFileStep::written);
    ::umask(old_mask);
    EXPECT_EQ(fs::status(dir.file("target")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
