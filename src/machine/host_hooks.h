// What the emulated machine asks of the rest of the program: which thread runs guest code, who
// owns it, the game frame number, the guest profiler, the input latches and the run flag. The
// frame loop installs these at bring-up; until then the machine behaves as if no game thread
// existed.
#pragma once

#include <cstdint>

struct HwInputLatches {
    uint8_t up;
    uint8_t down;
    uint8_t left;
    uint8_t right;
    uint8_t fire;
    uint8_t lmb;  // left mouse button (effective)
};

struct HwHostHooks {
    int (*on_game_thread)(void);      // 1 when the caller is the game thread
    uint32_t (*running_owner)(void);  // 0 main flow, 3 level-3, 6 level-6 handler
    uint32_t (*game_frame_num)(void);
    void (*profile_sample)(uint32_t pc, uint32_t owner);  // one custom-register access at a guest PC
    void (*input_latches)(HwInputLatches* out);
    int (*running)(void);  // 0 once the run is ending (the run flag)
};

// Installs the hooks; any null member (or a null argument) falls back to its default:
// not the game thread, owner 0, frame 0, no profile sample, the machine's own input latches
// (machine/input_latches.h), running.
void hw_set_host_hooks(const HwHostHooks* hooks);

int hw_host_on_game_thread(void);
uint32_t hw_host_running_owner(void);
uint32_t hw_host_game_frame_num(void);
// Samples the guest PC for the profiler: owner 0 on the game thread, else the running owner.
void hw_host_profile_access(void);
HwInputLatches hw_host_inputs(void);
int hw_host_running(void);
