// A headless run of the synthetic disks, with the lockstep held by the test driver
// (lockstep_driver) over two inherited pipes: the frame loop boots from the disks, runs the title
// and, after fire, gameplay; every frame the driver asks for a dump of guest memory, computes its
// own region digests from it and compares them with the program's. Only the components not built
// yet are stand-ins (the frame room's, with the lockstep called where the present step calls it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "control/tests/support/diag_child.h"
#include "frame/bringup.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "frame/tests/support/service_standins.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/host_hooks.h"
#include "testing/child_process.h"

namespace {

using control_test::lines_with;
using test_support::ChildOutcome;
using test_support::run_in_child;

constexpr int kFrames = 24;
constexpr int kFireFrom = 23;  // after the boot and the title's fade: the menu has seen the button up

std::atomic<int> s_fire{0};
void input_latches(HwInputLatches* out) { out->fire = static_cast<uint8_t>(s_fire.load()); }
int run_flag() { return hw_running; }

TEST(LockstepRun, DriverDigestsMatchOverTheSyntheticDisks) {
    test_support::TempDir folder;
    const std::array<std::string, 4> disks = build_synthetic_disks(folder.path());
    ASSERT_FALSE(disks[0].empty());
    const std::string dump = folder.file("lockstep.bin");

    const ChildOutcome child = run_in_child([&] {
        int to_driver[2], to_program[2];
        if (::pipe(to_driver) != 0 || ::pipe(to_program) != 0) return 3;
        std::fflush(nullptr);
        const pid_t driver = ::fork();
        if (driver == 0) {
            ::close(to_driver[1]);
            ::close(to_program[0]);
            const std::string in = std::to_string(to_driver[0]), out = std::to_string(to_program[1]);
            const std::string frames = std::to_string(kFrames);
            ::execl(LOCKSTEP_DRIVER, LOCKSTEP_DRIVER, in.c_str(), out.c_str(), frames.c_str(), dump.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to_driver[0]);
        ::close(to_program[1]);

        pc_config_load();
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, control_test::print_line, nullptr);
        frame_test::reset_services();
        pc_cfg_set("lockstep", (std::to_string(to_program[0]) + ":" + std::to_string(to_driver[1])).c_str());
        frame_test::services().on_present = [] {
            pc_note_frame_signature();
            pc_lockstep_frame();
        };
        const char* paths[4] = {disks[0].c_str(), disks[1].c_str(), disks[2].c_str(), disks[3].c_str()};
        if (pc_init_from_disk(paths, 4) != 0) return 1;
        HwHostHooks hooks{};
        hooks.on_game_thread = pc_on_game_thread;
        hooks.running_owner = pc_running_owner;
        hooks.game_frame_num = pc_game_frame_num;
        hooks.input_latches = input_latches;
        hooks.running = run_flag;
        hw_set_host_hooks(&hooks);
        // The driver says "stop" after its last frame; the run goes on unmeasured.
        for (int frame = 0; frame < kFrames + 4; ++frame) {
            if (frame == kFireFrom) s_fire = 1;
            if (pc_step() != 0) return 2;
        }
        std::printf("mode %u presented %u\n", g_state.mode, pc_presented_frame_num());
        std::fflush(stdout);
        int status = -1;
        ::waitpid(driver, &status, 0);
        std::printf("driver status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "hello: "),
              (std::vector<std::string>{"hello: lockstep hello version=2 regions=256 bytes=8388608"}));
    const std::vector<std::string> frames = lines_with(child.out, "frame=");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames)) << child.out;
    for (const std::string& line : frames) {
        EXPECT_NE(line.find("lockstep dumped bytes=8388608 matched=256"), std::string::npos) << line;
    }
    EXPECT_EQ(frames[0].rfind("frame=0 cop1lc=", 0), 0u) << frames[0];
    EXPECT_EQ(lines_with(child.out, "mode "),
              (std::vector<std::string>{"mode 2 presented " + std::to_string(kFrames + 4)}))
        << "gameplay reached; frames after the driver's stop are not held";
    const std::vector<std::string> summary = lines_with(child.out, "driver: ");
    ASSERT_EQ(summary.size(), 1u) << child.out;
    EXPECT_EQ(summary[0].rfind("driver: frames=24 mismatched=0 distinct=", 0), 0u) << summary[0];
    EXPECT_GT(std::stoi(summary[0].substr(summary[0].rfind('=') + 1)), 2) << "guest memory changed over the run";
    EXPECT_EQ(lines_with(child.out, "driver status "), (std::vector<std::string>{"driver status 0"}));
}

}  // namespace
