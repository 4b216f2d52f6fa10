// The fire-button wait: vertical blanks until the button is where the guest wants it, the run
// flag, and the refusal off the game thread.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "machine/fire_wait.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

// What happens at each vertical blank the wait hands over (index 0: the first).
std::vector<std::function<void()>> s_at_vblank;
int s_vblanks = 0;

int scripted_vblank(void) {
    if (static_cast<size_t>(s_vblanks) < s_at_vblank.size()) s_at_vblank[static_cast<size_t>(s_vblanks)]();
    ++s_vblanks;
    return FakeHost::on_game_thread;  // the hook refuses off the game thread
}

class FireWait : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
        g_hw_vblank_yield = scripted_vblank;
        s_vblanks = 0;
    }
};

TEST_F(FireWait, WaitsInVerticalBlanksUntilTheButtonIsWhereTheGuestWantsIt) {
    const auto nothing = [] {};
    const auto press_fire = [] { FakeHost::inputs.fire = 1; };
    const auto release_fire = [] { FakeHost::inputs.fire = 0; };
    const auto release_mouse = [] { FakeHost::inputs.lmb = 0; };
    const auto stop_run = [] { FakeHost::running = 0; };
    struct Case {
        const char* what;
        int press;
        uint8_t fire, lmb;  // before the wait
        int game_thread;
        int running;
        std::vector<std::function<void()>> at_vblank;
        int vblanks;
        uint64_t until;  // guest time afterwards (the wait starts at 1000)
    };
    const uint64_t F = kHwFrameCycles;
    const Case cases[] = {
        {"fire already down", 1, 1, 0, 1, 1, {}, 0, 1000},
        {"mouse button already down", 1, 0, 1, 1, 1, {}, 0, 1000},
        {"pressed at the third frame", 1, 0, 0, 1, 1, {nothing, nothing, press_fire}, 3, 3 * F},
        {"both already up", 0, 0, 0, 1, 1, {}, 0, 1000},
        {"up once both are", 0, 1, 1, 1, 1, {release_fire, release_mouse}, 2, 2 * F},
        {"the run ends while waiting", 1, 0, 0, 1, 1, {nothing, stop_run}, 2, 2 * F},
        {"the run has ended", 1, 0, 0, 1, 0, {}, 0, 1000},
        {"off the game thread: one refused hook call", 1, 0, 0, 0, 1, {}, 1, 1000},
        {"off the game thread, released", 0, 1, 0, 0, 1, {}, 1, 1000},
    };
    for (const Case& c : cases) {
        fresh_runtime();
        advance_guest_clock_to(1000);
        FakeHost::inputs = {};
        FakeHost::inputs.fire = c.fire;
        FakeHost::inputs.lmb = c.lmb;
        FakeHost::on_game_thread = c.game_thread;
        FakeHost::running = c.running;
        s_at_vblank = c.at_vblank;
        s_vblanks = 0;
        hw_wait_fire(c.press);
        EXPECT_EQ(s_vblanks, c.vblanks) << c.what;
        EXPECT_EQ(rt_get_guest_cycles(), c.until) << c.what;
    }
}

}  // namespace
