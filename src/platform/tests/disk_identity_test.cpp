/*
 * Checks the disk identity rules against the fixture disks. The size and SHA-256 tables must match
 * the fixtures, validate_disk maps each kind of bad path to one player text, and a digest failure
 * passes through unchanged. validate_set stops at the first bad disk. Each test writes its files
 * into its own temporary directory.
 */
#include "platform/disk_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "kestov/content.hpp"
#include "support/fixture_disks.h"
#include "support/lease_holder.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;
using tolvercast::platform::DiskPaths;
using tolvercast::platform::kDiskNames;
using tolvercast::platform::validate_set;
using tolvercast::platform::detail::validate_disk;

// Each table entry is recomputed from the fixture bytes, so the tables and the fixtures cannot
// drift apart.
TEST(DiskIdentity, TablesAreTheFixtureDisks) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tolvercast::platform::kDiskSizes[i], fixture_disks::kBytes[i]);
        const std::string bytes = fixture_disks::bytes(i);
        const auto digest = kestov::content::sha256(std::as_bytes(std::span(bytes.data(), bytes.size())));
        EXPECT_EQ(tolvercast::platform::kDiskHashes[i], kestov::content::sha256_hex(digest));
    }
    EXPECT_TRUE(tolvercast::platform::identity_configured());
}

TEST(DiskIdentity, FailureTextTable) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    // What lies at the tested path, for disk index `index`; the path is root/"probe".
    struct Case {
        const char* what;
        std::size_t index;
        std::function<void(const fs::path&)> make;
        std::string error;  // "" = accepted; "%p" stands for the probe's path
    };
    // One byte past Disk.2's size, so it is refused on size alone.
    const std::string longer = fixture_disks::bytes(1) + "x";
    std::string changed = fixture_disks::bytes(2);
    // Flipping the lowest bit of the middle byte keeps Disk.3's size, so only the digest can tell
    // it apart.
    changed[changed.size() / 2] ^= 1;
    const std::vector<Case> cases = {
        {"the supported image", 0, [](const fs::path& p) { fixture_disks::write(p, 0); }, ""},
        {"a link to the supported image", 1,
         [&](const fs::path& p) { fs::create_symlink(fixture_disks::write(root / "real-disk2", 1), p); }, ""},
        {"missing", 0, [](const fs::path&) {}, "Disk.1 is not a regular file"},
        {"a folder", 1, [](const fs::path& p) { fs::create_directory(p); }, "Disk.2 is not a regular file"},
        {"a FIFO, refused without blocking", 2, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
         "Disk.3 is not a regular file"},
        {"a dangling link", 0, [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         "Disk.1 is not a regular file"},
        {"one byte longer", 1, [&](const fs::path& p) { fixture_disks::write_file(p, longer); },
         "Disk.2 has the wrong size"},
        {"empty", 2, [](const fs::path& p) { fixture_disks::write_file(p, ""); }, "Disk.3 has the wrong size"},
        {"another disk's image", 0, [](const fs::path& p) { fixture_disks::write(p, 2); },
         "Disk.1 does not match the supported disk identity"},
        {"one bit changed", 2, [&](const fs::path& p) { fixture_disks::write_file(p, changed); },
         "Disk.3 does not match the supported disk identity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path probe = root / "probe";
        // The cases share one root, so the previous probe and the link case's target are removed
        // first.
        fs::remove_all(probe);
        fs::remove_all(root / "real-disk2");
        c.make(probe);
        // Seeded so that an accepted case must leave the error untouched.
        std::string error = "before";
        EXPECT_EQ(validate_disk(probe, c.index, error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "before" : c.error);
    }
}

// Under another process's write lease a file cannot be opened without waiting, yet its status can be read.
TEST(DiskIdentity, DigestErrorPassesThroughAndWrongSizeIsNeverRead) {
    test_support::TempDir dir;
    const fs::path right = fixture_disks::write(fs::path(dir.path()) / "right", 0);
    const fs::path longer = fs::path(dir.path()) / "longer";
    fixture_disks::write_file(longer, fixture_disks::bytes(0) + "x");
    {
        LeaseHolder lease(right);
        // Without lease support the blocked open cannot be staged, so the test is skipped.
        if (!lease.held()) GTEST_SKIP() << "no file leases here";
        std::string digest_error;
        ASSERT_FALSE(kestov::content::sha256_file(right, digest_error));
        // The digest's own text names the path, and validate_disk returns it unchanged.
        EXPECT_EQ(digest_error, "cannot open file for SHA-256: " + right.native());
        std::string error;
        EXPECT_FALSE(validate_disk(right, 0, error));
        EXPECT_EQ(error, digest_error);
    }
    {
        // The lease blocks opening, so only a refusal from the file's status can give the
        // wrong-size text.
        LeaseHolder lease(longer);
        ASSERT_TRUE(lease.held());
        std::string error;
        EXPECT_FALSE(validate_disk(longer, 0, error));
        EXPECT_EQ(error, "Disk.1 has the wrong size");  // a read would have failed to open it
    }
}

TEST(DiskIdentity, SetStopsAtTheFirstFailure) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    DiskPaths good;
    for (std::size_t i = 0; i < 3; ++i) good[i] = fixture_disks::write(root / kDiskNames[i], i);

    struct Case {
        const char* what;
        DiskPaths paths;
        std::string error;
    };
    // In the second case slot 1 holds Disk.2's image and slot 2 a missing file, and only the first
    // failure is reported.
    const std::vector<Case> cases = {
        {"all supported", good, ""},
        {"Disk.1 wrong, Disk.2 missing: only Disk.1 is reported",
         {good[1], root / "missing", good[2]},
         "Disk.1 does not match the supported disk identity"},
        {"Disk.2 missing", {good[0], root / "missing", good[2]}, "Disk.2 is not a regular file"},
        {"Disk.3 is Disk.1", {good[0], good[1], good[0]}, "Disk.3 does not match the supported disk identity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepted cases start from "untouched" to show the error is left alone; failing cases
        // start empty, so the text must be exactly validate_set's.
        std::string error = c.error.empty() ? "untouched" : "";
        EXPECT_EQ(validate_set(c.paths, error), c.error.empty());
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
    }
}
