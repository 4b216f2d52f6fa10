/*
 * Builds an HwFrameServices table starting from hw_quiet_frame_services, so any entry not
 * overridden keeps that default. The overriding lambdas log their names, run the on_render hook
 * and read the settable fields of one shared PresentationServices. reset_services first clears
 * that state, then installs a freshly built table with hw_set_frame_services. A test therefore
 * calls it before driving a present step.
 */
#include "host/tests/support/recording_frame_services.h"

#include "host/presentation.h"

namespace host_test {

namespace {

// Appends to log so the present step's order can be checked.
void note(const char* what) { services().log.emplace_back(what); }

// One uint32_t per pixel of the host frame. Static storage starts zeroed, and reset_services never
// clears it.
uint32_t s_game_frame[kHwFrameWidth * kHwFrameHeight];

HwFrameServices recording() {
    HwFrameServices s = hw_quiet_frame_services();
    s.handle_key = [](int32_t, int) { note("hw_handle_key"); };
    s.handle_key_repeat = [](int32_t) { note("hw_handle_key_repeat"); };
    s.set_mouse_left_raw = [](int) { note("hw_set_mouse_left_raw"); };
    s.apply_bound_input = [] { note("apply_bound_input"); };
    // Gives the host the accessor for the static buffer, so rendering goes into memory the test
    // can read.
    s.game_frame = game_frame;
    s.render_frame = [](int) {
        note("native_render_frame");
        // The hook runs after the name is logged, so anything it logs follows
        // "native_render_frame".
        if (services().on_render) services().on_render();
    };
    s.scanline_bgcolor = [](int) { return services().bgcolor; };
    s.std_display_window = [](int32_t* left, int32_t* width) {
        if (left != nullptr) *left = services().std_left;
        // A null output is skipped.
        if (width != nullptr) *width = services().std_width;
    };
    s.load_initial_palette = [] { ++services().palette_loads; };
    s.blit_capture_reset = [] { note("hw_blit_capture_reset"); };
    s.scene_invalidate = [] { note("native_render_scene_invalidate"); };
    s.render_wide_bg = [](uint32_t*, int, int) { note("native_render_wide_bg"); };
    s.render_effects_43 = [](uint32_t*, int) { note("native_render_effects_43"); };
    s.overlay_set_dims = [](int, int) { note("pc_overlay_set_dims"); };
    s.menu_subtext_overlay = [](uint32_t*) { note("pc_menu_subtext_overlay"); };
    s.level_select_overlay = [](uint32_t*) { note("pc_level_select_overlay"); };
    s.hud_icons_overlay = [](uint32_t*) { note("pc_hud_icons_overlay"); };
    s.pause_menu_overlay = [](uint32_t*) { note("pc_pause_menu_overlay"); };
    s.toast_overlay = [](uint32_t*) { note("pc_toast_overlay"); };
    s.freecam_tick = [] { note("pc_freecam_tick"); };
    s.freecam_fade_alpha = [] { return services().freecam_alpha; };
    // A presented frame advances both counters, and a skipped frame advances only game.
    s.count_presented_frame = [] {
        note("pc_count_presented_frame");
        ++services().presented;
        ++services().game;
    };
    s.count_skipped_frame = [] {
        note("pc_count_skipped_frame");
        ++services().game;
    };
    s.presented_frame_num = [] { return services().presented; };
    s.game_frame_num = [] { return services().game; };
    s.control_paused = [] { return services().control_paused; };
    s.testrun_capture = [](uint32_t presented_frame, const uint32_t*, int, int) {
        note("hw_testrun_capture");
        // Keeps the presented frame number passed in; the pixels are ignored.
        services().captured_frame = presented_frame;
    };
    s.control_frame = [] { note("pc_control_frame"); };
    s.note_frame_phase = [] { note("pc_note_frame_phase"); };
    s.note_state_dump = [] { note("pc_note_state_dump"); };
    s.note_frame_signature = [] { note("pc_note_frame_signature"); };
    s.lockstep_frame = [] { note("pc_lockstep_frame"); };
    s.testrun_script = [](uint32_t game_frame) {
        note("hw_testrun_script");
        // Keeps the game frame number the script was run for.
        services().script_frame = game_frame;
    };
    return s;
}

}  // namespace

// Function-local static shared by every lambda in the table.
PresentationServices& services() {
    static PresentationServices s;
    return s;
}

void reset_services() {
    // State is reset before the table is installed.
    services() = PresentationServices{};
    const HwFrameServices table = recording();
    hw_set_frame_services(&table);
}

// Returns the same buffer on every call.
uint32_t* game_frame() { return s_game_frame; }

}  // namespace host_test
