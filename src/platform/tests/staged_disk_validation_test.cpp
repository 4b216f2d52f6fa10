#include "platform/staged_disk_validation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fixture_disks.h"
#include "support/lease_holder.h"
#include "support/zip_writer.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {
// The one rename to fail next, named by its new path (empty: none), and the failure's reason.
std::string g_failing_rename;
int g_rename_errno = EXDEV;
}  // namespace

// Stands in for the system's rename in this test program (the standard library's and the store's calls reach it):
// a rename whose new path is the one chosen fails once, as one onto another file system or a failing disk does.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (!g_failing_rename.empty() && g_failing_rename == to) {
        g_failing_rename.clear();
        errno = g_rename_errno;
        return -1;
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

using setup_ui::StagedFile;
using test_support::read_text;
using test_support::write_text;
using tolvercast::platform::committed_disks;
using tolvercast::platform::DiskPaths;
using tolvercast::platform::DiskSelectionStore;
using tolvercast::platform::validate_staged_disks;

namespace {

const std::string kAllThree = "All three images are required: Disk.1, Disk.2, and Disk.3";

std::string disk(std::size_t index) { return fixture_disks::bytes(index); }

// Every entry under the data folder with its content (files) or "/" (folders): the state a failure must keep.
std::map<std::string, std::string> snapshot(const fs::path& data) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::is_directory(data, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(data).string();
        out[name] = it->is_directory() ? "/" : read_text(it->path().string());
    }
    return out;
}

// A data folder that already holds one installed set, and a place for the files the session staged.
struct InstalledSet {
    test_support::TempDir dir;
    fs::path root = dir.path();
    fs::path data = root / "data";
    DiskSelectionStore store{data};
    DiskPaths in_use;

    InstalledSet() {
        std::string error;
        const fs::path import = store.create_import_directory(error);
        DiskPaths extracted;
        for (std::size_t i = 0; i < 3; ++i)
            extracted[i] = fixture_disks::write(import / tolvercast::platform::kDiskNames[i], i);
        EXPECT_TRUE(store.publish_import(extracted, in_use, error)) << error;
    }

    StagedFile loose(const std::string& name, const std::string& bytes) const {
        const fs::path path = root / "staged" / name;
        fixture_disks::write_file(path, bytes);
        return StagedFile{"id", name, name, path, bytes.size(), false};
    }
    StagedFile loose_disk(std::size_t index) const {
        return loose(std::string(tolvercast::platform::kDiskNames[index]), disk(index));
    }
    StagedFile archive(const std::string& picked_name, const std::vector<ZipItem>& items) const {
        const fs::path path = write_zip(root / "staged" / ("archive-" + picked_name), items);
        return StagedFile{"archive", picked_name, picked_name, path, fs::file_size(path), true};
    }
};

std::vector<ZipItem> disk_items(const std::string& prefix = "") {
    return {{prefix + "Disk.1", disk(0)}, {prefix + "Disk.2", disk(1)}, {prefix + "Disk.3", disk(2)}};
}

bool in_slot_a(const fs::path& path, const fs::path& data) {
    return path.native().starts_with((data / "disk-set-a").native() + "/");
}

}  // namespace

TEST(StagedDiskValidation, InstallsALooseSet) {
    InstalledSet setup;
    const std::vector<StagedFile> staged = {setup.loose_disk(2), setup.loose_disk(0), setup.loose_disk(1)};
    EXPECT_EQ(validate_staged_disks(&setup.store, staged), "");
    DiskPaths installed;
    std::string error;
    ASSERT_TRUE(committed_disks(setup.data, installed, error)) << error;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(installed[i], setup.data / "disk-set-b" / tolvercast::platform::kDiskNames[i]);
        EXPECT_EQ(read_text(installed[i].string()), disk(i));
    }
    EXPECT_EQ(read_text(setup.in_use[0].string()), disk(0));  // the set before stays in its slot
    EXPECT_FALSE(fs::exists(setup.data / "disk-import"));
    EXPECT_TRUE(fs::exists(staged[0].path));  // the session's copies belong to the session
}

TEST(StagedDiskValidation, InstallsAnArchive) {
    InstalledSet setup;
    const std::vector<ZipItem> items = {{"set/", "", false},
                                        {"set/Disk.1", disk(0)},
                                        {"set/Disk.2", disk(1), false},
                                        {"Disk.3", disk(2)},
                                        {"readme.txt", "kept with the set\n"}};
    EXPECT_EQ(validate_staged_disks(&setup.store, {setup.archive("set.zip", items)}), "");
    DiskPaths installed;
    std::string error;
    ASSERT_TRUE(committed_disks(setup.data, installed, error)) << error;
    const fs::path slot = setup.data / "disk-set-b";
    EXPECT_EQ(installed, (DiskPaths{slot / "set/Disk.1", slot / "set/Disk.2", slot / "Disk.3"}));
    EXPECT_EQ(read_text((slot / "readme.txt").string()), "kept with the set\n");
    EXPECT_FALSE(fs::exists(setup.data / "disk-import"));
    EXPECT_FALSE(fs::exists(setup.data / "disk-import.kestov-stage"));
}

// An archive as the zip tool writes it, installed in turn over the set in use.
TEST(StagedDiskValidation, InstallsAnArchiveMadeByZip) {
    InstalledSet setup;
    const fs::path tree = setup.root / "tree";
    fixture_disks::write(tree / "set" / "Disk.1", 0);
    fixture_disks::write(tree / "set" / "Disk.2", 1);
    fixture_disks::write(tree / "Disk.3", 2);
    write_text((tree / "readme.txt").string(), "notes\n");
    const fs::path archive = setup.root / "player.zip";
    const test_support::ChildOutcome zipped = test_support::run_in_child([&] {
        if (::chdir(tree.c_str()) != 0) return 126;
        ::execlp("zip", "zip", "-q", "-r", archive.c_str(), "set", "Disk.3", "readme.txt", static_cast<char*>(nullptr));
        return 127;
    });
    if (zipped.exited && zipped.status == 127) GTEST_SKIP() << "no zip tool";
    ASSERT_TRUE(zipped.exited && zipped.status == 0) << zipped.err;

    for (const char* slot : {"disk-set-b", "disk-set-a"}) {
        SCOPED_TRACE(slot);
        const StagedFile staged{"archive", "player.zip", "player.zip", archive, fs::file_size(archive), true};
        EXPECT_EQ(validate_staged_disks(&setup.store, {staged}), "");
        DiskPaths installed;
        std::string error;
        ASSERT_TRUE(committed_disks(setup.data, installed, error)) << error;
        EXPECT_EQ(installed[0], setup.data / slot / "set" / "Disk.1");
        EXPECT_EQ(installed[2], setup.data / slot / "Disk.3");
        EXPECT_EQ(read_text((setup.data / slot / "readme.txt").string()), "notes\n");
    }
}

// Every refusal, with the data folder exactly as it was: nothing is half-installed and the set in use stays.
TEST(StagedDiskValidation, RefusalsLeaveTheDataFolderAsItWas) {
    std::string longer = disk(1) + "!";
    std::string other = disk(2);
    other[1000] ^= 1;
    struct Case {
        const char* what;
        std::function<std::vector<StagedFile>(const InstalledSet&)> staged;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"nothing staged", [](const InstalledSet&) { return std::vector<StagedFile>{}; }, kAllThree},
        {"two images only",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.loose_disk(0), s.loose_disk(1)};
         },
         kAllThree},
        {"one image twice",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.loose_disk(0), s.loose_disk(1), s.loose_disk(0)};
         },
         "Each disk image must be provided exactly once"},
        {"a file that is no disk",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.loose_disk(0), s.loose("disk.1", disk(0))};
         },
         "The chosen files include something that is not part of the disk set: disk.1"},
        {"two archives",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.archive("a.zip", disk_items()), s.archive("b.zip", disk_items())};
         },
         "Provide one archive, not two"},
        {"an archive with a loose image",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.archive("a.zip", disk_items()), s.loose_disk(0)};
         },
         "Provide either one ZIP or the three disk images, not both"},
        {"a loose image of the wrong size",
         [&](const InstalledSet& s) {
             return std::vector<StagedFile>{s.loose_disk(0), s.loose("Disk.2", longer), s.loose_disk(2)};
         },
         "Disk.2 has the wrong size"},
        {"a loose image of other content",
         [&](const InstalledSet& s) {
             return std::vector<StagedFile>{s.loose_disk(0), s.loose_disk(1), s.loose("Disk.3", other)};
         },
         "Disk.3 does not match the supported disk identity"},
        {"an archive without Disk.3",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{s.archive("a.zip", {{"Disk.1", disk(0)}, {"Disk.2", disk(1)}})};
         },
         kAllThree},
        {"an archive with Disk.1 twice",
         [](const InstalledSet& s) {
             std::vector<ZipItem> items = disk_items("a/");
             items.push_back({"b/Disk.1", disk(0)});
             return std::vector<StagedFile>{s.archive("a.zip", items)};
         },
         "The archive contains more than one Disk.1"},
        {"an archive whose Disk.2 has the wrong size",
         [&](const InstalledSet& s) {
             return std::vector<StagedFile>{
                 s.archive("a.zip", {{"Disk.1", disk(0)}, {"Disk.2", longer}, {"Disk.3", disk(2)}})};
         },
         "Disk.2 has the wrong size"},
        {"an archive whose Disk.3 is another image",
         [](const InstalledSet& s) {
             return std::vector<StagedFile>{
                 s.archive("a.zip", {{"Disk.1", disk(0)}, {"Disk.2", disk(1)}, {"Disk.3", disk(0)}})};
         },
         "Disk.3 does not match the supported disk identity"},
        {"a file that is no archive",
         [](const InstalledSet& s) {
             StagedFile file = s.loose("a.zip", "plain text, not a ZIP\n");
             file.archive = true;
             return std::vector<StagedFile>{file};
         },
         "a.zip is not a ZIP archive"},
        {"an empty file picked as the archive: named as picked, not by its private copy",
         [](const InstalledSet& s) {
             StagedFile file = s.loose("archive-staged.zip", "");
             file.name = file.label = "set.zip";
             file.archive = true;
             return std::vector<StagedFile>{file};
         },
         "set.zip is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSet setup;
        const std::vector<StagedFile> staged = c.staged(setup);
        const auto before = snapshot(setup.data);
        EXPECT_EQ(validate_staged_disks(&setup.store, staged), c.error);
        EXPECT_EQ(snapshot(setup.data), before);
    }
}

// A staged copy that cannot be read when its digest is taken (another process holds a write lease on it): the
// refusal names the disk, not the private path of the copy.
TEST(StagedDiskValidation, AnUnreadableCopyIsNamedAsThePlayerKnowsIt) {
    InstalledSet setup;
    const std::vector<StagedFile> staged = {setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)};
    LeaseHolder lease(staged[1].path);
    if (!lease.held()) GTEST_SKIP() << "no file leases here";
    const std::string error = validate_staged_disks(&setup.store, staged);
    EXPECT_EQ(error, "cannot open file for SHA-256: Disk.2");
    EXPECT_EQ(error.find(setup.root.string()), std::string::npos);
}

// Archives that break a rule of the ZIP reader: refused before anything is installed, with no import area or
// extraction staging left behind.
TEST(StagedDiskValidation, HostileArchivesAreRefused) {
    const std::string big(5 << 20, '\0');
    const std::string part(3 << 20, '\0');
    std::vector<ZipItem> many = disk_items();
    for (int i = 0; i < 126; ++i) many.push_back({"extra/" + std::to_string(i), "x"});
    std::vector<ZipItem> swollen = disk_items();
    for (int i = 0; i < 5; ++i) swollen.push_back({"fill/" + std::to_string(i), part});
    std::vector<ZipItem> late_crc = disk_items();
    late_crc.back().bad_crc = true;
    std::vector<ZipItem> encrypted = disk_items();
    encrypted[1].flags = 1;
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a name that climbs out",
         {{"Disk.1", disk(0)}, {"../Disk.2", disk(1)}, {"Disk.3", disk(2)}},
         "hostile.zip holds a file whose name is not allowed"},
        {"an absolute name",
         {{"/tmp/Disk.1", disk(0)}, {"Disk.2", disk(1)}, {"Disk.3", disk(2)}},
         "hostile.zip holds a file whose name is not allowed"},
        {"names that differ in case only",
         [&] {
             std::vector<ZipItem> items = disk_items();
             items.push_back({"DISK.1", disk(0)});
             return items;
         }(),
         "hostile.zip holds a file whose name is not allowed"},
        {"a file that is also a folder",
         [&] {
             std::vector<ZipItem> items = disk_items();
             items.push_back({"Disk.1/inner", "x"});
             return items;
         }(),
         "hostile.zip holds a file whose name is not allowed"},
        {"a bad CRC on the last image", late_crc, "hostile.zip is damaged"},
        {"an encrypted image", encrypted, "hostile.zip uses a kind of ZIP this setup cannot read"},
        {"129 entries", many, "hostile.zip holds too many files"},
        {"an entry above 4 MiB", {{"Disk.1", disk(0)}, {"big.bin", big}}, "hostile.zip unpacks to more than 4 MB"},
        {"more than 16 MiB expanded", swollen, "hostile.zip unpacks to more than 16 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSet setup;
        const StagedFile staged = setup.archive("hostile.zip", c.items);
        const auto before = snapshot(setup.data);
        EXPECT_EQ(validate_staged_disks(&setup.store, {staged}), c.error);
        EXPECT_EQ(snapshot(setup.data), before);
    }

    // An archive file above 32 MiB is refused by its size alone (a sparse file: nothing is written).
    InstalledSet setup;
    const fs::path large = setup.root / "large.zip";
    write_text(large.string(), "");
    fs::resize_file(large, (32u << 20) + 1);
    const auto before = snapshot(setup.data);
    const StagedFile staged{"archive", "large.zip", "large.zip", large, fs::file_size(large), true};
    EXPECT_EQ(validate_staged_disks(&setup.store, {staged}), "large.zip is larger than 32 MB");
    EXPECT_EQ(snapshot(setup.data), before);
}

TEST(StagedDiskValidation, DataFolderThatIsAFile) {
    for (bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "loose");
        InstalledSet setup;
        const DiskSelectionStore store(setup.root / "data-file");
        write_text((setup.root / "data-file").string(), "a file");
        const std::vector<StagedFile> staged =
            archive ? std::vector<StagedFile>{setup.archive("a.zip", disk_items())}
                    : std::vector<StagedFile>{setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)};
        EXPECT_EQ(validate_staged_disks(&store, staged), "The application data directory is unavailable");
        EXPECT_EQ(read_text((setup.root / "data-file").string()), "a file");
    }
}

TEST(StagedDiskValidation, ImportAreaThatCannotBeMade) {
    if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc";
    InstalledSet setup;
    const DiskSelectionStore store("/proc/self");
    const std::string text =
        validate_staged_disks(&store, {setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)});
    EXPECT_TRUE(text.starts_with("The disk import area could not be created: ")) << text;
}

// A copy into the import area that fails (here: a file size limit below one image) removes the import area.
TEST(StagedDiskValidation, CopyThatFailsRemovesTheImportArea) {
    InstalledSet setup;
    const std::vector<StagedFile> staged = {setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)};
    const auto before = snapshot(setup.data);
    const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = fixture_disks::kBytes[0] / 2;
        const rlimit size_limit{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return 2;
        std::fputs(validate_staged_disks(&setup.store, staged).c_str(), stdout);
        return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    // The system's own message follows (the standard library reports a short copy as an input/output error).
    const std::string prefix = "The chosen image could not be stored: ";
    EXPECT_TRUE(outcome.out.starts_with(prefix)) << outcome.out;
    EXPECT_GT(outcome.out.size(), prefix.size());
    EXPECT_EQ(snapshot(setup.data), before);
}

TEST(StagedDiskValidation, PublicationFailures) {
    // Hand-edited selection naming both slots: a set that validates replaces it, from loose images or an archive,
    // and the second slot, which the old selection also named, stays as it was.
    for (bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "loose");
        InstalledSet setup;
        const fs::path other = setup.data / "disk-set-b";
        for (std::size_t i = 0; i < 3; ++i) fixture_disks::write(other / tolvercast::platform::kDiskNames[i], i);
        const std::string mixed =
            setup.in_use[0].native() + "\n" + (other / "Disk.2").native() + "\n" + setup.in_use[2].native() + "\n";
        write_text((setup.data / "disk-selection.txt").string(), mixed);
        const auto before = snapshot(setup.data);
        const std::vector<StagedFile> staged =
            archive ? std::vector<StagedFile>{setup.archive("a.zip", disk_items("set/"))}
                    : std::vector<StagedFile>{setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)};
        EXPECT_EQ(validate_staged_disks(&setup.store, staged), "");
        DiskPaths remembered;
        std::string error;
        ASSERT_TRUE(committed_disks(setup.data, remembered, error)) << error;
        const fs::path slot = setup.data / "disk-set-a";
        EXPECT_EQ(remembered[1], archive ? slot / "set" / "Disk.2" : slot / "Disk.2");
        auto after = snapshot(setup.data);
        for (const auto& [name, content] : before) {
            if (name.starts_with("disk-set-b")) {
                EXPECT_EQ(after[name], content) << name;
            }
        }
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("disk-set"); });
        EXPECT_EQ(after.size(), 1u);  // the selection alone: no import area, nothing retired
    }
    // The selection cannot be written (read-only, to a process that may not change it): the new slot is removed
    // again, the set in use stays remembered.
    if (::geteuid() == 0) {
        InstalledSet setup;
        const StagedFile archive = setup.archive("a.zip", disk_items());
        ::chmod((setup.data / "disk-selection.txt").c_str(), 0444);
        for (const auto& entry : fs::recursive_directory_iterator(setup.root)) {
            (void)::lchown(entry.path().c_str(), 65534, 65534);
        }
        (void)::chown(setup.root.c_str(), 65534, 65534);
        const auto before = snapshot(setup.data);
        const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
            std::printf("%s", validate_staged_disks(&setup.store, {archive}).c_str());
            return 0;
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.err;
        EXPECT_EQ(outcome.out, "Could not stage the disk selection: not writable: Permission denied");
        EXPECT_EQ(snapshot(setup.data), before);
        DiskPaths remembered;
        std::string error;
        EXPECT_TRUE(committed_disks(setup.data, remembered, error)) << error;
        EXPECT_EQ(remembered, setup.in_use);
    }
}

// A publication that fails part-way, once the import is complete: the slot to install into cannot be moved aside
// (refused before anything moved), or the import cannot be moved onto it once it was. The slot's old set comes
// back, no copy of the player's images stays in disk-import/, and the set in use stays remembered.
TEST(StagedDiskValidation, APublicationThatFailsPartWayLeavesTheDataFolderAsItWas) {
    struct Case {
        const char* what;
        const char* failing;  // the new path of the rename that fails, in the data folder
        bool archive;
    } cases[] = {
        {"the old slot cannot be moved aside, loose images", "disk-set-a.retired", false},
        {"the old slot cannot be moved aside, an archive", "disk-set-a.retired", true},
        {"the import cannot be moved onto the slot, loose images", "disk-set-a", false},
        {"the import cannot be moved onto the slot, an archive", "disk-set-a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledSet setup;
        // A second set: it is in use in disk-set-b, and disk-set-a holds the one before, which the next install
        // replaces.
        ASSERT_EQ(validate_staged_disks(&setup.store, {setup.archive("first.zip", disk_items("first/"))}), "");
        DiskPaths in_use;
        std::string error;
        ASSERT_TRUE(committed_disks(setup.data, in_use, error)) << error;
        ASSERT_EQ(in_use[0], setup.data / "disk-set-b" / "first" / "Disk.1");
        const std::vector<StagedFile> staged =
            c.archive ? std::vector<StagedFile>{setup.archive("a.zip", disk_items("set/"))}
                      : std::vector<StagedFile>{setup.loose_disk(0), setup.loose_disk(1), setup.loose_disk(2)};
        const auto before = snapshot(setup.data);
        ASSERT_TRUE(before.count("disk-set-a/Disk.1")) << "the slot to install into holds a set";

        g_failing_rename = (setup.data / c.failing).native();
        EXPECT_EQ(validate_staged_disks(&setup.store, staged), "Could not publish the validated disk import");
        EXPECT_TRUE(g_failing_rename.empty()) << "the rename was never tried";
        g_failing_rename.clear();
        EXPECT_EQ(snapshot(setup.data), before);
        EXPECT_FALSE(fs::exists(setup.data / "disk-import"));
        DiskPaths remembered;
        ASSERT_TRUE(committed_disks(setup.data, remembered, error)) << error;
        EXPECT_EQ(remembered, in_use);

        // Nothing left behind stands in the way of the next install.
        EXPECT_EQ(validate_staged_disks(&setup.store, staged), "");
        ASSERT_TRUE(committed_disks(setup.data, remembered, error)) << error;
        EXPECT_TRUE(in_slot_a(remembered[0], setup.data)) << remembered[0];
    }
}
