// The free camera over the game camera written into guest memory, the real bindings and toast:
// entering and leaving, the glide back from near and the fade from far, toggles during a fade,
// and when it holds the game, on a headless presentation host 500 pixels wide.
#include "widescreen/free_camera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "machine/machine_state.h"
#include "machine/tests/support/machine_fixture.h"
#include "native/overlay_text.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// The renderer setting that gives the sprite renderer, or not.
void set_tolren(int on) { pc_cfg_set("renderer", on != 0 ? "tolren" : "vanilla"); }

// The engine's camera at x in a level from 0 to 6000; without a view, no level extent.
void write_view(int camera_x, bool valid) {
    guest_put16(g_mem + 0x57FDBA, static_cast<uint16_t>(camera_x));
    guest_put16(g_mem + 0x57FE8C, 144);
    guest_put16(g_mem + 0x57FE8E, valid ? 6000 + 256 : 256);
    guest_put16(g_mem + 0x57F4C0, 64);
}

std::string toast_text() {
    const PcToastView t = pc_toast_view();
    return t.frames_left > 0 ? t.text : "";
}

class FreeCam : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!host_started_) {
            pc_cfg_set("headless", "true");
            pc_cfg_set("widescreen", "500");
            ASSERT_EQ(hw_init("free camera test", nullptr, 0), 0);
            host_started_ = true;
        }
        pc_cfg_set("freecam_pause", nullptr);
        set_tolren(1);
        g_state.mode = 2;
        pc_toast_show("", 0);
        pc_freecam_reset();
        write_view(1000, true);
    }
    void TearDown() override {
        pc_freecam_reset();
        pc_cfg_set("freecam_pause", nullptr);
        pc_cfg_set("renderer", nullptr);
        if (host_started_) hw_fini();
        host_started_ = false;
        MachineTest::TearDown();
    }
    bool host_started_ = false;
    // The bound free-camera action pressed and let go.
    static void press_c() {
        pc_freecam_action(1);
        pc_freecam_action(0);
    }
};

TEST_F(FreeCam, EnterAndLeave) {
    struct Case {
        const char* what;
        int mode, tolren, view;
        int active;
        std::string toast;
    };
    const Case cases[] = {
        {"gameplay", 2, 1, 1, 1, ""},
        {"not in gameplay", 1, 1, 1, 0, ""},
        {"no sprite renderer", 2, 0, 1, 0, "FREE CAM NEEDS THE SOFTWARE OR HARDWARE RENDERER"},
        {"no view", 2, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        g_state.mode = c.mode;
        set_tolren(c.tolren);
        write_view(1000, c.view != 0);
        press_c();
        EXPECT_EQ(pc_freecam_active(), c.active) << c.what;
        EXPECT_EQ(toast_text(), c.toast) << c.what;
        if (!c.toast.empty()) {
            const uint32_t accent = pc_toast_view().accent;
            pc_toast_show("a warning", 1);
            EXPECT_EQ(accent, pc_toast_view().accent) << c.what << ": shown as a warning";
        }
        if (c.active) {
            EXPECT_EQ(pc_freecam_x(), 1016) << c.what;
        }
    }
    // Off again where it started: at once.
    SetUp();
    press_c();
    ASSERT_EQ(pc_freecam_active(), 1);
    press_c();
    EXPECT_EQ(pc_freecam_active(), 0);
    // Leaving gameplay turns it off at the next tick.
    press_c();
    g_state.mode = 1;
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
}

TEST_F(FreeCam, AHeldActionTogglesOnce) {
    pc_freecam_action(1);
    pc_freecam_action(1);
    EXPECT_EQ(pc_freecam_active(), 1);
    pc_freecam_action(0);
    pc_freecam_action(1);
    EXPECT_EQ(pc_freecam_active(), 0);
}

TEST_F(FreeCam, GlidesBackFromNearAndFadesFromFar) {
    // 100 pixels away: glides back 48 a frame and turns off inside the band.
    press_c();
    pc_freecam_debug(1, 100);
    ASSERT_EQ(pc_freecam_x(), 1116);
    press_c();
    std::vector<int> xs;
    while (pc_freecam_active() != 0 && xs.size() < 10) {
        pc_freecam_tick();
        xs.push_back(pc_freecam_x());
    }
    EXPECT_EQ(xs, (std::vector<int>{1068, 1020, 1020}));
    EXPECT_EQ(pc_freecam_fade_alpha(), 0);

    // A toggle during the glide cancels it; the camera stays on.
    press_c();
    pc_freecam_debug(1, -200);
    press_c();
    press_c();
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 1);
    EXPECT_EQ(pc_freecam_x(), 816);
    pc_freecam_reset();

    // 3000 pixels away: 25 frames out, snap back, 25 frames in.
    press_c();
    pc_freecam_debug(1, 3000);
    press_c();
    std::vector<int> alphas{pc_freecam_fade_alpha()};
    std::vector<int> active{pc_freecam_active()};
    for (int i = 0; i < 50; ++i) {
        pc_freecam_tick();
        alphas.push_back(pc_freecam_fade_alpha());
        active.push_back(pc_freecam_active());
    }
    const std::vector<int> want_alphas_head = {0, 10, 20, 30};
    EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 4), want_alphas_head);
    EXPECT_EQ(alphas[24], 244);
    EXPECT_EQ(alphas[25], 255);
    EXPECT_EQ(alphas[26], 244);
    EXPECT_EQ(alphas[49], 10);
    EXPECT_EQ(alphas[50], 0) << "the fade has ended";
    EXPECT_EQ(active[24], 1);
    EXPECT_EQ(active[25], 0) << "snapped back at the darkest frame";
    press_c();  // a toggle during a fade is ignored
}

TEST_F(FreeCam, ToggleDuringAFadeIsIgnored) {
    press_c();
    pc_freecam_debug(1, 3000);
    press_c();
    pc_freecam_tick();
    press_c();
    EXPECT_EQ(pc_freecam_active(), 1);
    for (int i = 0; i < 24; ++i) pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
    press_c();
    EXPECT_EQ(pc_freecam_active(), 0) << "still fading in";
}

TEST_F(FreeCam, PausedOnlyWhenOnAndTheSettingHolds) {
    struct Case {
        const char* setting;
        bool on;
        int paused;
    };
    const Case cases[] = {{nullptr, true, 0}, {"true", true, 1}, {"true", false, 0}, {"false", true, 0}};
    for (const Case& c : cases) {
        SetUp();
        pc_cfg_set("freecam_pause", c.setting);
        if (c.on) press_c();
        EXPECT_EQ(pc_freecam_paused(), c.paused) << (c.setting ? c.setting : "unset") << c.on;
    }
}

}  // namespace
