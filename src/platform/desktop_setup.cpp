// The program's entry to the disk setup on the desktop.
#include <array>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "host/setup_dialog.h"
#include "kestov/platform.hpp"
#include "platform/disk_selection_store.h"
#include "platform/setup_flow.h"

namespace {

// The texts handed to main live here until the next publish or the end of the process.
std::array<std::string, 3>& disk_paths() {
    static std::array<std::string, 3> texts;
    return texts;
}

void publish(const char** paths, const tolvercast::platform::DiskPaths& disks) {
    auto& texts = disk_paths();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = disks[i].string();
        paths[i] = texts[i].c_str();
    }
}

}  // namespace

void tolvercast::platform::desktop_pick_files(const PickCompletion& done) {
    tolvercast::host::request_selection([&done](const std::vector<std::filesystem::path>& paths) { done(paths); },
                                        [&done](const std::string& why) { done.failed(why); });
}

extern "C" int desktop_setup_disks(const char** paths, int capacity) {
    namespace platform = tolvercast::platform;
    if (paths == nullptr || capacity < 3) return 0;
    const auto data = kestov::platform::user_data_directory("tolvercast");
    if (!data) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup",
                             "no folder for the player's data: set XDG_CONFIG_HOME or HOME to an absolute folder");
        return 0;
    }
    std::string folder_error;
    const bool private_folder = kestov::platform::ensure_user_data_directory(*data, folder_error);
    // A valid remembered set starts the game without touching the video subsystem, so a machine without a
    // display still starts; so does one whose data folder sits on a read-only mount.
    platform::DiskPaths disks;
    std::string error;
    if (platform::committed_disks(*data, disks, error)) {
        publish(paths, disks);
        return 1;
    }
    // Say why the screen is wanted, before a missing display may stop it: a set that no longer passes, or a
    // build that can pass none.
    std::string refusal;
    if (!error.empty()) {
        refusal = "the remembered disk set cannot be used: " + error;
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "setup", "%s", refusal.c_str());
    } else if (!platform::identity_configured()) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "setup", "%s", std::string(platform::kNoIdentityText).c_str());
    }
    if (!private_folder) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup", "cannot create the data folder %s: %s", data->c_str(),
                             folder_error.c_str());
        return 0;
    }
    if (!tolvercast::host::start_setup_video(error)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup",
                             "the video subsystem did not start: %s (the disk setup needs a display; without one, "
                             "name Disk.1 to Disk.3 on the command line and add --headless)",
                             error.c_str());
        return 0;
    }
    const platform::SetupFlowResult result =
        platform::run_setup_flow(platform::desktop_pick_files, *data / "setup", *data, refusal);
    if (!result.accepted) return 0;
    publish(paths, result.disks);
    return 1;
}
