// User data folder: resolution table, explicit folder, the plain-function forms and the folder's mode on disk.
#include "kestov/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_folder.hpp"

namespace fs = std::filesystem;
using kestov::platform::Environment;

namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so 0700
// compares directly; a failed stat is reported and yields 0 from the zeroed struct.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Restores the process umask when the test ends.
class UmaskGuard {
public:
    // umask returns the mask it replaces; the destructor puts that back, so later tests see the
    // process's usual mask.
    explicit UmaskGuard(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskGuard() { umask(previous_); }

private:
    mode_t previous_;
};

// An absolute XDG folder wins, and an empty or relative one falls back to home plus .config.
// Without an absolute home or XDG folder the result is nullopt, even when the third field is set.
// Names may start with a dot but may not be "." or "..", and may not hold spaces, separators,
// non-ASCII bytes or tabs.
TEST(UserDataResolve, Table) {
    const struct {
        const char* app;
        Environment env;
        std::optional<fs::path> expected;
    } cases[] = {
        {"tolvercast", {"/home/u", "/xdg", ""}, fs::path("/xdg/tolvercast")},
        {"tolvercast", {"/home/u", "", ""}, fs::path("/home/u/.config/tolvercast")},
        {"tolvercast", {"/home/u", "relative/xdg", ""}, fs::path("/home/u/.config/tolvercast")},
        {"tolvercast", {"", "/xdg", ""}, fs::path("/xdg/tolvercast")},
        {"tolvercast", {"/home/u/", "", ""}, fs::path("/home/u/.config/tolvercast")},
        {"tolvercast", {"", "", "C:/Users/u/AppData"}, std::nullopt},
        {"tolvercast", {"", "", ""}, std::nullopt},
        {"tolvercast", {"home", "xdg", ""}, std::nullopt},
        {".hidden", {"/h", "", ""}, fs::path("/h/.config/.hidden")},
        {"my-app_2.0", {"/h", "", ""}, fs::path("/h/.config/my-app_2.0")},
        {".", {"/h", "/x", ""}, std::nullopt},
        {"..", {"/h", "/x", ""}, std::nullopt},
        {"", {"/h", "/x", ""}, std::nullopt},
        {"my app", {"/h", "/x", ""}, std::nullopt},
        {"a/b", {"/h", "/x", ""}, std::nullopt},
        {"a\\b", {"/h", "/x", ""}, std::nullopt},
        {"caf\xc3\xa9", {"/h", "/x", ""}, std::nullopt},
        {"tab\tname", {"/h", "/x", ""}, std::nullopt},
    };
    // The message names the inputs because the expected path alone would not show which case
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(kestov::platform::resolve_user_data_directory(c.app, c.env), c.expected)
            << "app '" << c.app << "', home '" << c.env.home << "', xdg '" << c.env.xdg_config_home << "'";
    }
}

// Each call reads HOME and XDG_CONFIG_HOME again, so unsetting them changes the next result; when
// nothing resolves, the C forms give nullptr and false.
TEST(UserDataDirectory, ReadsTheEnvironmentAtEachCall) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(kestov::platform::user_data_directory("tolvercast"), fs::path("/cfg/tolvercast"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(kestov::platform::user_data_directory("tolvercast"), fs::path("/home/someone/.config/tolvercast"));
    unsetenv("HOME");
    EXPECT_EQ(kestov::platform::user_data_directory("tolvercast"), std::nullopt);
    EXPECT_EQ(kestov_platform_user_data_directory("tolvercast"), nullptr);
    EXPECT_FALSE(kestov_platform_ensure_user_data_directory("tolvercast"));
}

// Once set, an absolute folder is returned even for names the resolution table rejects, such as ""
// and "..".
TEST(UserDataDirectory, ExplicitFolderWinsForAnyName) {
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_TRUE(kestov::platform::set_user_data_directory("/explicit/place"));
    EXPECT_EQ(kestov::platform::user_data_directory("tolvercast"), fs::path("/explicit/place"));
    EXPECT_EQ(kestov::platform::user_data_directory(""), fs::path("/explicit/place"));
    EXPECT_EQ(kestov::platform::user_data_directory(".."), fs::path("/explicit/place"));

    // A relative folder is refused, and the folder set before stays in force.
    EXPECT_FALSE(kestov::platform::set_user_data_directory("relative/place"));
    EXPECT_EQ(kestov::platform::user_data_directory("x"), fs::path("/explicit/place"));
    EXPECT_FALSE(kestov_platform_set_user_data_directory("relative"));
    EXPECT_STREQ(kestov_platform_user_data_directory("x"), "/explicit/place");

    // An empty path, or nullptr in the C form, clears the explicit folder, and XDG resolution
    // takes over again.
    EXPECT_TRUE(kestov::platform::set_user_data_directory(""));
    EXPECT_EQ(kestov::platform::user_data_directory("x"), fs::path("/cfg/x"));
    EXPECT_TRUE(kestov_platform_set_user_data_directory("/again"));
    EXPECT_STREQ(kestov_platform_user_data_directory("x"), "/again");
    EXPECT_TRUE(kestov_platform_set_user_data_directory(nullptr));
    EXPECT_STREQ(kestov_platform_user_data_directory("x"), "/cfg/x");
    // With no explicit folder, a null or invalid name gives nullptr.
    EXPECT_EQ(kestov_platform_user_data_directory(nullptr), nullptr);
    EXPECT_EQ(kestov_platform_user_data_directory("bad name"), nullptr);
}

// mine must still read "/cfg/main-app" after another thread's call, so the C text buffer cannot be
// shared between threads.
TEST(UserDataDirectory, TextResultIsPerThread) {
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    const char* mine = kestov_platform_user_data_directory("main-app");
    std::thread([] { EXPECT_STREQ(kestov_platform_user_data_directory("other-app"), "/cfg/other-app"); }).join();
    EXPECT_STREQ(mine, "/cfg/main-app");
}

// Under umask 022 the parents come out 0755 while the target is 0700. On success the error text is
// left as it was, and a second call on the existing folder also succeeds.
TEST(UserDataEnsure, CreatesPrivateFolderAndParents) {
    TempFolder dir;
    UmaskGuard mask(022);
    const fs::path target = dir.path() / "xdg" / "deeper" / "tolvercast";
    std::string error = "untouched";
    ASSERT_TRUE(kestov::platform::ensure_user_data_directory(target, error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "xdg"), 0755u);  // parents keep the process's usual mode
    EXPECT_EQ(mode_of(dir.path() / "xdg" / "deeper"), 0755u);
    ASSERT_TRUE(kestov::platform::ensure_user_data_directory(target, error));  // again: still fine
    EXPECT_EQ(mode_of(target), 0700u);
}

TEST(UserDataEnsure, FolderIsPrivateFromItsCreation) {
    // With umask 0, a folder made with default permissions would be 0777 until it is tightened. The creating step
    // alone must already leave it private.
    TempFolder dir;
    // With umask 0 the parent becomes 0777, which shows that only the final folder gets the
    // private mode.
    UmaskGuard mask(0);
    const fs::path target = dir.path() / "parent" / "app";
    std::string error;
    ASSERT_TRUE(kestov::platform::detail::create_private_directory(target, error)) << error;
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "parent"), 0777u);
}

// Both 0755 and 0777 are narrowed to 0700; the trailing separator must still reach the same
// folder.
TEST(UserDataEnsure, TightensAnExistingFolder) {
    TempFolder dir;
    const fs::path target = dir.path() / "existing";
    fs::create_directory(target);
    chmod(target.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(kestov::platform::ensure_user_data_directory(target, error)) << error;
    EXPECT_EQ(mode_of(target), 0700u);
    chmod(target.c_str(), 0777);
    ASSERT_TRUE(kestov::platform::ensure_user_data_directory(target / "", error)) << error;  // trailing separator
    EXPECT_EQ(mode_of(target), 0700u);
}

// A folder that is already private is taken as it is: no chmod, which a read-only mount (or, here, a folder the
// process does not own) would refuse. One that is not private and cannot be changed is still an error.
TEST(UserDataEnsure, APrivateFolderIsTakenWithoutAChange) {
    // Changing to another user needs root, so the test skips otherwise; the shared parent is
    // opened to 0755 so that user can reach the cases.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    TempFolder dir;
    ::chmod(dir.path().c_str(), 0755);
    struct Case {
        const char* name;
        mode_t mode;
        int status;  // of the child, as nobody: 0 taken, 1 refused
    };
    // Exit status 0 means the folder was taken and 1 means the permissions error; 2 is any other
    // error and 90 a failed identity change.
    const Case cases[] = {{"private", 0700, 0}, {"open", 0755, 1}};
    for (const Case& c : cases) {
        const fs::path target = dir.path() / c.name;
        fs::create_directory(target);
        ::chmod(target.c_str(), c.mode);
        // The identity change happens in a forked child, so the test process keeps its own user
        // for the rest of the run.
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
            std::string error;
            const bool taken = kestov::platform::ensure_user_data_directory(target, error);
            ::_exit(taken ? 0 : error == "could not apply private directory permissions" ? 1 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        // The mode is checked in both cases: the private folder was not rewritten, and the refused
        // one stayed open.
        EXPECT_EQ(mode_of(target), c.mode) << c.name;
    }
}

// A data folder that is a symbolic link: the mode of what it names is never changed. A link to a folder that is
// private already is taken as it is; any other link is refused, the folder it names keeping its mode.
TEST(UserDataEnsure, ALinkAsTheFolderIsNeverChangedThrough) {
    TempFolder dir;
    const std::string refused =
        "could not apply private directory permissions: the folder is a symbolic link, and what it names is left as "
        "it is";
    struct Case {
        const char* name;
        mode_t named_mode;
        const char* suffix;  // appended to the link's path as given
        bool taken;
    };
    // Only a link to a 0700 folder is accepted; a trailing "/" does not make the call follow the
    // link into a change.
    const Case cases[] = {
        {"link to an open folder", 0755, "", false},
        {"link to an open folder, with a trailing separator", 0755, "/", false},
        {"link to a folder open to all", 0777, "", false},
        {"link to a private folder", 0700, "", true},
        {"link to a private folder, with a trailing separator", 0700, "/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index, taken from its position in the array, keeps each named folder and link
        // apart.
        const fs::path named = dir.path() / (std::string("named-") + std::to_string(&c - cases));
        const fs::path link = dir.path() / (std::string("link-") + std::to_string(&c - cases));
        fs::create_directory(named);
        ASSERT_EQ(::chmod(named.c_str(), c.named_mode), 0);
        fs::create_directory_symlink(named, link);
        std::string error = "earlier";
        // The suffix is appended to the native text because fs::path's operator/ would not add a
        // bare trailing separator.
        EXPECT_EQ(kestov::platform::ensure_user_data_directory(fs::path(link.native() + c.suffix), error), c.taken);
        EXPECT_EQ(error, c.taken ? "earlier" : refused);
        EXPECT_EQ(mode_of(named), c.named_mode) << "what the link names keeps its mode";
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // A folder below a linked parent is the folder itself: it is made private.
    const fs::path parent = dir.path() / "real-parent";
    fs::create_directory(parent);
    fs::create_directory_symlink(parent, dir.path() / "linked-parent");
    std::string error;
    // The link is in the parent, not in the final part of the path, so the folder is made under
    // real-parent and made private.
    ASSERT_TRUE(kestov::platform::ensure_user_data_directory(dir.path() / "linked-parent" / "app", error)) << error;
    EXPECT_EQ(mode_of(parent / "app"), 0700u);
}

// Each case starts from "earlier" to show the error text is replaced, not appended to.
TEST(UserDataEnsure, Errors) {
    TempFolder dir;
    const fs::path file = dir.path() / "plain-file";
    std::ofstream(file) << "x";
    const struct {
        fs::path dir;
        std::string error;
    } cases[] = {
        {"", "directory must be an absolute path"},
        {"relative/dir", "directory must be an absolute path"},
        {file, "path exists but is not a directory"},
        {file / "below", "Not a directory"},
    };
    // The last case's text comes from the system's message for a path through a regular file.
    for (const auto& c : cases) {
        std::string error = "earlier";
        EXPECT_FALSE(kestov::platform::ensure_user_data_directory(c.dir, error)) << c.dir;
        EXPECT_EQ(error, c.error) << c.dir;
    }
    EXPECT_TRUE(fs::is_regular_file(file));  // still a file, untouched
    EXPECT_EQ(TempFolder::read(file), "x");
}

// XDG_CONFIG_HOME points into the temporary folder, so the C form creates the folder there; a null
// or rejected name gives false.
TEST(UserDataEnsure, PlainFunctionCreatesTheResolvedFolder) {
    TempFolder dir;
    setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
    EXPECT_TRUE(kestov_platform_ensure_user_data_directory("tolvercast"));
    EXPECT_EQ(mode_of(dir.path() / "cfg" / "tolvercast"), 0700u);
    EXPECT_FALSE(kestov_platform_ensure_user_data_directory(nullptr));
    EXPECT_FALSE(kestov_platform_ensure_user_data_directory(".."));
}

}  // namespace
