// Stand-ins for what the frame loop reaches through its hooks (the present step, the pause menu,
// the savestates) and for the native headers another room provides. Each records what it was
// asked and answers what the test set; reset_services() puts everything back and installs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the pause menu and the savestates, which the loop reaches through its hooks;
// reset_services() installs them.
void pc_pause_tick(void);
int pc_pause_active(void);
int pc_pause_open_options(void);
int pc_savestate_allowed(const char** reason);
int pc_savestate(const char* path);
int pc_loadstate(const char* path);
const char* pc_loadstate_refusal(void);
int pc_savestate_present(const char* path);

namespace frame_test {

struct Services {
    // The present step.
    int presents = 0;
    int paused_presents = 0;
    int present_result = 0;            // what both present steps return
    bool present_counts_frame = true;  // the present counts a presented frame, as the real one does
    // Each present draws the toast into this frame, as the real present step does.
    std::vector<uint32_t> frame = std::vector<uint32_t>(352 * 282);
    std::function<void()> on_present;  // runs inside each present step
    // Audio, savestates, menus, free camera.
    int audio_frames = 0;
    int pause_active = 0;
    int save_allowed = 1;
    const char* save_refusal = nullptr;
    int save_result = 0;
    int load_result = 0;
    const char* load_refusal = nullptr;  // why a failed load refused the file
    int save_present = 1;                // a savestate to load is there
    std::vector<std::string> saves;
    std::vector<std::string> loads;
    std::string served;  // "S" for each save and "D" for each load, in the order they were made
    // Native stand-ins.
    int overrides_registered = 0;
    int title_loads = 0;
    int gameplay_loads = 0;
};

Services& services();
// Fresh records, the run flag set, the performance averages zero, no toast showing, the update
// check idle.
void reset_services();

}  // namespace frame_test
