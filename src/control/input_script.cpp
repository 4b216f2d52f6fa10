/*
 * Keeps the control channel's scripted input and the breakpoint stops. hold, press and step set
 * atomic counters that frame() counts down once per presented frame, and each change reaches the
 * input latches through apply(). A breakpoint hit calls reached(), which fills the stop record,
 * pauses the script and marks the caller parked until hold_goes_on() sees the hold end. While a
 * thread is parked, other threads can run work under the stop lock through while_stopped(). The C
 * hooks at the end route the frame step, the main-thread queue and the breakpoint hook to the two
 * singletons.
 */
#include "control/input_script.h"

#include <cstdio>
#include <cstring>

#include "app/end_request.h"
#include "app/game_log.h"
#include "control/control_server.h"
#include "frame/frame_accounting.h"
#include "machine/input_latches.h"
#include "menus/pause_menu.h"
#include "runtime/rt.h"

namespace tolvercast::control {

InputScript* InputScript::instance() {
    static InputScript script;
    return &script;
}

void InputScript::apply(Buttons b) {
    hw_set_joystick(b.u, b.d, b.l, b.r, b.fire);
    hw_set_mouse_lmb(b.fire);
    hw_set_interact(b.interact);
    hw_set_drop(b.drop);
    hw_set_hop(b.hop);
}

// Ends any press under way, so b stays applied with no countdown back to other buttons.
void InputScript::hold(Buttons b) {
    press_left.store(0);
    held.store(b);
    apply(b);
}

// Applies b without touching the held buttons; frame() puts the held set back when the count runs
// out. A count below 1 becomes 1, so press(b, 0) still shows b for one frame.
void InputScript::press(Buttons b, int frames) {
    if (frames < 1) frames = 1;
    press_left.store(frames);
    apply(b);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "control", "press for %d frame(s)", frames);
}

// Releases the hold for a counted run: step(3) stores 3, frame() takes it to 2 and then 1, and on
// the third frame sets it to -1 and holds again. -1 means no step is counting.
void InputScript::step(int frames) {
    holding.store(false);
    step_frames.store(frames < 1 ? 1 : frames);
}

// Also drops a step still counting, so a later frame() cannot pause again or log a step.
void InputScript::pause() {
    holding.store(true);
    step_frames.store(-1);
}

void InputScript::resume() {
    holding.store(false);
    step_frames.store(-1);
}

void InputScript::frame() {
    // Compare-and-swap: a worker's hold or step in between wins over this countdown.
    int32_t left = press_left.load();
    // A successful swap from 1 means this frame ended the press: a press for 2 frames goes 2 to 1,
    // then 1 to 0, which restores the held buttons.
    if (left > 0 && press_left.compare_exchange_strong(left, left - 1) && left == 1) {
        apply(held.load());
    }
    int32_t steps = step_frames.load();
    if (steps == 1) {
        // Only the thread whose swap succeeds sets the hold and logs, so the end of a step is
        // taken once.
        if (step_frames.compare_exchange_strong(steps, -1)) {
            holding.store(true);
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "control", "stepped to frame %u; holding",
                                 pc_presented_frame_num());
        }
    } else if (steps > 1) {
        step_frames.compare_exchange_strong(steps, steps - 1);
    }
}

}  // namespace tolvercast::control

namespace tolvercast::debug {

Debugger* Debugger::instance() {
    static Debugger debugger;
    return &debugger;
}

bool Debugger::set(uint32_t address) {
    std::lock_guard lock(table_mutex_);
    return rt_set_breakpoint(address);
}

bool Debugger::clear(uint32_t address) {
    std::lock_guard lock(table_mutex_);
    return rt_clear_breakpoint(address);
}

void Debugger::clear_all() {
    std::lock_guard lock(table_mutex_);
    rt_clear_breakpoints();
}

// Sizes the list to the runtime's capacity, lets rt_breakpoints copy into it and trims it to the
// returned count; a negative count gives an empty list.
std::vector<uint32_t> Debugger::addresses() const {
    std::lock_guard lock(table_mutex_);
    std::vector<uint32_t> out(static_cast<size_t>(rt_breakpoint_capacity()));
    const int copied = rt_breakpoints(out.data(), static_cast<int>(out.size()));
    out.resize(copied < 0 ? 0 : static_cast<size_t>(copied));
    return out;
}

int Debugger::capacity() const { return rt_breakpoint_capacity(); }

void Debugger::reached(uint32_t at, uint32_t pc) {
    const int32_t frame = static_cast<int32_t>(pc_presented_frame_num());
    const uint64_t cycles = rt_get_guest_cycles();
    {
        std::lock_guard lock(record_mutex_);
        // The whole record, ring included, is cleared first, so no field of an earlier stop
        // survives.
        std::memset(&stop_record, 0, sizeof stop_record);
        stop_record.at = at;
        stop_record.pc = pc;
        stop_record.frame = frame;
        stop_record.guest_cycles = cycles;
        stop_record.stopped = true;
        stop_record.count = rt_insn_ring_entries(stop_record.ring_pc, stop_record.ring_opcode, kRingEntries);
    }
    control::InputScript::instance()->pause();
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "debug",
                         "breakpoint $%06X reached at pc $%06X, frame %d, owner %u; holding", at, pc, frame,
                         pc_running_owner());
    // Parked from here until hold_goes_on() says otherwise: the lock orders everything this
    // thread did before against what others do while it is parked.
    std::lock_guard lock(stop_mutex_);
    parked_ = true;
    parked_thread_ = std::this_thread::get_id();
}

bool Debugger::while_stopped(const std::function<void()>& work) {
    std::lock_guard lock(stop_mutex_);
    if (!parked_) return false;
    work();
    return true;
}

bool Debugger::stopped_elsewhere() {
    std::lock_guard lock(stop_mutex_);
    return parked_ && parked_thread_ != std::this_thread::get_id();
}

// Also the release point: once the hold is over and the caller is the parked thread, parked_ is
// cleared here, and while_stopped() refuses work from then on. On any other thread it only reports
// the hold.
bool Debugger::hold_goes_on() {
    std::lock_guard lock(stop_mutex_);
    // A quit chosen in the menu meanwhile runs at the next frame step, and an end asked for runs in the main
    // thread: the hold lets them come.
    const bool held =
        control::InputScript::instance()->paused() && pc_pause_quit_pending() == 0 && pc_end_requested() == 0;
    if (!held && parked_ && parked_thread_ == std::this_thread::get_id()) parked_ = false;
    return held;
}

StopRecord Debugger::last_stop() const {
    std::lock_guard lock(record_mutex_);
    return stop_record;
}

// Writes space-separated "$PPPPPP OOOO" entries and returns the length without the terminator. An
// entry is copied only if it and the terminator fit: with size 13, the first 12-byte entry fits
// and the next needs 13 more, so the result is 12.
size_t Debugger::format_stop_trace(char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const StopRecord record = last_stop();
    if (!record.stopped || record.count <= 0) return 0;
    size_t length = 0;
    const int count = record.count < kRingEntries ? record.count : kRingEntries;
    for (int i = 0; i < count; ++i) {
        char entry[24];
        const int n = std::snprintf(entry, sizeof entry, "%s$%06X %04X", i == 0 ? "" : " ", record.ring_pc[i],
                                    record.ring_opcode[i]);
        if (n < 0 || length + static_cast<size_t>(n) + 1 > size) break;
        std::memcpy(buffer + length, entry, static_cast<size_t>(n) + 1);
        length += static_cast<size_t>(n);
    }
    return length;
}

void Debugger::forget_last_stop() {
    std::lock_guard lock(record_mutex_);
    std::memset(&stop_record, 0, sizeof stop_record);
}

}  // namespace tolvercast::debug

void pc_control_frame(void) { tolvercast::control::InputScript::instance()->frame(); }

void pc_control_serve_requests(void) {
    // Held, no quick-load is served until the game goes on: the queue runs as it comes.
    if (tolvercast::control::InputScript::instance()->paused()) {
        tolvercast::control::serve_main_thread_queue();
    } else {
        tolvercast::control::serve_main_thread_queue_between_frames();
    }
}

// Not a plain question: on the parked thread a false answer also unparks it.
int pc_control_paused(void) { return tolvercast::debug::Debugger::instance()->hold_goes_on() ? 1 : 0; }

void pc_debug_breakpoint_reached(uint32_t at, uint32_t pc) { tolvercast::debug::Debugger::instance()->reached(at, pc); }
