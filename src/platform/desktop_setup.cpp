// The program's entry to the disk setup on the desktop.
#include <array>
#include <string>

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

extern "C" int desktop_setup_disks(const char** paths, int capacity) {
    namespace platform = tolvercast::platform;
    if (paths == nullptr || capacity < 3) return 0;
    const auto data = kestov::platform::user_data_directory("tolvercast");
    std::string error;
    if (!data || !kestov::platform::ensure_user_data_directory(*data, error)) return 0;
    // A valid remembered set starts the game without touching the video subsystem, so a machine without a
    // display still starts.
    platform::DiskPaths disks;
    if (platform::committed_disks(*data, disks, error)) {
        publish(paths, disks);
        return 1;
    }
    if (!tolvercast::host::start_setup_video(error)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup",
                             "the video subsystem did not start: %s (the disk setup needs a display; without one, "
                             "name Disk.1 to Disk.3 on the command line and add --headless)",
                             error.c_str());
        return 0;
    }
    const platform::SetupFlowResult result =
        platform::run_setup_flow(tolvercast::host::request_selection, *data / "setup", *data);
    if (!result.accepted) return 0;
    publish(paths, result.disks);
    return 1;
}
