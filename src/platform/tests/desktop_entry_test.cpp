// The desktop entry, run with a video driver that does not exist (the test's environment): only a start that
// never touches video can succeed, so a valid remembered set must be found before video starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/game_log.h"
#include "kestov/platform.hpp"
#include "platform/disk_selection_store.h"
#include "platform/setup_flow.h"
#include "platform/staged_disk_validation.h"
#include "support/fixture_disks.h"

namespace fs = std::filesystem;
using namespace tolvercast::platform;

namespace {

// Installs the fixture disks into the data folder the way the screen's validator does.
void install_fixture_set(const fs::path& root, const fs::path& data) {
    std::vector<setup_ui::StagedFile> staged;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "Disk." + std::to_string(i + 1);
        const fs::path p = fixture_disks::write(root / "staged" / name, i);
        staged.push_back({"disk" + std::to_string(i + 1), name, name, p, fixture_disks::kBytes[i], false});
    }
    DiskSelectionStore store(data);
    ASSERT_EQ(validate_staged_disks(&store, staged), "");
}

}  // namespace

TEST(DesktopEntry, StartsWithoutVideoWhenTheRememberedSetIsValid) {
    char pattern[] = "/tmp/desktop-entry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern, data = root / "data";
    ASSERT_TRUE(kestov::platform::set_user_data_directory(data));
    const char* paths[4] = {nullptr, nullptr, nullptr, "untouched"};
    EXPECT_EQ(desktop_setup_disks(paths, 2), 0);
    EXPECT_EQ(desktop_setup_disks(nullptr, 4), 0);
    std::string logged;
    const int level = tolvercast_log_level();
    tolvercast_log_configure(
        level,
        [](void* into, int at, const char* category, const char* message) {
            *static_cast<std::string*>(into) += std::to_string(at) + " " + category + ": " + message + "\n";
        },
        &logged);
    EXPECT_EQ(desktop_setup_disks(paths, 4), 0);  // no set yet, and the screen cannot open
    tolvercast_log_configure(level, nullptr, nullptr);
    EXPECT_EQ(paths[0], nullptr);
    EXPECT_EQ(logged.rfind("4 setup: the video subsystem did not start: ", 0), 0u) << logged;
    EXPECT_GT(logged.size(), std::string("4 setup: the video subsystem did not start: \n").size()) << logged;

    ASSERT_NO_FATAL_FAILURE(install_fixture_set(root, data));

    ASSERT_EQ(desktop_setup_disks(paths, 4), 1);
    DiskPaths committed;
    std::string error;
    ASSERT_TRUE(committed_disks(data, committed, error));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(paths[i], committed[i].string());
    EXPECT_EQ(fs::path(paths[0]).parent_path().parent_path(), data);  // an install slot of the data folder
    EXPECT_STREQ(paths[3], "untouched");

    fs::remove(committed[1]);  // Disk.2 gone: the screen is wanted, and it cannot open here
    EXPECT_EQ(desktop_setup_disks(paths, 4), 0);
    kestov::platform::set_user_data_directory({});
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A data folder that cannot be made private (here one the process does not own, as on a read-only mount): a valid
// remembered set there still starts the game; without one the entry says what it could not create and where.
TEST(DesktopEntry, ADataFolderThatCannotBeChangedStillServesItsRememberedSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the entry as another user";
    char pattern[] = "/tmp/desktop-entry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern, data = root / "data";
    ::chmod(root.c_str(), 0755);
    std::vector<setup_ui::StagedFile> staged;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "Disk." + std::to_string(i + 1);
        const fs::path p = fixture_disks::write(root / "staged" / name, i);
        staged.push_back({"disk" + std::to_string(i + 1), name, name, p, fixture_disks::kBytes[i], false});
    }
    fs::create_directories(data);
    DiskSelectionStore store(data);
    ASSERT_EQ(validate_staged_disks(&store, staged), "");
    ::chmod(data.c_str(), 0755);  // not private, and not the entry's to change
    // 0: started from the set; 1: refused with the line; anything else: a fault.
    const auto entry_as_nobody = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
            static std::string logged;
            tolvercast_log_configure(
                TOLVERCAST_LOG_INFO,
                [](void*, int, const char* category, const char* message) {
                    logged += std::string(category) + ": " + message + "\n";
                },
                nullptr);
            kestov::platform::set_user_data_directory(data);
            const char* paths[4] = {};
            if (desktop_setup_disks(paths, 4) == 1) ::_exit(paths[0] != nullptr ? 0 : 91);
            const std::string line = "setup: cannot create the data folder " + data.string() +
                                     ": could not apply private directory permissions\n";
            ::_exit(logged == line ? 1 : 92);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    };
    EXPECT_EQ(entry_as_nobody(), 0);
    fs::remove(data / "disk-selection.txt");
    EXPECT_EQ(entry_as_nobody(), 1);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A data folder that is a symbolic link to an open folder: the entry never changes that folder's mode. A valid
// remembered set there still starts the game; without one the entry says why the folder cannot be used.
TEST(DesktopEntry, ADataFolderThatIsALinkKeepsTheModeOfWhatItNames) {
    char pattern[] = "/tmp/desktop-entry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern, named = root / "elsewhere", data = root / "data";
    fs::create_directories(named);
    ASSERT_EQ(::chmod(named.c_str(), 0755), 0);
    fs::create_directory_symlink(named, data);
    ASSERT_TRUE(kestov::platform::set_user_data_directory(data));
    std::string logged;
    const int level = tolvercast_log_level();
    tolvercast_log_configure(
        level,
        [](void* into, int, const char* category, const char* message) {
            *static_cast<std::string*>(into) += std::string(category) + ": " + message + "\n";
        },
        &logged);
    const char* paths[4] = {};
    EXPECT_EQ(desktop_setup_disks(paths, 4), 0);
    EXPECT_EQ(logged, "setup: cannot create the data folder " + data.string() +
                          ": could not apply private directory permissions: the folder is a symbolic link, and what "
                          "it names is left as it is\n");
    struct stat info {};
    ASSERT_EQ(::stat(named.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "the folder the link names keeps its mode";

    ASSERT_NO_FATAL_FAILURE(install_fixture_set(root, data));
    logged.clear();
    EXPECT_EQ(desktop_setup_disks(paths, 4), 1) << logged;
    EXPECT_NE(paths[0], nullptr);
    ASSERT_EQ(::stat(named.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_symlink(data));

    tolvercast_log_configure(level, nullptr, nullptr);
    kestov::platform::set_user_data_directory({});
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
