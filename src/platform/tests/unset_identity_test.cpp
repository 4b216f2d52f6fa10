// A build whose disk identity setting keeps its defaults accepts no disk, and its setup screen (drawn on SDL's
// offscreen driver) and log say that the build, not a disk, is why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/game_log.h"
#include "host/setup_view.h"
#include "kestov/content.hpp"
#include "platform/disk_identity.h"
#include "platform/setup_flow.h"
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

TEST(UnsetDiskIdentity, NoSetPassesAndNoDiskIsBlamed) {
    EXPECT_FALSE(tolvercast::platform::identity_configured());
    test_support::TempDir dir;
    tolvercast::platform::DiskPaths paths;
    for (std::size_t i = 0; i < 3; ++i) {
        paths[i] = fixture_disks::write(fs::path(dir.path()) / tolvercast::platform::kDiskNames[i], i);
    }
    std::string error;
    EXPECT_FALSE(tolvercast::platform::validate_set(paths, error));
    EXPECT_EQ(error, tolvercast::platform::kNoIdentityText);
}

// The setup screen of such a build says so from its first screen; with three chosen disks, the refusal on the status
// line names the build's missing identity and what to do, the log has it whole, the rows keep the ticks of the chosen
// files with no cross on any, and nothing is installed.
TEST(UnsetDiskIdentity, TheSetupScreenAndTheLogSayTheBuildHasNoIdentity) {
    const char* const font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::ifstream(font).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    namespace platform = tolvercast::platform;
    test_support::TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    std::string logged;
    const int level = tolvercast_log_level();
    tolvercast_log_configure(
        level,
        [](void* into, int at, const char* category, const char* message) {
            *static_cast<std::string*>(into) += std::to_string(at) + " " + category + ": " + message + "\n";
        },
        &logged);
    {
        platform::SetupFlow flow({[](const platform::PickCompletion& done) { done({}); }, data / "setup", data, font},
                                 true);
        ASSERT_TRUE(flow.open()) << flow.error();
        // Said on the first screen, before any file is chosen, in the log's words.
        EXPECT_TRUE(flow.step());
        EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::collecting);
        EXPECT_EQ(flow.view().element("status")->inner_text(), platform::kNoIdentityText);
        EXPECT_TRUE(flow.view().element("status")->is_class_set("failed"));
        std::vector<fs::path> picked;
        for (std::size_t i = 0; i < 3; ++i) {
            picked.push_back(fixture_disks::write(fs::path(dir.path()) / "picked" / platform::kDiskNames[i], i));
        }
        flow.deliver(picked);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(flow.step());
        EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::rejected);
        EXPECT_EQ(flow.session().message(), platform::kNoIdentityText);
        EXPECT_EQ(flow.view().element("status")->inner_text(), platform::kNoIdentityText);
        for (const setup_ui::FileEntry& row : flow.session().entries()) {
            EXPECT_TRUE(row.provided) << row.name;
            EXPECT_FALSE(row.rejected) << row.name;
        }
    }
    tolvercast_log_configure(level, nullptr, nullptr);
    EXPECT_NE(logged.find("4 setup: the chosen disk set was refused: " + std::string(platform::kNoIdentityText)),
              std::string::npos)
        << logged;
    EXPECT_FALSE(fs::exists(data / "disk-selection.txt"));
    EXPECT_FALSE(fs::exists(data / "disk-set-a"));
}
