// A gameplay runtime for the modern controls and platformer physics tests: guest/controls_programs.s
// (linked at $579000) in memory, the real override table registered, the gameplay image active and
// the machine's registers behind the guest's joystick, POTINP and CIA reads, which see the real
// input latches (no latch hook). The guest's routines count their runs at $7F0000.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/input_latches.h"
#include "machine/tests/support/machine_fixture.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "native/override_table.h"
#include "native/platformer_physics.h"
#include "native/tests/support/guest_log_and_memory.h"
#include "runtime/guest_bytes.h"
#include "runtime/runtime.h"

namespace controls_fixture {

constexpr uint32_t kProgram = 0x579000;
constexpr uint32_t kHostExit = 0x579000;
constexpr uint32_t kCaller = 0x579010;
constexpr uint32_t kFrame = 0x579020;
constexpr uint32_t kStackTop = 0x7E0000;
constexpr uint32_t kA5 = 0x600000;
constexpr int kGround = 100;

// Run counters of the guest's routines.
constexpr uint32_t kCountInput = 0x7F0000;
constexpr uint32_t kCountGate = 0x7F0004;
constexpr uint32_t kCountTest = 0x7F0008;
constexpr uint32_t kCountSound = 0x7F000C;
constexpr uint32_t kCountSide = 0x7F0010;
constexpr uint32_t kCountFireJump = 0x7F0014;
constexpr uint32_t kCountArc = 0x7F0018;
constexpr uint32_t kCountHop = 0x7F001C;
constexpr uint32_t kCountLongJump = 0x7F0020;
constexpr uint32_t kCountDiag = 0x7F0024;
constexpr uint32_t kCountFall = 0x7F0028;
constexpr uint32_t kCountLanding = 0x7F002C;
constexpr uint32_t kCountCollision = 0x7F0030;
// What the guest saw.
constexpr uint32_t kReadJoy = 0x7F0040;
constexpr uint32_t kReadCia = 0x7F0042;
constexpr uint32_t kReadPot = 0x7F0044;
constexpr uint32_t kSeenD4 = 0x7F0048;
constexpr uint32_t kSeenState = 0x7F004C;
constexpr uint32_t kSeenX = 0x7F004E;
constexpr uint32_t kSeenA3 = 0x7F0050;
constexpr uint32_t kSeenD6 = 0x7F0054;
constexpr uint32_t kDamage = 0x7F0058;

// Player data at A5.
constexpr uint32_t kState = kA5 + 0xF70;
constexpr uint32_t kPrevState = kA5 + 0xF78;
constexpr uint32_t kFallCounter = kA5 + 0xF6E;
constexpr uint32_t kPlayerState = kA5 + 0xF80;
constexpr uint32_t kPlayerY = kA5 + 0xF94;
constexpr uint32_t kPlayerX = kA5 + 0xF96;
constexpr uint32_t kCarried = kA5 + 0x1094;
constexpr uint32_t kEnergy = 0x1C;
constexpr uint32_t kModeWord = 0x1E;

using native_test::collect;
using native_test::g_log;
using native_test::get16;
using native_test::get32;
using native_test::put16;
using native_test::put32;
inline int16_t sget16(uint32_t at) { return static_cast<int16_t>(get16(at)); }

// The latches as the guest's last input routine read them: the directions from JOY1DAT, fire from
// CIA-A's port (and POTINP, which must agree) and the left button from POTINP.
struct GuestInput {
    int up, down, left, right, fire, lmb;
    bool operator==(const GuestInput&) const = default;
};
inline GuestInput guest_read_input() {
    const uint16_t joy = get16(kReadJoy);
    const uint8_t cia = g_mem[kReadCia];
    const uint16_t pot = get16(kReadPot);
    GuestInput in{};
    in.right = (joy >> 1) & 1;
    in.down = ((joy >> 1) ^ joy) & 1;
    in.left = (joy >> 9) & 1;
    in.up = ((joy >> 9) ^ (joy >> 8)) & 1;
    in.fire = (cia & 0x80) == 0;
    in.lmb = (pot & 0x1000) == 0;
    EXPECT_EQ((pot & 0x4000) == 0, in.fire != 0) << "POTINP agrees with the port on fire";
    return in;
}
inline std::ostream& operator<<(std::ostream& os, const GuestInput& in) {
    return os << "{up " << in.up << " down " << in.down << " left " << in.left << " right " << in.right << " fire "
              << in.fire << " lmb " << in.lmb << "}";
}

// What the player holds.
struct Held {
    int up = 0, down = 0, left = 0, right = 0, fire = 0, vfire = 0, lmb = 0, interact = 0, drop = 0, hop = 0;
};
inline void hold(const Held& h) {
    hw_set_joystick(h.up, h.down, h.left, h.right, h.fire);
    hw_set_mouse_lmb(h.lmb);
    hw_set_fire_vanilla(h.vfire);
    hw_set_interact(h.interact);
    hw_set_drop(h.drop);
    hw_set_hop(h.hop);
}

class ControlsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        attach_machine_registers();
        hw_input_latches_clear();
        pf_reset();
        pc_config_load();
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);
        g_log.clear();
        std::ifstream in(CONTROLS_PROGRAMS, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << CONTROLS_PROGRAMS;
        std::copy(program.begin(), program.end(), g_mem + kProgram);
        pc_register_overrides();
        // The sound trigger's replacement would take the jump sound; these tests watch the game's
        // own sound routine receive it, so that address runs the guest's code again.
        rt_register_override_gp(0x58656E, [](rt_context* c) {
            rt_continue_original(c, TolvercastImageIdentity{c->image_kind, c->image_generation});
        });
        rt_register_native(0xF, kHostExit, [](rt_context* c) { rt_exit_to_host(c); });
        rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);
        ctx.a[5] = kA5;
    }
    void TearDown() override {
        for (const char* key : kKeys) pc_cfg_set(key, nullptr);
        hw_input_latches_clear();
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        MachineTest::TearDown();
    }
    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // Settings the tests change, cleared after each.
    static constexpr const char* kKeys[] = {"modern_controls", "interact_extend", "interact_scan", "platformer_physics",
                                            "fall_damage",     "pf_vx_max",       "pf_gravity"};

    // JSRs to `target` with the registers the test has set in ctx.
    void call(uint32_t target) {
        ctx.a[3] = target;
        ctx.a[5] = kA5;
        ctx.a[7] = kStackTop - 4;
        put32(kStackTop - 4, kHostExit);
        rt_call(&ctx, id(), kCaller);
        rt_context_bind(&ctx);
    }
    // Calls a state routine the way the game's frame does: x in D1, y in D2, A0 at the state long.
    void state_call(uint32_t routine) {
        ctx.d[1] = static_cast<uint16_t>(get16(kPlayerX));
        ctx.d[2] = static_cast<uint16_t>(get16(kPlayerY));
        ctx.a[0] = kState;
        call(routine);
        put16(kPlayerX, static_cast<uint16_t>(ctx.d[1]));
        put16(kPlayerY, static_cast<uint16_t>(ctx.d[2]));
    }
    bool logged(const std::string& line) const { return g_log.find(line) != std::string::npos; }

    rt_context ctx{};
};

}  // namespace controls_fixture
