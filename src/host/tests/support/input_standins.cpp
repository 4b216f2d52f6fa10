/*
 * Gives the input code a fake host that tests can inspect and control. Every function here reads
 * or writes one shared InputServices. Setters store 0 or 1 in its latches. Getters return fields
 * the test has set. Menu, debug and toast calls append a readable string to calls, in the order
 * they happen. Calling reset_services between tests puts every field back to its default.
 */
#include "host/tests/support/input_standins.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "host/input_services.h"
#include "host/presentation.h"

namespace input_test {

// Function-local static, built on first use and shared by every function in this file for the
// whole run.
InputServices& services() {
    static InputServices s;
    return s;
}

// Assigns a fresh default object, which empties calls, zeroes the latches and puts mode back to 2.
void reset_services() { services() = InputServices{}; }

}  // namespace input_test

using input_test::services;

namespace {
// Appends to calls, so a test can compare the whole sequence in order.
void note(const std::string& call) { services().calls.push_back(call); }
// Folds any nonzero value to 1; for example, a setter given 5 reads back as 1.
int bit(int v) { return v != 0 ? 1 : 0; }
}  // namespace

void hw_set_joystick(int up, int down, int left, int right, int fire) {
    auto& l = services().latches;
    // Each direction is stored on its own, so up and down can both read 1 at once.
    l.up = bit(up), l.down = bit(down), l.left = bit(left), l.right = bit(right), l.fire = bit(fire);
}
void hw_set_mouse_lmb_effective(int flag) { services().latches.lmb = bit(flag); }
void hw_set_mouse_lmb_raw(int down) { services().latches.lmb_raw = bit(down); }
int hw_get_mouse_lmb_raw(void) { return services().latches.lmb_raw; }
void hw_set_hop(int flag) { services().latches.hop = bit(flag); }
void hw_set_interact(int flag) { services().latches.interact = bit(flag); }
void hw_set_drop(int flag) { services().latches.drop = bit(flag); }
void hw_set_fire_vanilla(int flag) { services().latches.fire_vanilla = bit(flag); }
int hw_joy_right(void) { return services().latches.right; }
int hw_flow_mode(void) { return services().mode; }
uint32_t hw_get_cop1lc(void) { return services().cop1lc; }

int pc_pause_active(void) { return services().pause_open; }
void pc_pause_toggle(void) { note("pause_toggle"); }
// Records the call and always reports 0.
int pc_pause_open_options(void) {
    note("open_options");
    return 0;
}
void pc_pause_escape(void) { note("pause_escape"); }
void pc_pause_input_up(void) { note("menu_up"); }
void pc_pause_input_down(void) { note("menu_down"); }
void pc_pause_input_left(void) { note("menu_left"); }
void pc_pause_input_right(void) { note("menu_right"); }
void pc_pause_input_select(void) { note("menu_select"); }
int pc_pause_capture_active(void) { return services().capture; }
void pc_pause_capture_code(int device, int code) {
    // For example, device 1 with code 44 records "capture 1 44".
    note("capture " + std::to_string(device) + " " + std::to_string(code));
}

// Defined here so the input code links; nothing in this file reads it.
int g_level_select_visible = 0;
int pc_get_start_level(void) { return services().start_level; }
// Worlds of ten levels: 1-10 world 0, ... 61-70 world 6, 71-75 an extra world 7.
int pc_level_split(int n, int* world, int* index) {
    // Outside 1..75 it returns 0 and zeroes whichever outputs it was given. Null outputs are
    // skipped in every case. For example, 75 gives world 7, index 4, and 10 gives world 0, index
    // 9.
    if (n < 1 || n > 75) {
        if (world) *world = 0;
        if (index) *index = 0;
        return 0;
    }
    if (world) *world = (n - 1) / 10;
    if (index) *index = (n - 1) % 10;
    return 1;
}
// The first level of world w, so 7 gives 71. Any w outside 0..7 gives 0, which pc_level_split
// rejects.
int pc_world_first_level(int w) { return w >= 0 && w <= 7 ? w * 10 + 1 : 0; }
// Records the level and always accepts it.
int pc_profile_try_select(int n) {
    note("select " + std::to_string(n));
    return 1;
}

void pc_debug_complete_level(void) { note("complete_level"); }
void pc_debug_game_over(void) { note("game_over"); }
// Zero-initialised. These live outside InputServices, so reset_services does not clear them.
std::atomic<int> g_pc_pending_save{0};
std::atomic<int> g_pc_pending_load{0};

void pc_toast_show(const char* text, int warning) {
    // For example, text "Saved" with warning 1 records "toast Saved 1".
    note(std::string("toast ") + text + " " + std::to_string(warning));
}

int pc_freecam_game_view_x(int* x) {
    // With view_valid 0 it returns 0 and leaves *x untouched; otherwise it writes view_x, which
    // defaults to 1000.
    if (!services().view_valid) return 0;
    *x = services().view_x;
    return 1;
}
// The first argument is ignored. With the default bounds, most values pass through unchanged until
// a test narrows clamp_lo and clamp_hi, which std::clamp needs in order lo <= hi.
int ws_follow_clamp(int, int x) { return std::clamp(x, services().clamp_lo, services().clamp_hi); }

// The presentation host's part.
void hw_set_ffwd(int flag) { services().ffwd = bit(flag); }
int hw_widescreen_mode(void) { return services().widescreen_mode; }
void hw_widescreen_refresh(void) { note("widescreen_refresh"); }
int hw_tolren_active(void) { return services().tolren; }
// A fixed 500, not settable through services().
int hw_output_width(void) { return 500; }
