// A fresh machine with the real rooms under the input routing: its own settings file, the bound
// input released, the pause menu closed, the free camera off, the latches clear, gameplay.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/pc_config.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "host/input_bindings.h"
#include "machine/input_latches.h"
#include "machine/machine_state.h"
#include "machine/tests/support/machine_fixture.h"
#include "menus/level_select.h"
#include "menus/pause_menu.h"
#include "shell/input_routing.h"
#include "widescreen/free_camera.h"

// Closes the pause menu as the next frame step would.
inline void close_pause_menu() {
    if (pc_pause_active() != 0) pc_pause_toggle();
    pc_pause_tick();
}

class RoutingTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The keys' asks are answered as in steady gameplay with a savestate on disk.
        FrameLoopHooks hooks = *pc_frame_loop_hooks();
        hooks.savestate_allowed = [](const char**) { return 1; };
        hooks.savestate_present = [](const char*) { return 1; };
        pc_set_frame_loop_hooks(&hooks);
        test_support::write_text("tolvercast.json", "{\n  \"log_level\": \"info\"\n}\n");
        setenv("TOLVERCAST_CONFIG", (std::filesystem::current_path() / "tolvercast.json").c_str(), 1);
        pc_config_load();
        reset_input();
    }
    void TearDown() override {
        reset_input();
        pc_set_frame_loop_hooks(nullptr);
        MachineTest::TearDown();
    }
    // Also between the cases of one test.
    static void reset_input() {
        close_pause_menu();
        pc_input_reload();
        pc_input_release_all();
        hw_input_latches_clear();
        pc_freecam_reset();
        g_level_select_visible = 0;
        pc_flow_asks_forget();
        g_state.mode = 2;
        apply_bound_input();
        hw_input_frame_done();
    }
    static void set(const char* key, const char* value) {
        pc_cfg_set(key, value);
        pc_input_reload();
    }
};

// The latches the game reads, by name.
inline std::string latch_text() {
    std::string s;
    const std::pair<const char*, int> named[] = {{"up", hw_joy_up()},     {"down", hw_joy_down()},
                                                 {"left", hw_joy_left()}, {"right", hw_joy_right()},
                                                 {"fire", hw_get_fire()}, {"lmb", hw_get_mouse_lmb()},
                                                 {"hop", hw_get_hop()},   {"interact", hw_get_interact()},
                                                 {"drop", hw_get_drop()}, {"plainfire", hw_get_fire_vanilla()}};
    for (const auto& [name, value] : named) {
        if (value != 0) s += std::string(s.empty() ? "" : " ") + name;
    }
    return s;
}
