/*
 * Tests DiskSelectionStore and committed_disks against real folders. They cover the selection file
 * of three line-fed paths, the install slots disk-set-a and disk-set-b used in turn, and persist
 * keeping the old selection when writing fails. They also cover the import area's reserve, create
 * and discard, and the rule that folders the store deletes are never followed through links. Write
 * failures are produced in a child process under a 4-byte file-size limit, so the test process
 * keeps its own limits.
 */
#include "platform/disk_selection_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <iterator>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture_disks.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;
using tolvercast::platform::committed_disks;
using tolvercast::platform::DiskPaths;
using tolvercast::platform::DiskSelectionStore;
using tolvercast::platform::kDiskNames;

namespace {

// One temporary directory per case; the data folder inside it is not created by the store's
// constructor, only by a test, an install or reserve_import.
struct DataFolder {
    test_support::TempDir dir;
    // Members initialize in declaration order: dir must exist before data is derived from it, and
    // data before the store is built on it.
    fs::path data = fs::path(dir.path()) / "data";
    DiskSelectionStore store{data};

    fs::path selection() const { return data / "disk-selection.txt"; }
    // Slot 0 is disk-set-a and slot 1 is disk-set-b.
    fs::path slot(int i) const { return data / (i == 0 ? "disk-set-a" : "disk-set-b"); }

    // Installs the fixture set (with a marker file naming the installation) through the import area.
    DiskPaths install(const std::string& marker) const {
        std::string error;
        const fs::path import = store.create_import_directory(error);
        EXPECT_EQ(error, "");
        DiskPaths extracted;
        for (std::size_t i = 0; i < 3; ++i) extracted[i] = fixture_disks::write(import / kDiskNames[i], i);
        write_text((import / "marker").string(), marker);
        DiskPaths installed;
        EXPECT_TRUE(store.publish_import(extracted, installed, error)) << error;
        return installed;
    }
};

// The exact text the store writes: each of the three paths followed by a line feed.
std::string selection_text(const DiskPaths& paths) {
    return paths[0].native() + "\n" + paths[1].native() + "\n" + paths[2].native() + "\n";
}

}  // namespace

TEST(DiskSelectionStore, ReadTable) {
    // A path of exactly kMaxSelectionPath characters is accepted; the case with one more character
    // is refused.
    const std::string long_line(tolvercast::platform::detail::kMaxSelectionPath, 'p');
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        DiskPaths paths{};
    };
    const std::vector<Case> cases = {
        {"three lines", "/a\n/b\n/c\n", true, {"/a", "/b", "/c"}},
        {"no line feed after the third", "/a\n/b\n/c", true, {"/a", "/b", "/c"}},
        {"carriage returns stay in the paths", "/a\r\n/b\r\n/c\r\n", true, {"/a\r", "/b\r", "/c\r"}},
        {"relative paths are not checked", "a\nb\nc\n", true, {"a", "b", "c"}},
        {"the longest path", long_line + "\n/b\n/c\n", true, {long_line, "/b", "/c"}},
        {"a longer path", long_line + "q\n/b\n/c\n", false},
        {"two lines", "/a\n/b\n", false},
        {"two lines, no line feed", "/a\n/b", false},
        {"an empty fourth line", "/a\n/b\n/c\n\n", false},
        {"a fourth line", "/a\n/b\n/c\n/d", false},
        {"an empty line", "/a\n\n/c\n", false},
        {"an empty file", "", false},
        {"a zero byte in a path", std::string("/a\n/b\0x\n/c\n", 11), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        fs::create_directories(folder.data);
        write_text(folder.selection().string(), c.text);
        // Seeded so a refused read must leave every path as it was.
        DiskPaths out = {"x", "y", "z"};
        EXPECT_EQ(folder.store.read(out), c.accepted);
        EXPECT_EQ(out, c.accepted ? c.paths : (DiskPaths{"x", "y", "z"}));
    }
}

TEST(DiskSelectionStore, ReadRefusesWhatIsNoSelectionFile) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a FIFO, without blocking", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        {"far too large", [](const fs::path& p) { write_text(p.string(), std::string(1 << 20, 'a') + "\nb\nc\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        fs::create_directories(folder.data);
        c.make(folder.selection());
        DiskPaths out;
        // A selection that is missing, not a regular file, or oversized counts as no selection:
        // read fails, committed_disks fails with no error text, and the first slot is the inactive
        // one.
        EXPECT_FALSE(folder.store.read(out));
        std::string error;
        EXPECT_FALSE(committed_disks(folder.data, out, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(folder.store.inactive_slot(error), folder.slot(0));
    }
}

TEST(DiskSelectionStore, CommittedDisks) {
    DataFolder folder;
    const DiskPaths installed = folder.install("first");
    DiskPaths out;
    std::string error;
    ASSERT_TRUE(committed_disks(folder.data, out, error));
    EXPECT_EQ(out, installed);
    EXPECT_EQ(error, "");

    // Carriage-return line ends: the paths keep them and name no file.
    write_text(folder.selection().string(),
               installed[0].native() + "\r\n" + installed[1].native() + "\r\n" + installed[2].native() + "\r\n");
    DiskPaths kept = {"x", "y", "z"};
    // A carriage return stays part of each path, so committed_disks checks files that do not
    // exist, reports the first one, and leaves `kept` unchanged.
    EXPECT_FALSE(committed_disks(folder.data, kept, error));
    EXPECT_EQ(error, "Disk.1 is not a regular file");
    EXPECT_EQ(kept, (DiskPaths{"x", "y", "z"}));

    write_text(folder.selection().string(), selection_text(installed));
    fs::remove(installed[1]);
    // Cleared so the expected text comes from this call alone.
    error.clear();
    EXPECT_FALSE(committed_disks(folder.data, kept, error));
    EXPECT_EQ(error, "Disk.2 is not a regular file");
}

// Across these cases the second slot is inactive exactly when some path lies inside disk-set-a and
// none inside disk-set-b; every other mix gives the first slot.
TEST(DiskSelectionStore, InactiveSlotTable) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // relative to the data folder; "/..." stays absolute
        int slot;
    };
    const std::vector<Case> cases = {
        {"in the first slot", {"disk-set-a/Disk.1", "disk-set-a/Disk.2", "disk-set-a/sub/Disk.3"}, 1},
        {"in the second slot", {"disk-set-b/Disk.1", "disk-set-b/Disk.2", "disk-set-b/Disk.3"}, 0},
        {"in neither slot", {"/elsewhere/Disk.1", "/elsewhere/Disk.2", "/elsewhere/Disk.3"}, 0},
        {"one in the first slot", {"/elsewhere/Disk.1", "disk-set-a/Disk.2", "/elsewhere/Disk.3"}, 1},
        {"a slot named like the first", {"disk-set-ab/Disk.1", "disk-set-ab/Disk.2", "disk-set-ab/Disk.3"}, 0},
        {"through the first slot into the second",
         {"disk-set-a/x/../../disk-set-b/Disk.1", "disk-set-b/Disk.2", "disk-set-b/Disk.3"},
         0},
        {"both slots", {"disk-set-a/Disk.1", "disk-set-b/Disk.2", "disk-set-a/Disk.3"}, 0},
        {"both slots, the second first", {"disk-set-b/Disk.1", "disk-set-a/Disk.2", "disk-set-b/Disk.3"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        fs::create_directories(folder.data);
        std::string text;
        for (const std::string& line : c.lines)
            text += (line[0] == '/' ? fs::path(line) : folder.data / line).native() + "\n";
        write_text(folder.selection().string(), text);
        std::string error;
        const fs::path slot = folder.store.inactive_slot(error);
        EXPECT_EQ(slot, folder.slot(c.slot));
        EXPECT_EQ(error, "");
    }
}

// The first install goes to disk-set-a, the second to disk-set-b, and the third empties and reuses
// disk-set-a, because the selection then points into disk-set-b.
TEST(DiskSelectionStore, SlotsAlternate) {
    DataFolder folder;
    std::string error;
    EXPECT_EQ(folder.store.inactive_slot(error), folder.slot(0));  // first start: no selection

    const DiskPaths first = folder.install("first");
    EXPECT_EQ(first[0], folder.slot(0) / "Disk.1");
    EXPECT_EQ(read_text(folder.selection().string()), selection_text(first));
    // A successful publish leaves no import directory behind.
    EXPECT_FALSE(fs::exists(folder.store.import_directory()));

    const DiskPaths second = folder.install("second");
    EXPECT_EQ(second[2], folder.slot(1) / "Disk.3");
    EXPECT_EQ(read_text(folder.selection().string()), selection_text(second));
    EXPECT_EQ(read_text((folder.slot(0) / "marker").string()), "first");  // the previous set stays

    const DiskPaths third = folder.install("third");
    EXPECT_EQ(third, first);
    EXPECT_EQ(read_text((folder.slot(0) / "marker").string()), "third");  // emptied and reused
    EXPECT_EQ(read_text((folder.slot(1) / "marker").string()), "second");
    EXPECT_EQ(read_text(folder.selection().string()), selection_text(third));
    EXPECT_FALSE(fs::exists(folder.data / "disk-selection.txt.new"));
}

TEST(DiskSelectionStore, FailedPersistKeepsTheOldSelection) {
    struct Case {
        const char* what;
        std::function<void(const DataFolder&)> prepare;
        DiskPaths paths;
        std::string error;
    };
    // An empty path is refused with the same line-break text as a real line break, before any file
    // is written.
    const std::vector<Case> cases = {
        {"an empty path", [](const DataFolder&) {}, {"/a", "", "/c"}, "Disk paths must not contain line breaks"},
        {"a line feed", [](const DataFolder&) {}, {"/a", "/b", "/c\n/d"}, "Disk paths must not contain line breaks"},
        {"a carriage return",
         [](const DataFolder&) {},
         {"/a\r", "/b", "/c"},
         "Disk paths must not contain line breaks"},
        {"a folder stands at the selection's place",
         [](const DataFolder& f) {
             fs::remove(f.selection());
             fs::create_directories(f.selection() / "inside");
         },
         {"/a", "/b", "/c"},
         "Could not publish the disk selection: a folder stands there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        fs::create_directories(folder.data);
        write_text(folder.selection().string(), "/old1\n/old2\n/old3\n");
        c.prepare(folder);
        std::string error;
        EXPECT_FALSE(folder.store.persist(c.paths, error));
        EXPECT_EQ(error, c.error);
        // When a folder stands at the selection's place there is no file to compare, so the
        // contents are checked only when a regular file is there.
        if (fs::is_regular_file(folder.selection())) {
            EXPECT_EQ(read_text(folder.selection().string()), "/old1\n/old2\n/old3\n");
        }
        // Every failure must leave the data folder with only the selection entry, whether it is a
        // file or the planted folder.
        for (const auto& entry : fs::directory_iterator(folder.data)) {
            EXPECT_EQ(entry.path().filename(), "disk-selection.txt") << "nothing is left beside the selection";
        }
    }
}

// A write cut short (here by a file-size limit, as a full disk would) keeps the old selection, says why, and
// leaves no temporary file.
TEST(DiskSelectionStore, FailedWriteKeepsTheOldSelection) {
    DataFolder folder;
    fs::create_directories(folder.data);
    write_text(folder.selection().string(), "/old1\n/old2\n/old3\n");
    const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // as the program does
        // The 18-byte text "/new1\n/new2\n/new3\n" exceeds the 4-byte limit. With SIGXFSZ ignored,
        // the write fails with EFBIG ("File too large") instead of the signal ending the child.
        const rlimit limit{4, 4};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        std::string error;
        if (folder.store.persist({"/new1", "/new2", "/new3"}, error)) return 11;
        return error == "Could not finish the disk selection: writing failed: File too large" ? 0 : 12;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.err;
    EXPECT_EQ(read_text(folder.selection().string()), "/old1\n/old2\n/old3\n");
    // Only the old selection remains, so the temporary file was removed after the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.data), fs::directory_iterator()), 1);
}

// A link planted under the name an older writer used for its temporary file is never written through.
TEST(DiskSelectionStore, PersistNeverWritesThroughALinkBesideTheSelection) {
    DataFolder folder;
    fs::create_directories(folder.data);
    write_text((fs::path(folder.dir.path()) / "outside").string(), "outside\n");
    // The planted link points at a file outside the data folder whose contents are checked
    // afterwards.
    fs::create_symlink(fs::path(folder.dir.path()) / "outside", folder.data / "disk-selection.txt.new");
    std::string error;
    ASSERT_TRUE(folder.store.persist({"/a", "/b", "/c"}, error)) << error;
    EXPECT_EQ(read_text(folder.selection().string()), "/a\n/b\n/c\n");
    EXPECT_EQ(read_text((fs::path(folder.dir.path()) / "outside").string()), "outside\n");
    // The link still stands and its target is unchanged after a successful persist.
    EXPECT_TRUE(fs::is_symlink(folder.data / "disk-selection.txt.new"));
}

TEST(DiskSelectionStore, PersistFailuresWithoutASelectionFile) {
    // The selection's place is taken by a folder: the rename fails and the temporary file goes.
    DataFolder folder;
    // The folder takes the selection's own name, so the final rename cannot replace it.
    fs::create_directories(folder.selection() / "inside");
    std::string error;
    EXPECT_FALSE(folder.store.persist_direct({"/a", "/b", "/c"}, error));
    EXPECT_EQ(error, "Could not publish the disk selection: a folder stands there");
    EXPECT_TRUE(fs::is_directory(folder.selection() / "inside"));
    // One entry left: the planted folder, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.data), fs::directory_iterator()), 1);

    // persist does not make the data folder.
    DataFolder missing;
    error.clear();
    // The data folder was never made, so staging the temporary file fails and persist does not
    // create the folder.
    EXPECT_FALSE(missing.store.persist({"/a", "/b", "/c"}, error));
    EXPECT_EQ(error,
              "Could not stage the disk selection: creating the temporary file failed: No such file or directory");
    EXPECT_FALSE(fs::exists(missing.data));
}

// A selection edited by hand to name images in both slots still serves as the remembered set, and the next install
// replaces it: the new set goes into the first slot, whose old files stay aside until the new selection is written.
TEST(DiskSelectionStore, PublishReplacesASelectionSpanningBothSlots) {
    DataFolder folder;
    const DiskPaths first = folder.install("first");
    const DiskPaths second = folder.install("second");
    // A hand-edited selection taking Disk.1 and Disk.3 from disk-set-a and Disk.2 from disk-set-b.
    const std::string mixed = selection_text({first[0], second[1], first[2]});
    write_text(folder.selection().string(), mixed);
    DiskPaths out;
    std::string error;
    EXPECT_TRUE(committed_disks(folder.data, out, error)) << error;

    // The selection cannot be written (a file-size limit): the old slot comes back whole, the selection is kept.
    const fs::path import = folder.store.create_import_directory(error);
    DiskPaths extracted;
    for (std::size_t i = 0; i < 3; ++i) extracted[i] = fixture_disks::write(import / kDiskNames[i], i);
    write_text((import / "marker").string(), "third");
    const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        DiskPaths ignored;
        std::string failure;
        return folder.store.publish_import(extracted, ignored, failure) ? 11 : 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.err;
    EXPECT_EQ(read_text(folder.selection().string()), mixed);
    // After the failed publish disk-set-a holds its old files again, and no set-aside folder is
    // left.
    EXPECT_EQ(read_text((folder.slot(0) / "marker").string()), "first");
    EXPECT_EQ(read_text((folder.slot(1) / "marker").string()), "second");
    EXPECT_TRUE(committed_disks(folder.data, out, error)) << error;
    EXPECT_FALSE(fs::exists(folder.data / "disk-set-a.retired"));

    const DiskPaths third = folder.install("third");
    // The real install also lands in disk-set-a and rewrites the mixed selection, leaving
    // disk-set-b as it was.
    EXPECT_EQ(third[0], folder.slot(0) / "Disk.1");
    EXPECT_EQ(read_text(folder.selection().string()), selection_text(third));
    EXPECT_EQ(read_text((folder.slot(0) / "marker").string()), "third");
    EXPECT_EQ(read_text((folder.slot(1) / "marker").string()), "second");
    EXPECT_FALSE(fs::exists(folder.data / "disk-set-a.retired"));
    EXPECT_FALSE(fs::exists(folder.store.import_directory()));
    EXPECT_TRUE(committed_disks(folder.data, out, error)) << error;
    EXPECT_EQ(out, third);
}

// publish_import refuses any extracted path that is missing, a folder, the import itself, or
// outside the import even through "..". It refuses before it makes a slot or a selection, and
// leaves the import as it was.
TEST(DiskSelectionStore, PublishRefusesWhatIsNotInTheImport) {
    struct Case {
        const char* what;
        std::function<fs::path(const DataFolder&, const fs::path& import)> third;
    };
    const std::vector<Case> cases = {
        {"outside the import",
         [](const DataFolder& f, const fs::path&) { return fixture_disks::write(f.data / "elsewhere" / "Disk.3", 2); }},
        {"through the import and out",
         [](const DataFolder& f, const fs::path& import) {
             fixture_disks::write(f.data / "elsewhere" / "Disk.3", 2);
             // Starts inside the import but leads out of it through "..", so the check must follow
             // the path's ".." steps rather than its prefix.
             return import / ".." / "elsewhere" / "Disk.3";
         }},
        {"missing", [](const DataFolder&, const fs::path& import) { return import / "Disk.3"; }},
        {"a folder",
         [](const DataFolder&, const fs::path& import) {
             fs::create_directories(import / "Disk.3");
             return import / "Disk.3";
         }},
        {"the import folder itself", [](const DataFolder&, const fs::path& import) { return import; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        std::string error;
        const fs::path import = folder.store.create_import_directory(error);
        DiskPaths extracted = {fixture_disks::write(import / "Disk.1", 0), fixture_disks::write(import / "Disk.2", 1),
                               c.third(folder, import)};
        DiskPaths out;
        EXPECT_FALSE(folder.store.publish_import(extracted, out, error));
        EXPECT_EQ(error, "An extracted disk is missing or outside the prepared import");
        EXPECT_FALSE(fs::exists(folder.slot(0)));
        EXPECT_FALSE(fs::exists(folder.selection()));
        EXPECT_TRUE(fs::exists(import / "Disk.1"));
    }
}

// When the selection cannot be written after the new set is in place, the new slot disk-set-b and
// the import are both removed, and the old selection and disk-set-a stay.
TEST(DiskSelectionStore, PublishWhosePersistFailsRemovesTheNewSlot) {
    DataFolder folder;
    const DiskPaths first = folder.install("first");
    const std::string before = read_text(folder.selection().string());
    std::string error;
    const fs::path import = folder.store.create_import_directory(error);
    DiskPaths extracted;
    for (std::size_t i = 0; i < 3; ++i) extracted[i] = fixture_disks::write(import / kDiskNames[i], i);
    // The selection cannot be written (a file-size limit): the new slot goes again.
    const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        DiskPaths out;
        std::string failure;
        if (folder.store.publish_import(extracted, out, failure)) return 11;
        return failure == "Could not finish the disk selection: writing failed: File too large" ? 0 : 12;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.err;
    EXPECT_FALSE(fs::exists(folder.slot(1)));
    EXPECT_FALSE(fs::exists(import));
    EXPECT_EQ(read_text(folder.selection().string()), before);
    EXPECT_EQ(read_text((folder.slot(0) / "marker").string()), "first");
}

TEST(DiskSelectionStore, ImportArea) {
    DataFolder folder;
    std::string error;
    // Reserving makes the data folder and clears a leftover import area with the extractor's staging folder.
    fs::create_directories(folder.data / "disk-import" / "old");
    fs::create_directories(folder.data / "disk-import.kestov-stage" / "old");
    // reserve_import makes the data folder and clears both leftovers, but returns the import path
    // without creating the import folder.
    EXPECT_EQ(folder.store.reserve_import(error), folder.data / "disk-import");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fs::exists(folder.data / "disk-import"));
    EXPECT_FALSE(fs::exists(folder.data / "disk-import.kestov-stage"));
    // create_import_directory then makes the import folder, empty.
    EXPECT_EQ(folder.store.create_import_directory(error), folder.data / "disk-import");
    EXPECT_TRUE(fs::is_directory(folder.data / "disk-import"));
    EXPECT_TRUE(fs::is_empty(folder.data / "disk-import"));

    // A data folder that is a file: unavailable, and neither clearing can succeed.
    DataFolder file;
    // The data folder path is a regular file, so no import area can be made under it.
    write_text(file.data.string(), "not a folder");
    EXPECT_EQ(file.store.reserve_import(error), fs::path());
    EXPECT_EQ(error, "The application data directory is unavailable");
    EXPECT_EQ(file.store.create_import_directory(error), fs::path());
    EXPECT_EQ(error, "The application data directory is unavailable");
    error.clear();
    file.store.discard_import(error);
    // discard_import reports each folder it could not clear, joined with "; ".
    EXPECT_EQ(error, "could not clear " + (file.data / "disk-import").native() + "; could not clear " +
                         (file.data / "disk-import.kestov-stage").native());
    // The file at the data folder's place is left untouched.
    EXPECT_EQ(read_text(file.data.string()), "not a folder");
}

TEST(DiskSelectionStore, ImportAreaThatCannotBeMade) {
    // Nothing, not even root, makes a folder inside /proc/self.
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    // The data folder exists but no folder can be made inside it, so creation itself must fail.
    DiskSelectionStore store("/proc/self");
    std::string error;
    EXPECT_EQ(store.create_import_directory(error), fs::path());
    EXPECT_TRUE(error.starts_with("The disk import area could not be created: ")) << error;
    // The failure must be the creation's own error, not the not-a-directory text.
    EXPECT_NE(error, "The disk import area could not be created: not a directory");
}

// inside works on the path text: "." and ".." steps are applied, a trailing slash is ignored, and
// a relative path is never inside an absolute folder. For example, "/d/a/../b/x" becomes "/d/b/x",
// which is outside "/d/a".
TEST(DiskSelectionStore, InsideIsLexical) {
    using tolvercast::platform::detail::inside;
    struct Case {
        const char* path;
        const char* folder;
        bool in;
    };
    const Case cases[] = {
        {"/d/a/x", "/d/a", true},   {"/d/a", "/d/a", true},         {"/d/a/", "/d/a", true},
        {"/d/ab/x", "/d/a", false}, {"/d/a/../b/x", "/d/a", false}, {"/d/a/x/../../b", "/d/a", false},
        {"/d/a/./x", "/d/a", true}, {"d/a/x", "/d/a", false},       {"/d", "/d/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(inside(c.path, c.folder), c.in) << c.path << " in " << c.folder;
}

// Links planted where the store deletes folders (the import area, its staging folder, an install slot) are removed
// as links: what they point at, outside the data folder, stays.
TEST(DiskSelectionStore, FoldersItDeletesAreNeverFollowed) {
    DataFolder folder;
    const DiskPaths first = folder.install("first");
    const fs::path outside = fs::path(folder.dir.path()) / "outside";
    for (const char* name : {"import", "stage", "slot"}) {
        fs::create_directories(outside / name);
        write_text((outside / name / "keep").string(), "keep\n");
    }
    // Links stand where the import area, the extractor's staging folder and the unused slot
    // disk-set-b would be deleted.
    fs::create_directory_symlink(outside / "import", folder.data / "disk-import");
    fs::create_directory_symlink(outside / "stage", folder.data / "disk-import.kestov-stage");
    fs::create_directory_symlink(outside / "slot", folder.slot(1));
    std::string error;
    folder.store.discard_import(error);
    EXPECT_EQ(error, "");
    // symlink_status checks the link itself, so this shows the link was removed rather than merely
    // left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.data / "disk-import")));
    // The selection points into disk-set-a, so this install goes to disk-set-b, where the link
    // stood.
    const DiskPaths second = folder.install("second");  // into the slot the link stood at
    EXPECT_EQ(second[0], folder.slot(1) / "Disk.1");
    EXPECT_FALSE(fs::is_symlink(folder.slot(1)));
    // Each outside folder still holds only its "keep" file with its text unchanged.
    for (const char* name : {"import", "stage", "slot"}) {
        EXPECT_EQ(read_text((outside / name / "keep").string()), "keep\n") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside / name), fs::directory_iterator()), 1) << name;
    }
}
