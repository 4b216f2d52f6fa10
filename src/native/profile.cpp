#include "native/profile.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/file_writer.h"
#include "app/game_log.h"
#include "app/pc_config.h"
#include "kestov/player_file.hpp"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/overlay_text.h"

namespace {

constexpr size_t kPathBytes = 1025;  // up to 1024 bytes and the terminator

// The profile functions run on the game thread and the main thread in turn; the control
// channel's workers may read them too, so the flags sit behind a lock.
std::mutex s_lock;
bool s_loaded = false;
ProfileLevels s_completed{};
ProfileLevels s_told{};  // levels whose "completed" line was logged

// The writer's key of a level's edit.
std::string level_key(int level) { return "level " + std::to_string(level); }

std::string profile_path(void) {
    char path[kPathBytes];
    pc_cfg_string("profile", "profile.json", path, sizeof path);
    return path;
}

void load_locked(void) {
    if (s_loaded) return;
    s_loaded = true;
    const std::string path = profile_path();
    // A longer file is read as far as the reader goes: what its first bytes list is unlocked.
    const kestov::player_file::ReadResult read =
        kestov::player_file::read(path, kProfileReadMax, kestov::player_file::Oversize::keep_head);
    s_completed = pc_profile_parse(read.bytes.data(), read.bytes.size());
    // Read leniently, but never written over (the writer checks the file again): the player's file may hold more
    // than the reader takes.
    std::string reason;
    if (read.status == kestov::player_file::ReadStatus::not_loaded) {
        reason = read.reason.empty() ? "not loaded" : read.reason;
    } else if (read.status == kestov::player_file::ReadStatus::loaded) {
        std::string unused;
        if (pc_profile_with_completed(read.bytes, s_completed, unused, reason)) reason.clear();
    }
    if (!reason.empty())
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "profile",
                             "[profile] %s not loaded (%s); progress is kept for this run only\n", path.c_str(),
                             reason.c_str());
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

namespace {

// Merges the levels of the pending edits into the file as it is now, under the lock every copy takes: the file's
// levels (another copy's, or fewer after a hand reset) and these; a level this run marked earlier and a write took
// is not put back. Once the file holds them, the levels in memory are the file's and the marks not written yet. A
// level's "completed" line comes once: with the write that lands it, or with its first failure that is told.
bool write_levels(const std::string& path, const pc_file_edits& pending, const pc_file_write_try& attempt) {
    ProfileLevels written{};
    std::string error;
    const bool ok = kestov::player_file::update(
        path, kProfileReadMax,
        [&](const kestov::player_file::ReadResult& now, std::string& next, std::string& why) {
            written = pc_profile_parse(now.bytes.data(), now.bytes.size());
            for (const pc_file_edit& level : pending)
                written[static_cast<size_t>(pc_file_edit_value<int>(level))] = true;
            if (pc_profile_with_completed(now.bytes, written, next, why)) return true;
            why = "left alone, it was not loaded (" + why + ")";
            return false;
        },
        error, attempt.give_up_by);
    std::vector<int> tell;
    int highest = 0;
    {
        const std::lock_guard<std::mutex> hold(s_lock);
        for (int level = 1; level <= kProfileLevels; ++level) {
            const size_t at = static_cast<size_t>(level);
            if (ok) {
                s_completed[at] =
                    written[at] || (s_completed[at] && pc_file_writer_unwritten(path, level_key(level)) != nullptr);
            } else {
                s_completed[at] = s_completed[at] || written[at];
            }
        }
        highest = highest_in(1, kProfileLevels);
        if (ok || attempt.toast()) {
            for (const pc_file_edit& edit : pending) {
                const size_t level = static_cast<size_t>(pc_file_edit_value<int>(edit));
                if (s_told[level]) continue;
                s_told[level] = true;
                tell.push_back(static_cast<int>(level));
            }
        }
    }
    if (!ok) {
        tolvercast_log_write(attempt.told() ? TOLVERCAST_LOG_ERROR : TOLVERCAST_LOG_DEBUG, "profile",
                             "[profile] cannot write %s: %s\n", path.c_str(), error.c_str());
        if (attempt.toast()) pc_toast_show("PROGRESS NOT SAVED (SEE LOG)", 1);
    }
    for (const int level : tell)
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "profile", "[profile] level %d completed (highest %d)\n", level,
                             highest);
    return ok;
}

}  // namespace

void pc_profile_mark_completed(int n) {
    // Queued by the file the setting names now: a write of it still waiting takes this level with its own.
    const std::string path = profile_path();
    {
        const std::lock_guard<std::mutex> hold(s_lock);
        load_locked();
        if (n < 1 || n > kProfileLevels || s_completed[static_cast<size_t>(n)]) return;
        s_completed[static_cast<size_t>(n)] = true;
        s_told[static_cast<size_t>(n)] = false;
    }
    // Called inside the frame (the level's end): the file waits for the writer, the game does not.
    pc_file_writer_edit(path, level_key(n), std::make_shared<const int>(n),
                        [path](const pc_file_edits& pending, const pc_file_write_try& attempt) {
                            return write_levels(path, pending, attempt);
                        });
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
