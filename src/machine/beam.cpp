#include "machine/beam.h"

#include "machine/host_hooks.h"
#include "runtime/rt.h"

HwVblankHook g_hw_vblank_yield = nullptr;

namespace {

int s_gameplay_start = 0;

uint64_t beam_position(void) { return rt_get_guest_cycles() % kHwFrameCycles; }

void call_vblank_hook(void) {
    if (g_hw_vblank_yield) g_hw_vblank_yield();
}

// Runs guest time on to the next frame edge and hands the vertical blank to the frame loop.
void finish_frame(uint64_t position) {
    rt_add_guest_cycles(kHwFrameCycles - position);
    call_vblank_hook();
}

}  // namespace

void hw_vblank_wait(void) {
    if (hw_host_on_game_thread()) rt_add_guest_cycles(kHwFrameCycles - beam_position());
    call_vblank_hook();
}

void hw_beam_wait_below(void) {
    if (!hw_host_on_game_thread()) return;
    uint64_t position = beam_position();
    if (position < kHwLine256Cycle) rt_add_guest_cycles(kHwLine256Cycle - position);
}

void hw_beam_wait_above(void) {
    if (!hw_host_on_game_thread()) return;
    uint64_t position = beam_position();
    if (position >= kHwLine256Cycle) finish_frame(position);
}

void hw_beam_wait_scanline(uint8_t line) {
    if (!hw_host_on_game_thread()) return;
    uint64_t position = beam_position();
    // The first wait for line $3B of a gameplay start ends the frame, so gameplay starts on a frame edge.
    if (s_gameplay_start && line == 0x3B && g_hw_vblank_yield) {
        s_gameplay_start = 0;
        finish_frame(position);
        return;
    }
    uint64_t target = line * kHwLineCycles;
    if (position < target) {
        rt_add_guest_cycles(target - position);
        return;
    }
    rt_add_guest_cycles(target + kHwFrameCycles - position);
    call_vblank_hook();
}

void hw_begin_gameplay_frame_sequence(void) { s_gameplay_start = 1; }

void hw_beam_reset(void) { s_gameplay_start = 0; }
