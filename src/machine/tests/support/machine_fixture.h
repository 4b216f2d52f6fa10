// A fresh machine for each test on a fresh guest runtime: zeroed guest RAM and state, guest
// time at 0, default host hooks,
// and the current directory moved into a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "testing/child_process.h"
#include "testing/fresh_runtime.h"
#include "testing/guest_runtime_position.h"

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        std::memset(&g_state, 0, sizeof g_state);
        hw_set_host_hooks(nullptr);
        g_hw_vblank_yield = nullptr;
        g_hw_beam_crossed = 0;
        g_hw_beam_taken = 0;
        ASSERT_FALSE(dir_.path().empty()) << "no temporary folder";
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        if (!old_dir_.empty()) std::filesystem::current_path(old_dir_);
        rt_fini();
    }

    static std::string read_text(const std::string& path) { return test_support::read_text(path); }

    test_support::TempDir dir_;
    std::filesystem::path old_dir_;
};

// Input latches and thread answers the host hooks hand to the machine.
struct FakeHost {
    static inline HwInputLatches inputs{};
    static inline int on_game_thread = 0;
    static inline uint32_t owner = 0;
    static inline uint32_t frame = 0;
    static inline int samples = 0;
    static inline uint32_t last_sample_pc = 0;
    static inline uint32_t last_sample_owner = 0;
    static inline int running = 1;

    static void install() {
        inputs = {};
        on_game_thread = 0;
        owner = 0;
        frame = 0;
        samples = 0;
        running = 1;
        HwHostHooks hooks{};
        hooks.on_game_thread = [] { return on_game_thread; };
        hooks.running_owner = [] { return owner; };
        hooks.game_frame_num = [] { return frame; };
        hooks.profile_sample = [](uint32_t pc, uint32_t o) {
            ++samples;
            last_sample_pc = pc;
            last_sample_owner = o;
        };
        hooks.input_latches = [](HwInputLatches* out) { *out = inputs; };
        hooks.running = [] { return running; };
        hw_set_host_hooks(&hooks);
    }
};
