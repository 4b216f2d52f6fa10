// A build whose disk identity setting keeps its defaults accepts no disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestov/content.hpp"
#include "platform/disk_identity.h"
#include "support/fixture_disks.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;
using tolvercast::platform::kDiskHashes;
using tolvercast::platform::kDiskSizes;

TEST(UnsetDiskIdentity, NoDigestCanMatch) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kDiskSizes[i], 901120u);
        ASSERT_EQ(kDiskHashes[i].size(), 64u);
        // A digest's text has only these characters; the default has none of them.
        EXPECT_EQ(kDiskHashes[i].find_first_of("0123456789abcdef"), std::string_view::npos) << kDiskHashes[i];
    }
}

TEST(UnsetDiskIdentity, DisksOfTheStandardSizeAreRefused) {
    test_support::TempDir dir;
    const fs::path zeros = fs::path(dir.path()) / "zeros";
    fixture_disks::write_file(zeros, std::string(901120, '\0'));
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path fixture = fixture_disks::write(fs::path(dir.path()) / "fixture", i);
        for (const fs::path& disk : {zeros, fixture}) {
            std::string error;
            EXPECT_FALSE(tolvercast::platform::detail::validate_disk(disk, i, error));
            EXPECT_EQ(error,
                      std::string(tolvercast::platform::kDiskNames[i]) + " does not match the supported disk identity");
        }
    }
}
