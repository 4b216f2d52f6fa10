// Host input through to the guest: keys and pad codes handled by the real host input land in the
// machine's latches, and the guest's JOY1DAT, POTINP and CIA-A port reads see them; the free
// camera takes the game's input away and, with freecam_pause, holds the game. Stand-ins answer
// only for the menus, the level catalogue, the frame loop's requests and the scene builder.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/pc_config.h"
#include "host/host_input.h"
#include "host/input_bindings.h"
#include "machine/input_latches.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_fixture.h"

// ---- Stand-ins ------------------------------------------------------------------------------------

int g_level_select_visible = 0;
std::atomic<int> g_pc_pending_save{0};
std::atomic<int> g_pc_pending_load{0};
int pc_pause_active(void) { return 0; }
void pc_pause_toggle(void) {}
int pc_pause_open_options(void) { return 0; }
void pc_pause_escape(void) {}
void pc_pause_input_up(void) {}
void pc_pause_input_down(void) {}
void pc_pause_input_left(void) {}
void pc_pause_input_right(void) {}
void pc_pause_input_select(void) {}
int pc_pause_capture_active(void) { return 0; }
void pc_pause_capture_code(int, int) {}
int pc_get_start_level(void) { return 1; }
int pc_level_split(int, int*, int*) { return 0; }
int pc_world_first_level(int) { return 1; }
int pc_profile_try_select(int) { return 0; }
void pc_debug_complete_level(void) {}
void pc_debug_game_over(void) {}
void pc_toast_show(const char*, int) {}
// Always reports a game view x of 500 with success, so any camera position read from the game's
// view is the same in every test.
int pc_freecam_game_view_x(int* x) {
    *x = 500;
    return 1;
}
// Returns x unchanged, so no clamping is applied to a followed position here.
int ws_follow_clamp(int, int x) { return x; }
void hw_set_ffwd(int) {}
int hw_widescreen_mode(void) { return 0; }
void hw_widescreen_refresh(void) {}
int hw_tolren_active(void) { return 1; }
int hw_output_width(void) { return 500; }

namespace {

// SDL keycodes (this room's tests do not include SDL).
constexpr int32_t kKeyRight = 0x4000004F, kKeyLeft = 0x40000050, kKeyDown = 0x40000051, kKeyUp = 0x40000052;
// SDL keycodes for letters are their lowercase characters.
constexpr int32_t kKeyZ = 'z', kKeyC = 'c';
// Base of the custom chip registers: JOY1DAT sits at +0x00C and POTINP at +0x016, as ports() reads
// them.
constexpr uint32_t kCustom = 0xDFF000;
constexpr uint32_t kCiaaPra = 0xBFE001;

class InputPorts : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_input();
    }
    // Puts input back to a known idle state: both settings return to their defaults, the bindings
    // are reloaded, every held input is released, the latches and free camera are cleared, and
    // apply_bound_input runs last so the latches reflect nothing held. Called before each table
    // case as well as in SetUp.
    static void reset_input() {
        pc_cfg_set("modern_controls_keyboard", nullptr);
        pc_cfg_set("freecam_pause", nullptr);
        pc_input_reload();
        pc_input_release_all();
        hw_input_latches_clear();
        pc_freecam_reset();
        // Mode 2 is the mode the free camera works in; the free-camera test leaves gameplay by
        // setting mode 1.
        g_state.mode = 2;
        apply_bound_input();
    }
    void TearDown() override {
        pc_input_release_all();
        pc_freecam_reset();
        hw_input_latches_clear();
        pc_cfg_set("freecam_pause", nullptr);
        MachineTest::TearDown();
    }
    struct Ports {
        uint16_t joy1dat, potinp;
        uint8_t pra;
    };
    // Reads all three ports through the guest's own bus accesses, so the values are what guest
    // code would see.
    static Ports ports() { return {hw_read16(kCustom + 0x00C), hw_read16(kCustom + 0x016), hw_read8(kCiaaPra)}; }
};

TEST_F(InputPorts, HeldInputAsTheGuestReadsIt) {
    struct Case {
        const char* what;
        std::vector<int32_t> keys;
        std::vector<int32_t> pad;
        int mouse;
        uint16_t joy1dat, potinp;
        uint8_t pra;  // bit 7 low: fire (or the left button); bit 6 low: the left button alone
    };
    // JOY1DAT uses the Amiga encoding: right is bit 1 and down is bit 1 XOR bit 0, so Right gives
    // 0x0003 and Down gives 0x0001. Left is bit 9 and up is bit 9 XOR bit 8, so Left with Up gives
    // 0x0200. In POTINP, fire clears 0x5050 and the mouse's left button clears 0x1010.
    const Case cases[] = {
        {"nothing", {}, {}, 0, 0x0000, 0xFFFF, 0xFF},
        {"Right", {kKeyRight}, {}, 0, 0x0003, 0xFFFF, 0xFF},
        {"Left and Up", {kKeyLeft, kKeyUp}, {}, 0, 0x0200, 0xFFFF, 0xFF},
        {"Down", {kKeyDown}, {}, 0, 0x0001, 0xFFFF, 0xFF},
        {"Z: fire and the left button", {kKeyZ}, {}, 0, 0x0000, 0xAFAF, 0x3E},
        {"pad stick right and A", {}, {101, 0}, 0, 0x0003, 0xAFAF, 0x3E},
        {"pad d-pad down", {}, {12}, 0, 0x0001, 0xFFFF, 0xFF},
        {"the mouse's left button", {}, {}, 1, 0x0000, 0xEFEF, 0x7F},
    };
    for (const Case& c : cases) {
        // Each case starts from idle, so a press left over from the case before cannot change its
        // ports.
        reset_input();
        for (const int32_t key : c.keys) hw_handle_key(key, 1);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 1);
        // The raw mouse button reaches the latches only once apply_bound_input runs; keys and pad
        // codes change the ports here with no such call.
        if (c.mouse) {
            hw_set_mouse_left_raw(1);
            apply_bound_input();
        }
        const Ports got = ports();
        EXPECT_EQ(got.joy1dat, c.joy1dat) << c.what;
        EXPECT_EQ(got.potinp, c.potinp) << c.what;
        EXPECT_EQ(got.pra, c.pra) << c.what;
        // Releasing everything and applying again must bring the ports back to idle, with no
        // direction bits and every CIA-A bit high.
        for (const int32_t key : c.keys) hw_handle_key(key, 0);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 0);
        hw_set_mouse_left_raw(0);
        apply_bound_input();
        EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0000) << c.what << ": released";
        EXPECT_EQ(hw_read8(kCiaaPra), 0xFF) << c.what << ": released";
    }
}

TEST_F(InputPorts, TheFreeCameraTakesTheInputAwayAndMayHoldTheGame) {
    hw_handle_key(kKeyRight, 1);
    hw_handle_key(kKeyZ, 1);
    ASSERT_EQ(hw_read16(kCustom + 0x00C), 0x0003);
    // Pressing C while Right and Z are held hands the input to the free camera, so JOY1DAT goes to
    // zero although both keys stay down.
    hw_handle_key(kKeyC, 1);  // the free camera
    ASSERT_EQ(pc_freecam_active(), 1);
    EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0000) << "the game receives no input";
    EXPECT_EQ(hw_read8(kCiaaPra), 0xFF);
    EXPECT_EQ(pc_freecam_paused(), 0) << "realtime unless freecam_pause";
    // The setting is read each time it is asked for, with no reload, so paused changes straight
    // after the set.
    pc_cfg_set("freecam_pause", "true");
    EXPECT_EQ(pc_freecam_paused(), 1);
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_x(), 522) << "right moves the camera instead";

    // One tick outside gameplay switches the camera off, and the pause with it.
    g_state.mode = 1;  // leaving gameplay turns the camera off
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
    EXPECT_EQ(pc_freecam_paused(), 0);
    // Releasing C is the next input event; Right is still held, so it is applied to the latches
    // again.
    hw_handle_key(kKeyC, 0);
    EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0003) << "held keys reach the game again at the next input";
}

}  // namespace
