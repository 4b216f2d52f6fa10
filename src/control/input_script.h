// The input script and the debugger: what the control channel holds, presses and steps, and the
// guest breakpoints with the record of the last stop. Workers of the channel, the main thread's
// present step and a thread stopped at a breakpoint all reach them, so every field is atomic or
// behind the debugger's mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvercast::control {

// Each flag 0 released, non-zero pressed.
struct Buttons {
    uint8_t u = 0;
    uint8_t d = 0;
    uint8_t l = 0;
    uint8_t r = 0;
    uint8_t fire = 0;
    uint8_t interact = 0;
    uint8_t drop = 0;
    uint8_t hop = 0;
};

class InputScript {
public:
    static InputScript* instance();

    void apply(Buttons b);
    void hold(Buttons b);
    void press(Buttons b, int frames);
    void step(int frames);
    void pause();
    void resume();
    bool paused() const { return holding.load(); }
    int press_frames_left() const { return press_left.load(); }
    Buttons held_buttons() const { return held.load(); }
    // Once per presented frame, after it is shown.
    void frame();

private:
    std::atomic<Buttons> held{};
    std::atomic<int32_t> press_left{0};
    std::atomic<int32_t> step_frames{-1};
    std::atomic<bool> holding{false};
};

}  // namespace tolvercast::control

namespace tolvercast::debug {

inline constexpr int kRingEntries = 256;

struct StopRecord {
    uint32_t at;
    uint32_t pc;
    int32_t frame;
    uint64_t guest_cycles;
    bool stopped;
    uint32_t ring_pc[kRingEntries];
    uint16_t ring_opcode[kRingEntries];
    int32_t count;
};

class Debugger {
public:
    static Debugger* instance();

    bool set(uint32_t address);
    bool clear(uint32_t address);
    void clear_all();
    std::vector<uint32_t> addresses() const;
    int capacity() const;
    void reached(uint32_t at, uint32_t pc);
    StopRecord last_stop() const;
    size_t format_stop_trace(char* buffer, size_t size) const;
    void forget_last_stop();

    // A thread stopped at a breakpoint stays parked until it sees the hold released under the
    // stop lock, so while it is parked what it owns (the executor's breakpoint table and ring,
    // the machine) may be used from another thread under that lock.
    // Runs work with the stopped thread parked; false, and nothing run, when no thread is stopped.
    bool while_stopped(const std::function<void()>& work);
    // True when a thread other than the caller is parked at a stop now.
    bool stopped_elsewhere();
    // The stopped thread's hold test (the hold for any other thread): false once the hold is
    // released or a quit chosen in the menu waits for the next frame step, and from then on the
    // thread is no longer parked.
    bool hold_goes_on();

private:
    mutable std::mutex table_mutex_;  // the runtime's breakpoint table, changed by several workers
    mutable std::mutex record_mutex_;
    StopRecord stop_record{};
    std::mutex stop_mutex_;  // taken before the other two, never after
    bool parked_ = false;
    std::thread::id parked_thread_;
};

}  // namespace tolvercast::debug

// Once per presented frame: the input script's step and the debugger's frame stepping.
void pc_control_frame(void);
// 1 while the control channel holds the game (a question only; on the thread parked at a breakpoint it is
// that thread's hold test). A hold ends for a quit chosen in the menu and for the program's end.
int pc_control_paused(void);
// The channel's queued main-thread work, on the main thread: once a frame in order with a pending
// quick-load, and at each turn of a hold, where it runs as it comes.
void pc_control_serve_requests(void);

// The breakpoint handler's hook: records the stop and holds the game.
void pc_debug_breakpoint_reached(uint32_t at, uint32_t pc);
