// The frame loop on the main thread: one step per frame serves the work asked of the game (flow_asks.h)
// at its start, gives the game thread its turn, presents, runs the guest's interrupt handlers, serves
// restart requests and the credits skip, and produces audio.
#pragma once

// What the loop calls in the rooms above the frame room: the present step of a game frame and of a
// paused one (0 to go on, 1 to stop), the pause menu, the savestates and the input routing. The program's
// orchestration installs them at start; until then frames are presented by the presentation host
// alone, the menu is never open and a save or load is refused.
struct FrameLoopHooks {
    int (*present)(void);
    int (*present_paused)(void);
    void (*pause_tick)(void);                       // runs the menu's queued action
    int (*pause_active)(void);                      // the menu is open
    int (*savestate_allowed)(const char** reason);  // 1 when a save is possible now
    int (*savestate)(const char* path);             // 0, -1, or 1: queued, its write shows the toast
    int (*loadstate)(const char* path);             // 0 or -1
    const char* (*load_refusal)(void);              // why the last load refused the file, or null
    int (*savestate_present)(const char* path);     // 1 when a load of the path has a save to read
    void (*input_frame_done)(void);                 // the game ran a frame: presses it saw may end
};
// Every member set; null puts the defaults back. Main thread, before the first step.
void pc_set_frame_loop_hooks(const FrameLoopHooks* hooks);
// The hooks in use (the defaults until installed). Main thread.
const FrameLoopHooks* pc_frame_loop_hooks(void);

// Steps while the run flag is set and each step says go on: 0, or 1 when the game died (the
// guest's flow ended on a fault, or returned with nothing to hand off to, at any time).
int pc_run(void);
// One loop iteration: 0 to go on, nonzero to stop.
int pc_step(void);
// One guest frame: the game thread's turn, the present, the interrupt handlers and the restarts.
// 0 to go on, nonzero to stop (the flow returned with nothing to restart, or the present said so).
int pc_step_threaded(void);
