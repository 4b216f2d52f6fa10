// The input routing through to the guest: keys and pad codes land in the machine's latches, and
// the guest's JOY1DAT, POTINP and CIA-A port reads see them; the free camera, on the game camera
// written into guest memory, takes the game's input away and, with freecam_pause, holds the game.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/key_codes.h"
#include "machine/input_latches.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_fixture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "shell/input_routing.h"
#include "widescreen/free_camera.h"

namespace {

constexpr uint32_t kCustom = 0xDFF000;
constexpr uint32_t kCiaaPra = 0xBFE001;

class InputPorts : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_input();
    }
    static void reset_input() {
        pc_cfg_set("modern_controls_keyboard", nullptr);
        pc_cfg_set("freecam_pause", nullptr);
        pc_cfg_set("renderer", "tolren");  // the free camera needs a renderer that draws the scene
        pc_input_reload();
        pc_input_release_all();
        hw_input_latches_clear();
        pc_freecam_reset();
        g_state.mode = 2;
        // The game camera at 500 in a level from 0 to 2000.
        guest_put16(g_mem + 0x57FDBA, 500);
        guest_put16(g_mem + 0x57FE8C, 0 + 144);
        guest_put16(g_mem + 0x57FE8E, 2000 + 256);
        guest_put16(g_mem + 0x57F4C0, 64);
        apply_bound_input();
        hw_input_frame_done();
    }
    void TearDown() override {
        pc_input_release_all();
        pc_freecam_reset();
        hw_input_latches_clear();
        pc_cfg_set("freecam_pause", nullptr);
        pc_cfg_set("renderer", nullptr);
        MachineTest::TearDown();
    }
    struct Ports {
        uint16_t joy1dat, potinp;
        uint8_t pra;
    };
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
        reset_input();
        for (const int32_t key : c.keys) hw_handle_key(key, 1);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 1);
        if (c.mouse) {
            hw_set_mouse_left_raw(1);
            apply_bound_input();
        }
        const Ports got = ports();
        EXPECT_EQ(got.joy1dat, c.joy1dat) << c.what;
        EXPECT_EQ(got.potinp, c.potinp) << c.what;
        EXPECT_EQ(got.pra, c.pra) << c.what;
        hw_input_frame_done();  // the game ran a frame with them: their releases let go at once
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
    hw_handle_key(kKeyC, 1);  // the free camera
    ASSERT_EQ(pc_freecam_active(), 1);
    EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0000) << "the game receives no input";
    EXPECT_EQ(hw_read8(kCiaaPra), 0xFF);
    EXPECT_EQ(pc_freecam_paused(), 0) << "realtime unless freecam_pause";
    pc_cfg_set("freecam_pause", "true");
    EXPECT_EQ(pc_freecam_paused(), 1);
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_x(), 522) << "right moves the camera instead";

    g_state.mode = 1;  // leaving gameplay turns the camera off
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
    EXPECT_EQ(pc_freecam_paused(), 0);
    hw_handle_key(kKeyC, 0);
    EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0003) << "held keys reach the game again at the next input";
}

}  // namespace
