#include "control/inspection_routes.h"

#include <cstring>

#include "control/control_page.h"
#include "control/control_server.h"
#include "control/input_script.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_accounting.h"
#include "frame/game_thread.h"
#include "host/frame_pacer.h"
#include "host/presentation.h"
#include "machine/blitter.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "menus/pause_menu.h"
#include "native/overlay_text.h"
#include "native/title_menu.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "widescreen/free_camera.h"

namespace tolvercast::control {

namespace {

uint16_t custom_word(uint32_t offset) { return g_state.custom[offset / 2]; }

}  // namespace

StateView gather_state() {
    StateView v;
    pc_frame_accounting(&v.frames);
    pc_pace_report(&v.pacing);
    v.beam_crossed = g_hw_beam_crossed;
    v.beam_taken = g_hw_beam_taken;
    v.blt_last_reg = g_hw_blt_last_reg;
    // Guest memory is gone once the runtime is destroyed at shutdown; the server outlives it.
    const uint8_t* mem = g_mem;
    if (mem != nullptr) v.level = static_cast<uint32_t>(mem[0x20]) << 8 | mem[0x21];
    v.cop1lc = (static_cast<uint32_t>(custom_word(hw::kCop1lch)) << 16 | custom_word(hw::kCop1lcl)) & 0xFFFFFF;
    v.mode = g_state.mode;
    v.main_menu = g_pc_menu_visible;
    v.level_select = g_level_select_visible;
    v.start_level = pc_get_start_level();
    const PcToastView toast = pc_toast_view();
    v.toast = toast.frames_left > 0 && toast.text[0] != '\0' ? 1 : 0;
    if (v.toast != 0) v.toast_text.assign(toast.text, strnlen(toast.text, sizeof toast.text));
    v.pause_menu = pc_pause_active() != 0 ? 1 : 0;
    // What /save and S would be answered now.
    const char* reason = pc_flow_ask_refusal(FlowAsk::quick_save);
    v.saveable = reason == nullptr ? 1 : 0;
    if (reason != nullptr) v.save_reason = reason;
    v.script_paused = InputScript::instance()->paused() ? 1 : 0;
    v.freecam = pc_freecam_active() != 0 ? 1 : 0;
    v.press_left = InputScript::instance()->press_frames_left();
    v.instructions = rt_get_executed_instructions();
    v.guest_cycles = rt_get_guest_cycles();
    v.blit_cycles = g_hw_blit_cycles;
    v.us_game = g_hw_perf.game_step_us;
    v.us_render = g_hw_perf.render_us;
    v.us_compose = g_hw_perf.compose_us;
    v.us_present = g_hw_perf.present_us;
    v.fps = g_hw_perf.frames_per_second;
    v.dmacon = custom_word(hw::kDmacon);
    v.intena = hw_get_intena();
    for (uint32_t ch = 0; ch < 4; ++ch) {
        const uint32_t base = hw::kAudFirst + ch * hw::kAudChannelBytes;
        v.vol[ch] = custom_word(base + hw::kAudVol);
        v.per[ch] = custom_word(base + hw::kAudPer);
    }
    v.cycle_base = rt_get_cycle_base();
    v.cycles_elapsed = rt_get_cycles_elapsed();
    v.present_calls = g_hw_present_calls;
    v.present_reentrant = g_hw_present_reentrant;
    v.on_game_thread = pc_on_game_thread();
    return v;
}

// Gathered on the main thread between frames: one frame's state, not a mix of the frame being
// run and the one before (nor a context a restart or a load is filling in).
kestov::http::Response route_state() {
    return on_main_thread([] { return kestov::http::Response::json(200, "OK", state_json(gather_state())); });
}

// Copied on the main thread, where the output frame is only written while a frame is composed:
// the image is always one whole frame, at the width it was composed at.
kestov::http::Response route_framebuffer(bool ppm) {
    return on_main_thread([ppm] {
        // The buffer holds kHwOutputMaxWidth columns; a width outside it would read past its end.
        int width = hw_output_frame_width();
        if (width < 0) width = 0;
        if (width > kHwOutputMaxWidth) width = kHwOutputMaxWidth;
        const uint32_t* pixels = hw_get_output_framebuffer();
        if (ppm) {
            return kestov::http::Response::binary(200, "OK", "image/x-portable-pixmap", framebuffer_ppm(pixels, width));
        }
        return kestov::http::Response::binary(200, "OK", "application/octet-stream", framebuffer_bin(pixels, width));
    });
}

kestov::http::Response route_breaks() {
    const auto* debugger = tolvercast::debug::Debugger::instance();
    const tolvercast::debug::StopRecord record = debugger->last_stop();
    std::optional<BreakStop> stop;
    if (record.stopped) stop = BreakStop{record.at, record.pc, record.frame, record.guest_cycles};
    return kestov::http::Response::json(
        200, "OK", breaks_json(debugger->addresses(), debugger->capacity(), InputScript::instance()->paused(), stop));
}

kestov::http::Response route_page() {
    kestov::http::Response reply;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::string(control_page());
    return reply;
}

kestov::http::Response route_state(const kestov::http::Request&) { return route_state(); }
kestov::http::Response route_fb_ppm(const kestov::http::Request&) { return route_framebuffer(true); }
kestov::http::Response route_fb_bin(const kestov::http::Request&) { return route_framebuffer(false); }
kestov::http::Response route_breaks(const kestov::http::Request&) { return route_breaks(); }
kestov::http::Response route_page(const kestov::http::Request&) { return route_page(); }

}  // namespace tolvercast::control
