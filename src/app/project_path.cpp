/*
 * Builds paths under one of three scratch folders of the project root, the nearest directory from
 * the working directory upward that holds pyproject.toml and src/harness. The root is searched for
 * on first need and cached in s_root under s_root_mutex; a failed search caches nothing, so a
 * later call searches again.
 */
#include "app/project_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Sizes both the working-directory buffer and the cached root; a root of 4096 bytes or more is
// refused.
constexpr size_t kRootSize = 4096;
constexpr int kMaxAncestors = 15;

std::mutex s_root_mutex;
char s_root[kRootSize];  // empty until found

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool is_root(const std::string& dir) { return exists(dir + "/pyproject.toml") && exists(dir + "/src/harness"); }

// The working directory and at most 15 ancestors, never "/" itself.
bool find_root(char* root) {
    char cwd[kRootSize];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    std::string dir = cwd;
    // Depth 0 is the working directory itself; from /a/b it checks /a/b, then /a, then stops once
    // dir becomes "/".
    for (int depth = 0; depth <= kMaxAncestors && dir != "/" && !dir.empty(); ++depth) {
        if (is_root(dir)) {
            if (dir.size() >= kRootSize) return false;
            std::memcpy(root, dir.c_str(), dir.size() + 1);
            return true;
        }
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return false;
        // The parent of "/a" is "/", which ends the loop.
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    return false;
}

const char* sub_folder(int kind) {
    switch (kind) {
    case 0: return "scratch";
    case 1: return "scratch/harness-puae";
    case 2: return "scratch/harness-puae/WHDLoad";
    default: return nullptr;
    }
}

bool is_plain_file_name(const char* name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

}  // namespace

extern "C" {

int pc_project_path(int kind, const char* name, char* buffer, size_t size) {
    const char* folder = sub_folder(kind);
    if (folder == nullptr || buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (name != nullptr && !is_plain_file_name(name)) return 0;

    char root[kRootSize];
    {
        std::lock_guard<std::mutex> lock(s_root_mutex);
        if (s_root[0] == '\0' && !find_root(s_root)) return 0;
        // Copied out so the formatting below runs after the lock is released.
        std::memcpy(root, s_root, sizeof root);
    }
    const int length = name != nullptr ? std::snprintf(buffer, size, "%s/%s/%s", root, folder, name)
                                       : std::snprintf(buffer, size, "%s/%s", root, folder);
    // snprintf returns the full length; a path that would be cut short is refused, not returned.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

}  // extern "C"
