#include "kestov/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kestov::platform {
namespace {

struct OverrideState {
    std::mutex override_mutex;
    std::filesystem::path app_private_directory;
};

OverrideState& state() {
    static OverrideState* const s = new OverrideState;
    return *s;
}

bool allowed_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::optional<std::filesystem::path> child_directory(const std::filesystem::path& base, std::string_view name) {
    if (base.empty() || !base.has_root_directory()) return std::nullopt;
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (char c : name) {
        if (!allowed_name_byte(c)) return std::nullopt;
    }
    return base / name;
}

std::string_view env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

bool set_user_data_directory(std::filesystem::path dir) {
    if (!dir.empty() && dir.is_relative()) return false;
    OverrideState& s = state();
    std::lock_guard lock(s.override_mutex);
    s.app_private_directory = std::move(dir);
    return true;
}

std::optional<std::filesystem::path> user_data_directory(std::string_view app) {
    {
        OverrideState& s = state();
        std::lock_guard lock(s.override_mutex);
        if (!s.app_private_directory.empty()) return s.app_private_directory;
    }
    const Environment env{env_or_empty("HOME"), env_or_empty("XDG_CONFIG_HOME"), env_or_empty("APPDATA")};
    return resolve_user_data_directory(app, env);
}

std::optional<std::filesystem::path> resolve_user_data_directory(std::string_view app, Environment env) {
    if (auto dir = child_directory(std::filesystem::path(env.xdg_config_home), app)) return dir;
    const auto config = child_directory(std::filesystem::path(env.home), ".config");
    if (!config) return std::nullopt;
    return child_directory(*config, app);
}

namespace detail {

bool create_private_directory(const std::filesystem::path& dir, std::string& error) {
    namespace fs = std::filesystem;
    // Parents get the process's usual mode; the folder itself is created private, never briefly open to others.
    const fs::path target = dir.has_filename() ? dir : dir.parent_path();  // "/a/b/" names the folder b
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
    }
    if (::mkdir(target.c_str(), 0700) == 0) return true;
    const int failure = errno;
    if (failure != EEXIST) {
        error = std::error_code(failure, std::generic_category()).message();
        return false;
    }
    // Another process may have created it meanwhile; anything but a folder there is still an error.
    std::error_code after;
    if (!fs::is_directory(fs::status(target, after))) {
        error = after ? after.message() : "path exists but is not a directory";
        return false;
    }
    return true;
}

}  // namespace detail

bool ensure_user_data_directory(const std::filesystem::path& dir, std::string& error) {
    if (dir.empty() || dir.is_relative()) {
        error = "directory must be an absolute path";
        return false;
    }
    // An existing folder passes the creating step unchanged; it is tightened below like a new one.
    if (!detail::create_private_directory(dir, error)) return false;
    const std::filesystem::path folder = dir.has_filename() ? dir : dir.parent_path();  // no trailing separator
    // The mode is set on the folder itself, never through a symbolic link: a link there may name a folder that is
    // not the program's to change (another's, a system one). A link to a folder that is already private is taken.
    struct stat own {};
    if (::lstat(folder.c_str(), &own) != 0) {
        error = "could not apply private directory permissions";
        return false;
    }
    if (S_ISLNK(own.st_mode)) {
        struct stat named {};
        if (::stat(folder.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && (named.st_mode & 07777) == 0700) {
            return true;
        }
        error =
            "could not apply private directory permissions: the folder is a symbolic link, and what it names "
            "is left as it is";
        return false;
    }
    // Set only when it differs: a folder that is already private needs no write, which a read-only mount refuses.
    if ((own.st_mode & 07777) == 0700) return true;
    // A link put in its place since the check is refused here, not followed.
    if (::fchmodat(AT_FDCWD, folder.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
        error = "could not apply private directory permissions";
        return false;
    }
    return true;
}

}  // namespace kestov::platform

bool kestov_platform_set_user_data_directory(const char* dir) {
    return kestov::platform::set_user_data_directory(dir ? std::filesystem::path(dir) : std::filesystem::path());
}

const char* kestov_platform_user_data_directory(const char* app) {
    if (app == nullptr) return nullptr;
    thread_local std::string result;
    const auto dir = kestov::platform::user_data_directory(app);
    result = dir ? dir->native() : std::string();
    return result.empty() ? nullptr : result.c_str();
}

bool kestov_platform_ensure_user_data_directory(const char* app) {
    if (app == nullptr) return false;
    const auto dir = kestov::platform::user_data_directory(app);
    if (!dir) return false;
    std::string error;
    return kestov::platform::ensure_user_data_directory(*dir, error);
}
