// The texts of the control channel's inspection replies, built from plain values so that they
// can be checked without a running machine: the state object, the breakpoint list and the
// framebuffer bodies. inspection_routes.cpp gathers the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame_accounting.h"
#include "host/frame_pacer.h"

namespace tolvercast::control {

inline constexpr int kFramebufferHeight = 282;

// Every value the state object shows, in the order it shows them where that order is plain.
struct StateView {
    tolvercast::diag::FrameAccountingSnapshot frames{};
    tolvercast::engine::PacingReport pacing{};
    uint32_t beam_crossed = 0;
    uint32_t beam_taken = 0;
    uint32_t blt_last_reg = 0;
    uint32_t level = 0;   // the word at $000020
    uint32_t cop1lc = 0;  // COP1LCH:COP1LCL, masked to 24 bits by the text
    uint32_t mode = 0;    // 1 title and menus, 2 gameplay, 3 credits
    int main_menu = 0;
    int level_select = 0;
    int start_level = 0;
    int toast = 0;
    std::string toast_text;  // the text of the toast showing, empty when none
    int pause_menu = 0;
    int saveable = 0;
    std::string save_reason;
    int script_paused = 0;
    int freecam = 0;
    int press_left = 0;
    uint64_t instructions = 0;
    uint64_t guest_cycles = 0;
    uint64_t blit_cycles = 0;
    uint32_t us_game = 0;
    uint32_t us_render = 0;
    uint32_t us_compose = 0;
    uint32_t us_present = 0;
    uint32_t fps = 0;
    uint16_t dmacon = 0;
    uint16_t intena = 0;
    uint16_t vol[4] = {};
    uint16_t per[4] = {};
    uint64_t cycle_base = 0;
    uint64_t cycles_elapsed = 0;
    uint32_t present_calls = 0;
    uint32_t present_reentrant = 0;
    int on_game_thread = 0;
};

struct BreakStop {
    uint32_t at = 0;
    uint32_t pc = 0;
    int32_t frame = 0;
    uint64_t guest_cycles = 0;
};

// The "/state" object, one line ended by a line feed.
std::string state_json(const StateView& view);
// The "/breaks" object, ended by a line feed.
std::string breaks_json(const std::vector<uint32_t>& addresses, int capacity, bool paused,
                        const std::optional<BreakStop>& stop);
// The framebuffer as a P6 PPM (header, then red, green, blue per pixel) or as the raw words.
// width x kFramebufferHeight pixels; a width below 0 counts as 0.
std::string framebuffer_ppm(const uint32_t* pixels, int width);
std::string framebuffer_bin(const uint32_t* pixels, int width);

}  // namespace tolvercast::control
