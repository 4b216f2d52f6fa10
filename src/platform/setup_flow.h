// The disk setup's flow: the setup screen asks for the images, a file picker delivers the chosen files, the
// session stages them, the staged set is validated and installed, and the installed set is read back and
// tested again. `desktop_setup_disks` is the program's entry to it. Main thread, apart from a picker's
// completion, which may come from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk_identity.h"
#include "setup_ui/session.h"

namespace setup_ui {
class View;
}

namespace tolvercast::platform {

// A picker's answer to one request: called with the chosen paths (none when nothing was chosen), or `failed`
// with why no file chooser could be shown. Either ends the request; it may be copied and used on any thread.
class PickCompletion {
public:
    using Chosen = std::function<void(const std::vector<std::filesystem::path>&)>;
    using Failed = std::function<void(const std::string&)>;

    PickCompletion() = default;
    PickCompletion(Chosen chosen, Failed failed) : chosen_(std::move(chosen)), failed_(std::move(failed)) {}
    void operator()(const std::vector<std::filesystem::path>& paths) const {
        if (chosen_) chosen_(paths);
    }
    void failed(const std::string& why) const {
        if (failed_) failed_(why);
    }

private:
    Chosen chosen_;
    Failed failed_;
};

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
    // The picker could not be shown: the screen says so, with what to install, and runs on.
    void deliver_failure(const std::string& why);
    // Why the remembered set was refused, as the log says it: the status line shows it from the first frame, and
    // a screen closed without a set names it.
    void set_remembered_refusal(std::string refusal);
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

// The desktop's picker: the platform's open-file dialog, shown and waited for on the calling thread, answering
// through `done` before it returns (`done.failed` with SDL's text when no dialog can be shown).
void desktop_pick_files(const PickCompletion& done);

SetupFlowResult run_setup_flow(std::function<void(PickCompletion)> pick_files,
                               const std::filesystem::path& staging_directory,
                               const std::filesystem::path& data_directory, std::string refusal = {});

// As run_setup_flow, with the view options a test needs (an offscreen view, a named font).
SetupFlowResult run_setup_flow(SetupFlowOptions options, bool offscreen, std::string refusal = {});

}  // namespace tolvercast::platform

// 1 with the remembered or newly installed Disk.1, Disk.2 and Disk.3 paths in paths[0..2] (texts that live
// until the next call or the end of the process); 0 when there is no set. Elements from 3 on are untouched.
extern "C" int desktop_setup_disks(const char** paths, int capacity);
