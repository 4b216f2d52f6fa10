// The program's bring-up on synthetic disks for each test, with the title overlay at $3330 (the
// poster), the test programs at $100000 (clear of every image the overlay sets load) and every
// wait idiom in guest memory native in every image kind. Stand-ins answer for the components
// above the frame room.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_accounting.h"
#include "frame/game_thread.h"
#include "frame/tests/support/bringup_teardown.h"
#include "frame/tests/support/frame_guest_layout.h"
#include "frame/tests/support/log_recorder.h"
#include "frame/tests/support/service_standins.h"
#include "host/input_bindings.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/flow_requests.h"
#include "native/level_catalogue.h"
#include "native/wait_idioms.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"
#include "testing/child_process.h"

namespace frame_test {

// The synthetic Disk.1 to Disk.4, built once per test process.
inline const std::array<std::string, 4>& synthetic_disk_paths() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

inline std::array<const char*, 4> disk_path_pointers() {
    const std::array<std::string, 4>& paths = synthetic_disk_paths();
    return {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str()};
}

inline uint32_t guest_long(uint32_t address) { return guest_get32(g_mem + address); }
inline uint16_t guest_word(uint32_t address) { return guest_get16(g_mem + address); }

inline tolvercast::diag::FrameAccountingSnapshot accounting() {
    tolvercast::diag::FrameAccountingSnapshot snapshot{};
    pc_frame_accounting(&snapshot);
    return snapshot;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(synthetic_disk_paths()[0].empty());
        // The settings first: their loading sets the log level, which the recorder below replaces.
        pc_config_load();
        reset_services();
        g_pc_restart_reinit = 0;
        pc_input_touch_clear();
        log_.start(TOLVERCAST_LOG_DEBUG);
        paths_ = disk_path_pointers();
        ASSERT_EQ(bring_up(), 0);
        overlay_load_title();
        load_programs();
        // Every idiom now in memory, in every image kind (each kind's scan happens once).
        pc_wait_idioms_forget_scans();
        pc_register_wait_idioms(0xF, 0, kRtGuestRamSize);
    }

    void TearDown() override {
        tear_down_bringup();
        pc_cfg_set("skip_intro", nullptr);
        pc_input_touch_clear();
        LogRecorder::stop();
    }

    // A fresh bring-up: the scans belong to the runtime it replaces.
    int bring_up() {
        pc_fini();
        pc_wait_idioms_forget_scans();
        return pc_common_bringup(paths_.data(), 4);
    }

    static void load_programs() {
        std::ifstream in(FRAME_PROGRAMS, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << FRAME_PROGRAMS;
        std::memcpy(g_mem + frame_guest::kOrigin, program.data(), program.size());
    }

    // Starts a title-mode flow at the entry, as the frame loop's restarts do.
    static void start_flow(uint32_t entry) { ASSERT_EQ(pc_cps_start_at(entry, 0, false, 0, 0), 0); }

    LogRecorder log_;
    std::array<const char*, 4> paths_{};
};

}  // namespace frame_test
