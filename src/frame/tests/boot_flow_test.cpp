// The program's own flow from the disks to gameplay, with the real override table and flow
// hand-offs: the boot code at $3000 fades its screen in and calls the title loader at $6D714, the
// poster at $3330 runs on in the same guest call with its menu, whose start hands off at $000150
// with d0 = 0, and the frame loop restarts the game thread in the gameplay code at $577000, whose
// frame loop counts frames in the guest long at $577A00. The presentation host is the real one without a window; the
// present step, the audio frame, the menu and the savestates are stand-ins.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "frame/tests/support/bringup_teardown.h"
#include "frame/tests/support/log_recorder.h"
#include "frame/tests/support/service_standins.h"
#include "host/presentation.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/flow_requests.h"
#include "native/level_catalogue.h"
#include "native/title_menu.h"
#include "native/wait_idioms.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"
#include "testing/child_process.h"

namespace {

using frame_test::LogRecorder;
using frame_test::services;

// Guest addresses of the synthetic images (src/images/tests/guest).
constexpr uint32_t kBootEntry = 0x3000;
constexpr uint32_t kBootFrameWait = 0x300C;
constexpr uint32_t kTitleEntry = 0x3330;
constexpr uint32_t kTitleFireWait = 0x3354;  // the poster's waits lie from its entry up to here
constexpr uint32_t kBootFade = 0x74AA;       // the boot and title palette fades park inside it
constexpr uint32_t kPosterWait = 0x3390;     // the menu's frame wait
constexpr uint32_t kMenuCursor = 0x3860;
constexpr uint32_t kTitleCopperList = 0x8302;
constexpr uint32_t kLastBandColour = 0x8352 + 16 * 12 + 6;  // the copper list's last COLOR00 value
constexpr uint32_t kGameplayEntry = 0x577000;
// The gameplay loop's two frame waits, where it parks on alternate frames.
constexpr uint32_t kResumePoints[2] = {0x577114, 0x577130};
constexpr uint32_t kFrameCounter = 0x577A00;
constexpr uint32_t kTagSlot = 0x1F0;
constexpr uint32_t kGameplayTag = 0x504C4159;  // "PLAY"
constexpr uint32_t kLevelWord = 0x20;

const std::array<std::string, 4>& disk_paths() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

uint32_t guest_long(uint32_t address) { return guest_get32(g_mem + address); }
uint16_t guest_word(uint32_t address) { return guest_get16(g_mem + address); }

uint32_t waits_parked() {
    tolvercast::diag::FrameAccountingSnapshot snapshot{};
    pc_frame_accounting(&snapshot);
    return snapshot.waits_parked;
}

// The input latches stand in for host input: fire and down as the test holds them. Every read
// comes from guest code or the native menu (the poster's fire wait, its joystick and CIA reads,
// the level select), so it must be on the game thread while the main thread is not presenting.
std::atomic<int> s_fire{0};
std::atomic<int> s_down{0};
std::atomic<int> s_presenting{0};
std::atomic<int> s_latch_reads{0};
std::atomic<int> s_latch_reads_off_turn{0};

void input_latches(HwInputLatches* out) {
    ++s_latch_reads;
    if (pc_on_game_thread() == 0 || s_presenting.load() != 0) ++s_latch_reads_off_turn;
    out->fire = static_cast<uint8_t>(s_fire.load());
    out->down = static_cast<uint8_t>(s_down.load());
}

int run_flag() { return hw_running; }

// What the main thread sees at each present, while the game thread is parked.
struct Present {
    uint32_t pc;
    uint32_t call;
    uint32_t mode;
    uint8_t kind;
    uint32_t parked;   // waits parked so far
    uint32_t counter;  // the gameplay code's frame counter
    bool on_game_thread;
};

class BootFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(disk_paths()[0].empty());
        frame_test::reset_services();
        g_pc_restart_reinit = 0;
        s_fire = 0;
        s_latch_reads = 0;
        s_latch_reads_off_turn = 0;
        pc_config_load();  // once per process, and it sets the log level: before the test's level
        log_.start(TOLVERCAST_LOG_DEBUG);
        for (int i = 0; i < 4; ++i) paths_[i] = disk_paths()[i].c_str();
        services().on_present = [this] { record_present(); };
    }

    void TearDown() override {
        frame_test::tear_down_bringup();
        services().on_present = nullptr;
        LogRecorder::stop();
    }

    // The bring-up's machine hooks, with the test's input latches added.
    static void attach_input() {
        HwHostHooks hooks{};
        hooks.on_game_thread = pc_on_game_thread;
        hooks.running_owner = pc_running_owner;
        hooks.game_frame_num = pc_game_frame_num;
        hooks.input_latches = input_latches;
        hooks.running = run_flag;
        hw_set_host_hooks(&hooks);
    }

    void record_present() {
        s_presenting = 1;
        rt_context ctx{};
        rt_context_bind(&ctx);
        presents_.push_back({rt_get_pc(), rt_get_active_call_address(), g_state.mode, ctx.image_kind, waits_parked(),
                             guest_long(kFrameCounter), pc_on_game_thread() != 0});
        s_presenting = 0;
    }

    // Steps until the predicate holds after a step, at most `limit` steps: the steps taken.
    template <typename Done>
    int step_until(Done done, int limit) {
        for (int i = 1; i <= limit; ++i) {
            EXPECT_EQ(pc_step(), 0) << "step " << i;
            if (done()) return i;
        }
        return -1;
    }

    LogRecorder log_;
    std::array<const char*, 4> paths_{};
    std::vector<Present> presents_;
};

// The whole boot flow and the title menu's two ways into gameplay. The guest call the game thread
// started at $3000 fades the boot screen in, goes on through the title (one image activation
// later, at the poster), fades the menu in and parks once per frame. CONTINUE starts the continue
// level (level 1 on an empty profile); LEVEL SELECT opens the panel, and fire there starts the
// level chosen. The hand-off ends the call, and the frame loop starts gameplay after that
// frame's present.
TEST_F(BootFlowTest, DiskBootRunsThroughTheTitleMenuIntoGameplay) {
    const struct {
        const char* what;
        bool level_select;
        int start_level;  // 0: none chosen
        uint16_t level_word;
    } cases[] = {
        {"CONTINUE", false, 0, 1},
        {"LEVEL SELECT, level 12 chosen", true, 12, 12},
    };
    const test_support::TempDir folder;
    pc_cfg_set("profile", folder.file("profile.json").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc_fini();
        pc_wait_idioms_forget_scans();
        presents_.clear();
        log_.clear();
        ASSERT_EQ(pc_init_from_disk(paths_.data(), 4), 0);
        const uint32_t parked_before = waits_parked();
        attach_input();
        if (c.start_level > 0) pc_set_start_level(c.start_level);

        // The boot code parks in its frame wait.
        ASSERT_EQ(pc_step(), 0);
        ASSERT_EQ(presents_.size(), 1u);
        EXPECT_EQ(presents_[0].call, kBootEntry);
        EXPECT_EQ(presents_[0].pc, kBootFrameWait);
        EXPECT_EQ(presents_[0].mode, 0u);
        EXPECT_EQ(presents_[0].kind, RT_IMAGE_BOOT);

        // The boot fade, then the title loader on the game thread: the poster runs in the same
        // call, builds the menu and fades it in, then waits a frame at a time in its menu loop.
        ASSERT_GT(step_until([] { return g_pc_menu_visible != 0; }, 60), 0);
        ASSERT_GT(step_until([this] { return presents_.back().pc == kPosterWait; }, 60), 0);
        ASSERT_EQ(pc_step(), 0) << "a menu frame that sees the buttons up: a press counts from then on";
        EXPECT_TRUE(log_.has("override: [overlay-loader] title overlay loaded; entering $3330 (flow=1)")) << log_.all();
        for (size_t i = 1; i < presents_.size(); ++i) {
            SCOPED_TRACE(i);
            const bool title = presents_[i].kind == RT_IMAGE_TITLE;
            // The same guest call: the latest guest call is the boot's or one of the title's
            // routines that a native wrapper ran inside it (menu art, menu set-up, title draw,
            // post-blit step).
            const uint32_t call = presents_[i].call;
            EXPECT_TRUE(call == kBootEntry || call == 0x3700 || call == 0x3872 || call == 0x41A4 || call == 0x52F0)
                << call;
            const uint32_t pc = presents_[i].pc;
            const bool title_wait = pc == kPosterWait || (pc >= kTitleEntry && pc <= kTitleFireWait);
            EXPECT_TRUE(pc == kBootFade || (title && title_wait)) << pc;
            EXPECT_EQ(presents_[i].mode, title ? 1u : 0u);
            if (!title) {
                EXPECT_EQ(presents_[i].kind, RT_IMAGE_BOOT);
            }
        }
        EXPECT_EQ(g_state.palette[0], hw_rgb12_to_argb(0x0F00)) << "the poster's colour write";
        EXPECT_EQ(hw_get_cop1lc() & 0xFFFFFF, kTitleCopperList);
        EXPECT_EQ(guest_word(kLastBandColour), 0x0733) << "the fade is done";
        EXPECT_EQ(guest_word(kMenuCursor), 0u);
        EXPECT_EQ(g_state.restart_gameplay, 0u);

        if (c.level_select) {
            // Down moves the cursor to LEVEL SELECT; fire opens the panel, which starts its
            // level on the next press.
            s_down = 1;
            ASSERT_EQ(pc_step(), 0);
            s_down = 0;
            ASSERT_EQ(pc_step(), 0);
            EXPECT_EQ(guest_word(kMenuCursor), 1u);
            s_fire = 1;
            ASSERT_EQ(pc_step(), 0);
            ASSERT_EQ(pc_step(), 0);
            EXPECT_EQ(g_level_select_visible, 1);
            s_fire = 0;
            ASSERT_EQ(pc_step(), 0);
            EXPECT_EQ(g_level_select_visible, 1);
            EXPECT_EQ(g_state.restart_gameplay, 0u);
        }
        // Fire: the menu starts the game through the hand-off into gameplay.
        s_fire = 1;
        ASSERT_GT(step_until([] { return g_state.mode == 2; }, 3), 0) << log_.all();
        const size_t handoff = presents_.size() - 1;
        EXPECT_EQ(g_pc_menu_visible, 0);
        EXPECT_EQ(g_level_select_visible, 0);
        EXPECT_TRUE(log_.has("override: [overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000"))
            << log_.all();
        EXPECT_TRUE(log_.has("game: [game] flow returned from $003000 (last insn $")) << log_.all();
        EXPECT_TRUE(log_.has("game: [game] restarting game thread into gameplay $577000")) << log_.all();
        EXPECT_EQ(g_state.restart_gameplay, 0u) << "served";
        EXPECT_EQ(guest_word(kLevelWord), c.level_word) << "the level the gameplay code starts at";
        EXPECT_EQ(pc_level_names_ready(), 1) << "the catalogue is read at the hand-off";

        // Gameplay: a new game thread in the gameplay code, one counted frame per step.
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(presents_.back().pc, kResumePoints[0]) << "parked in the gameplay loop's first frame wait";
        EXPECT_EQ(presents_.back().kind, RT_IMAGE_GAMEPLAY);
        EXPECT_EQ(guest_long(kTagSlot), kGameplayTag);
        EXPECT_EQ(presents_.back().counter, 1u);
        EXPECT_EQ(guest_word(kLevelWord), c.level_word) << "the level the gameplay code starts at";

        // The log in order: boot, title, hand-off, gameplay.
        const int boot = log_.find("[pc] disk boot: game-thread flow");
        const int title = log_.find("entering $3330 (flow=1)");
        const int gameplay = log_.find("$150 d0=0: gameplay overlay loaded");
        const int restart = log_.find("restarting game thread into gameplay");
        EXPECT_TRUE(boot >= 0 && boot < title && title < gameplay && gameplay < restart) << log_.all();

        // Alternation: each present found the game thread parked once more since the last one,
        // except the hand-off's, where its flow returned instead. Guest code read the input
        // only on the game thread and never during a present.
        for (size_t i = 0; i < presents_.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(presents_[i].on_game_thread);
            const uint32_t before = i == 0 ? parked_before : presents_[i - 1].parked;
            EXPECT_EQ(presents_[i].parked - before, i == handoff ? 0u : 1u);
        }
        EXPECT_GT(s_latch_reads.load(), 0);
        EXPECT_EQ(s_latch_reads_off_turn.load(), 0);
        s_fire = 0;
    }
    pc_cfg_set("profile", nullptr);
}

// The direct start into gameplay on the real gameplay overlays, then frames: the level is
// clamped into the word at $000020 and the guest's frame counter goes up once per frame.
TEST_F(BootFlowTest, DirectStartsIntoGameplayCountOneGuestFramePerStep) {
    constexpr int kFrames = 50;
    const struct { int asked, level; } cases[] = {{0, 1}, {12, 12}, {75, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        pc_fini();
        pc_wait_idioms_forget_scans();
        presents_.clear();
        log_.clear();
        ASSERT_EQ(pc_init_to_gameplay(paths_.data(), 4, c.asked), 0);
        const uint32_t parked_before = waits_parked();
        EXPECT_EQ(guest_word(kLevelWord), c.level);
        // The boot image's frame wait, the gameplay loop's two, the game-over menu's and the
        // LEVEL COMPLETE card's.
        EXPECT_TRUE(log_.has("override: [waits] image mask 4, $000000-$800000: 5 frame waits")) << log_.all();

        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(pc_step(), 0) << "frame " << i;
        ASSERT_EQ(presents_.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(presents_[i].counter, static_cast<uint32_t>(i + 1));
            EXPECT_EQ(presents_[i].pc, kResumePoints[i % 2]);
            EXPECT_EQ(presents_[i].parked - parked_before, static_cast<uint32_t>(i + 1));
        }
        EXPECT_EQ(guest_word(kLevelWord), c.level) << "the gameplay code leaves the level alone";
        EXPECT_EQ(g_state.mode, 2u);
        EXPECT_EQ(g_state.gameplay_entry, kGameplayEntry);
    }
}

}  // namespace
