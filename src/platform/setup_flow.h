// The disk setup's flow: the setup screen asks for the images, a file picker delivers the chosen files, the
// session stages them, the staged set is validated and installed, and the installed set is read back and
// tested again. `desktop_setup_disks` is the program's entry to it. Main thread, apart from a picker's
// completion, which may come from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_identity.h"
#include "setup_ui/session.h"

namespace setup_ui {
class View;
}

namespace tolvercast::platform {

using PickCompletion = std::function<void(const std::vector<std::filesystem::path>&)>;

struct SetupFlowOptions {
    // Calls the completion once per request with the chosen paths (empty when nothing was chosen), before it
    // returns or later from any thread.
    std::function<void(PickCompletion)> pick_files;
    std::filesystem::path staging_directory;
    std::filesystem::path data_directory;
    std::filesystem::path font_path;  // empty: the view's own candidates
};

struct SetupFlowResult {
    bool accepted = false;
    DiskPaths disks;
    std::string error;
};

class SetupFlow {
public:
    // `offscreen` draws the screen into a memory surface instead of a window (tests).
    explicit SetupFlow(SetupFlowOptions options, bool offscreen = false);
    ~SetupFlow();
    SetupFlow(const SetupFlow&) = delete;
    SetupFlow& operator=(const SetupFlow&) = delete;

    bool open();
    bool step();  // true: call again
    void deliver(const std::vector<std::filesystem::path>& paths);
    bool accepted() const;
    const DiskPaths& disks() const;
    const std::string& error() const;

    // For tests: the session the screen shows, and the screen.
    setup_ui::Session& session();
    setup_ui::View& view();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

setup_ui::Config setup_config();

SetupFlowResult run_setup_flow(std::function<void(PickCompletion)> pick_files,
                               const std::filesystem::path& staging_directory,
                               const std::filesystem::path& data_directory);

// As run_setup_flow, with the view options a test needs (an offscreen view, a named font).
SetupFlowResult run_setup_flow(SetupFlowOptions options, bool offscreen);

}  // namespace tolvercast::platform

// 1 with the remembered or newly installed Disk.1, Disk.2 and Disk.3 paths in paths[0..2] (texts that live
// until the next call or the end of the process); 0 when there is no set. Elements from 3 on are untouched.
extern "C" int desktop_setup_disks(const char** paths, int capacity);
