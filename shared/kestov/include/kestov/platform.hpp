// The application's private data folder on a Linux desktop: $XDG_CONFIG_HOME/<app>, else $HOME/.config/<app>,
// unless the process has set an explicit folder. The folder itself is private (mode 0700).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestov::platform {

// The variables the folder is resolved from; each empty when unset. `appdata` is carried but not used on Linux.
struct Environment {
    std::string_view home;
    std::string_view xdg_config_home;
    std::string_view appdata;
};

// Sets the explicit folder (an empty path removes it). A non-empty relative path is refused: false, no change.
bool set_user_data_directory(std::filesystem::path dir);

// The explicit folder when set (whatever `app` is), else the folder resolved from the environment as it is now.
std::optional<std::filesystem::path> user_data_directory(std::string_view app);

// <xdg_config_home>/<app> when that is absolute, else <home>/.config/<app> when `home` is absolute. `app` must be
// a plain name (letters, digits, '.', '_', '-'; not "." or "..").
std::optional<std::filesystem::path> resolve_user_data_directory(std::string_view app, Environment env);

// Makes `dir` an existing folder with mode 0700, creating it and its parents; a new folder is private from the
// moment it exists. The mode is set on the folder itself, never through a symbolic link: a link there is taken
// when what it names is a folder with mode 0700 already, else refused. False with `error` set on failure; `error`
// is left alone on success.
bool ensure_user_data_directory(const std::filesystem::path& dir, std::string& error);

namespace detail {
// The creating step of ensure_user_data_directory: parents with the usual mode, then the folder itself with mode
// 0700 (as far as the umask allows) in the same call that creates it. An existing folder counts as success.
bool create_private_directory(const std::filesystem::path& dir, std::string& error);
}  // namespace detail

}  // namespace kestov::platform

extern "C" {
// As set_user_data_directory; a null pointer removes the explicit folder.
bool kestov_platform_set_user_data_directory(const char* dir);
// The folder as text, or null. The text belongs to the library and stays valid until this thread's next call.
const char* kestov_platform_user_data_directory(const char* app);
// Resolves the folder for `app` and ensures it exists privately.
bool kestov_platform_ensure_user_data_directory(const char* app);
}
