#include "native/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "app/whole_file.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"

namespace {

constexpr size_t kPathBytes = 1025;  // up to 1024 bytes and the terminator

// The profile functions run on the game thread and the main thread in turn; the control
// channel's workers may read them too, so the flags sit behind a lock.
std::mutex s_lock;
bool s_loaded = false;
ProfileLevels s_completed{};

std::string profile_path(void) {
    char path[kPathBytes];
    pc_cfg_string("profile", "profile.json", path, sizeof path);
    return path;
}

void load_locked(void) {
    if (s_loaded) return;
    s_loaded = true;
    s_completed = {};
    FILE* f = std::fopen(profile_path().c_str(), "rb");
    if (f == nullptr) return;
    char text[kProfileReadMax];
    const size_t got = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    s_completed = pc_profile_parse(text, got);
}

int highest_in(int from, int to) {
    for (int n = to; n >= from; --n)
        if (s_completed[static_cast<size_t>(n)]) return n;
    return 0;
}

bool completed_locked(int n) { return n >= 1 && n <= kProfileLevels && s_completed[static_cast<size_t>(n)]; }

}  // namespace

int pc_profile_completed(int n) {
    const std::lock_guard<std::mutex> hold(s_lock);
    load_locked();
    return completed_locked(n) ? 1 : 0;
}

int pc_profile_highest_completed(void) {
    const std::lock_guard<std::mutex> hold(s_lock);
    load_locked();
    return highest_in(1, kProfileLevels);
}

void pc_profile_mark_completed(int n) {
    int highest = 0;
    {
        const std::lock_guard<std::mutex> hold(s_lock);
        load_locked();
        if (n < 1 || n > kProfileLevels || s_completed[static_cast<size_t>(n)]) return;
        s_completed[static_cast<size_t>(n)] = true;
        const std::string path = profile_path();
        if (!write_file_whole(path, pc_profile_format(s_completed))) {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "profile", "[profile] cannot write %s\n", path.c_str());
        }
        highest = highest_in(1, kProfileLevels);
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "profile", "[profile] level %d completed (highest %d)\n", n, highest);
}

int pc_profile_unlocked(int n) {
    // Asked before the lock: the count may read the disks.
    const int levels = pc_num_levels_ui();
    if (n < 1 || n > kProfileLevels || n > levels) return 0;
    if (pc_cfg_bool("unlock_all_levels", 0) != 0) return 1;
    const std::lock_guard<std::mutex> hold(s_lock);
    load_locked();
    if (n <= kCatalogueMainLevels) {
        // Only levels of the game's own worlds open the next one: an extra world's level does not.
        return completed_locked(n) || n <= highest_in(1, kCatalogueMainLevels) + 1 ? 1 : 0;
    }
    const bool first_of_world = (n - (kCatalogueMainLevels + 1)) % 5 == 0;
    return first_of_world || completed_locked(n - 1) || completed_locked(n) ? 1 : 0;
}

int pc_profile_try_select(int n) {
    if (pc_profile_unlocked(n) == 0) return 0;
    native_hook_set_start_level(n);
    return 1;
}

void pc_profile_forget(void) {
    const std::lock_guard<std::mutex> hold(s_lock);
    s_loaded = false;
    s_completed = {};
}
