/*
 * Wires the shell into the frame layer. It builds a services table from the quiet defaults,
 * filling each hook with the shell's input, render, overlay, counting and control functions.
 * shell_start hands that table to the frame layer, then sets the file writer's failure notice, the
 * options opener and the capture view. It then passes the frame-loop hooks: presenting, pause, the
 * savestate calls and the input frame-done callback. Input routing is installed last, once both
 * tables are in place.
 */
#include "shell/startup.h"

#include <string_view>

#include "app/file_writer.h"
#include "control/input_script.h"
#include "control/run_diagnostics.h"
#include "display/display_decoder.h"
#include "display/framebuffer.h"
#include "frame/bringup.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "machine/blitter.h"
#include "machine/registers.h"
#include "menus/level_select.h"
#include "menus/pause_menu.h"
#include "native/overlay_text.h"
#include "savestate/savestate.h"
#include "shell/input_routing.h"
#include "widescreen/free_camera.h"
#include "widescreen/widescreen_scene.h"

namespace {

// Wraps the global flag so the table can hold it as a function pointer.
int level_select_visible(void) { return g_level_select_visible; }

HwFrameServices frame_services(void) {
    // Begins from the quiet services, so any hook not assigned below keeps its quiet default.
    HwFrameServices s = hw_quiet_frame_services();
    s.handle_key = hw_handle_key;
    s.handle_key_repeat = hw_handle_key_repeat;
    s.set_mouse_left_raw = hw_set_mouse_left_raw;
    s.apply_bound_input = apply_bound_input;
    s.load_initial_palette = hw_load_initial_palette;
    // The game's own framebuffer is what the presenter treats as the game frame.
    s.game_frame = hw_get_framebuffer;
    s.render_frame = native_render_frame;
    s.scanline_bgcolor = native_scanline_bgcolor;
    s.std_display_window = native_std_display_window;
    s.blit_capture_reset = hw_blit_capture_reset;
    s.scene_invalidate = native_render_scene_invalidate;
    s.render_wide_bg = native_render_wide_bg;
    s.render_effects_43 = native_render_effects_43;
    s.fx_frame_of = native_render_fx_frame;
    s.scene_ready = native_render_scene_ready;
    s.scene_of = native_render_scene;
    s.scene_yrange = native_render_scene_yrange;
    s.overlay_set_dims = pc_overlay_set_dims;
    s.menu_subtext_overlay = pc_menu_subtext_overlay;
    s.level_select_overlay = pc_level_select_overlay;
    s.hud_icons_overlay = pc_hud_icons_overlay;
    s.pause_menu_overlay = pc_pause_menu_overlay;
    s.toast_overlay = pc_toast_overlay;
    s.pause_active = pc_pause_active;
    s.toast_visible = pc_toast_visible;
    s.level_select_visible = level_select_visible;
    s.freecam_active = pc_freecam_active;
    s.freecam_tick = pc_freecam_tick;
    s.freecam_fade_alpha = pc_freecam_fade_alpha;
    s.count_presented_frame = pc_count_presented_frame;
    s.count_skipped_frame = pc_count_skipped_frame;
    s.presented_frame_num = pc_presented_frame_num;
    s.game_frame_num = pc_game_frame_num;
    // Control-channel requests are served through the frame layer, so they are handled on the
    // frame loop's schedule.
    s.serve_requests = pc_control_serve_requests;
    s.control_paused = pc_control_paused;
    s.testrun_capture = hw_testrun_capture;
    s.control_frame = pc_control_frame;
    s.note_frame_phase = pc_note_frame_phase;
    s.note_state_dump = pc_note_state_dump;
    s.note_frame_signature = pc_note_frame_signature;
    s.lockstep_frame = pc_lockstep_frame;
    s.testrun_script = hw_testrun_script;
    return s;
}

// A write-back the writer thread could not make: the player sees it, the log says why.
void notice_unsaved(const char* what) {
    // Compared by content through string_view, not by pointer; any other kind gets the file
    // message. The 1 is the same flag the failure toasts use.
    pc_toast_show(std::string_view(what) == "setting" ? "SETTING NOT SAVED (SEE LOG)" : "FILE NOT SAVED (SEE LOG)", 1);
}

}  // namespace

void shell_start(void) {
    pc_file_writer_set_failure_notice(notice_unsaved);
    const HwFrameServices services = frame_services();
    hw_set_frame_services(&services);
    pc_set_options_opener(pc_pause_open_options);
    pc_set_capture_view(hw_output_width, ws_view_left);
    // Positional aggregate initialisation: the order here must follow the member order of
    // FrameLoopHooks, or hooks land in the wrong slots.
    const FrameLoopHooks loop{hw_present_frame,   hw_present_paused_frame, pc_pause_tick,
                              pc_pause_active,    pc_savestate_allowed,    pc_savestate,
                              pc_loadstate,       pc_loadstate_refusal,    pc_savestate_present,
                              hw_input_frame_done};
    pc_set_frame_loop_hooks(&loop);
    // Last, so keys and pad codes arriving through the sink find the services and loop hooks
    // already set.
    shell_input_start();
}
