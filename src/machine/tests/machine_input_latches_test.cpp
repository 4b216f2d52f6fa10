// The input latches as the guest reads them: with no latch hook installed the machine's joystick,
// POT and CIA reads see the latches themselves; writers on other threads race nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "machine/input_latches.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

// Base of the custom-chip register window; JOY0DAT, JOY1DAT and POTINP are read at offsets $00A,
// $00C and $016.
constexpr uint32_t kCustom = 0xDFF000;
// CIA-A port byte, where fire and the left mouse button show.
constexpr uint32_t kCiaaPra = 0xBFE001;

// The latches are cleared before and after each test so that inputs held in one test never reach
// the next. FakeHost is not installed here, so register reads fall through to the latches.
class InputLatches : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        hw_input_latches_clear();
    }
    void TearDown() override {
        hw_input_latches_clear();
        MachineTest::TearDown();
    }
};

TEST_F(InputLatches, GuestRegisterReadsSeeTheLatches) {
    struct Case {
        const char* what;
        void (*set)(void);
        uint16_t joy1dat, potinp;
        uint8_t cia_pra;  // bit 7 low: fire; bit 6 low: left button
    };
    const Case cases[] = {
        {"nothing held", [] {}, 0x0000, 0xFFFF, 0xFF},
        {"right", [] { hw_set_joystick(0, 0, 0, 1, 0); }, 0x0003, 0xFFFF, 0xFF},
        {"left and up", [] { hw_set_joystick(1, 0, 1, 0, 0); }, 0x0200, 0xFFFF, 0xFF},
        {"down and right", [] { hw_set_joystick(0, 1, 0, 1, 0); }, 0x0002, 0xFFFF, 0xFF},
        {"joystick fire", [] { hw_set_joystick(0, 0, 0, 0, 1); }, 0x0000, 0xBFBF, 0x3E},
        {"fire alone, any nonzero", [] { hw_set_fire(7); }, 0x0000, 0xBFBF, 0x3E},
        {"left button", [] { hw_set_mouse_lmb(1); }, 0x0000, 0xEFEF, 0x7F},
        {"raw left button alone is not seen", [] { hw_set_mouse_lmb_raw(1); }, 0x0000, 0xFFFF, 0xFF},
        {"effective left button", [] { hw_set_mouse_lmb_effective(1); }, 0x0000, 0xEFEF, 0x7F},
        {"fire and left button", [] { hw_set_fire(1), hw_set_mouse_lmb(1); }, 0x0000, 0xAFAF, 0x3E},
        {"up and down setters", [] { hw_set_joy_up(1), hw_set_joy_down(1); }, 0x0101, 0xFFFF, 0xFF},
        {"hop, interact, drop, plain fire: not on the port",
         [] { hw_set_hop(1), hw_set_interact(1), hw_set_drop(1), hw_set_fire_vanilla(1); }, 0x0000, 0xFFFF, 0xFF},
    };
    for (const Case& c : cases) {
        // Clearing before each case keeps the previous case's held inputs from adding to this one.
        hw_input_latches_clear();
        c.set();
        EXPECT_EQ(hw_read16(kCustom + 0x00C), c.joy1dat) << c.what;
        EXPECT_EQ(hw_read16(kCustom + 0x00A), c.joy1dat) << c.what;
        EXPECT_EQ(hw_read16(kCustom + 0x016), c.potinp) << c.what;
        EXPECT_EQ(hw_read8(kCiaaPra), c.cia_pra) << c.what;
    }
}

TEST_F(InputLatches, SettersNormaliseAndGettersReadBack) {
    // Each nonzero argument is stored as 1: up, left and right give 1 + 100 + 1000 = 1101, with
    // down 0.
    hw_set_joystick(2, 0, -1, 9, 0);
    EXPECT_EQ(hw_joy_up() + 10 * hw_joy_down() + 100 * hw_joy_left() + 1000 * hw_joy_right(), 1101);
    hw_set_mouse_lmb(5);
    EXPECT_EQ(hw_get_mouse_lmb(), 1);
    EXPECT_EQ(hw_get_mouse_lmb_raw(), 1);
    // Only the effective button is cleared; the raw one set by hw_set_mouse_lmb(5) stays 1.
    hw_set_mouse_lmb_effective(0);
    EXPECT_EQ(hw_get_mouse_lmb(), 0);
    EXPECT_EQ(hw_get_mouse_lmb_raw(), 1) << "the raw button is the mouse's own";
    // Each of the four setters stores 1 for the values 3 to 6, so the getters sum to 4.
    hw_set_hop(3), hw_set_interact(4), hw_set_drop(5), hw_set_fire_vanilla(6);
    EXPECT_EQ(hw_get_hop() + hw_get_interact() + hw_get_drop() + hw_get_fire_vanilla(), 4);
}

// The latches hold right and fire, but FakeHost's inputs hold only left, so JOY1DAT reads $0300
// and the port reads $FF with no fire.
TEST_F(InputLatches, AnInstalledLatchHookStillWins) {
    hw_set_joystick(0, 0, 0, 1, 1);
    FakeHost::install();
    FakeHost::inputs = {0, 0, 1, 0, 0, 0};
    EXPECT_EQ(hw_read16(kCustom + 0x00C), 0x0300);
    EXPECT_EQ(hw_read8(kCiaaPra), 0xFF);
}

// A control-channel worker presses and releases while the guest reads the port: every read sees
// one of the two states the writer stores, and the sanitizer sees no race.
TEST_F(InputLatches, WritersOnOtherThreadsRaceNothing) {
    // The writer flips right, fire and the mouse button together, between all released and all
    // held.
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        for (int i = 0; !stop.load(); ++i) {
            hw_set_joystick(0, 0, 0, i & 1, i & 1);
            hw_set_mouse_lmb(i & 1);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const uint16_t joy = hw_joystick();
        // Only all released ($0000) or right held ($0003) may be seen, never a torn mix.
        ASSERT_TRUE(joy == 0x0000 || joy == 0x0003) << joy;
        ASSERT_LE(hw_host_inputs().fire, 1);
    }
    stop.store(true);
    writer.join();
}

}  // namespace
