// A machine with the synthetic disks open and a program of assembled guest code in memory, the real
// override table registered and the log collected, for the tests of the title and flow replacements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/tests/support/machine_fixture.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/override_table.h"
#include "native/tests/support/guest_log_and_memory.h"
#include "native/wait_idioms.h"
#include "runtime/rt_host.h"

namespace native_test {

// The native routine at the programs' host exit: the guest's return ends the call.
inline void exit_to_host(rt_context* ctx) { rt_exit_to_host(ctx); }

class SyntheticBootTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        disks_ = build_synthetic_disks(dir_.path());
    }
    void TearDown() override {
        disk_boot_close();
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        rt_set_host_hooks(nullptr);
        hw_set_host_hooks(nullptr);
        pc_wait_idioms_forget_scans();
        MachineTest::TearDown();
    }

    // The machine as the game thread sees it, with no scans, catalogue or native hooks left over.
    static void reset_machine() {
        std::memset(&g_state, 0, sizeof g_state);
        pc_wait_idioms_forget_scans();
        FakeHost::install();
        FakeHost::on_game_thread = 1;
        attach_machine_registers();
        pc_set_native_hooks(nullptr);
        pc_level_catalogue_forget();
    }

    // Collects the log, opens the disks, copies the program file to `at` and registers the override
    // table and the host exit at `host_exit`.
    void open_disks_and_load(const char* program_file, uint32_t at, uint32_t host_exit) {
        g_log.clear();
        pc_config_load();  // once per process, and it sets the log level: before the level of the tests
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);

        const char* paths[4] = {disks_[0].c_str(), disks_[1].c_str(), disks_[2].c_str(), disks_[3].c_str()};
        ASSERT_EQ(disk_boot_open(paths, 4), 0);
        std::ifstream in(program_file, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << program_file;
        std::copy(program.begin(), program.end(), g_mem + at);

        pc_register_overrides();
        rt_register_native(0xF, host_exit, exit_to_host);
    }

    std::array<std::string, 4> disks_;
};

}  // namespace native_test
