// The program's bring-up and starts on synthetic disks: the chips reached by guest code, the
// boot and poster starts, the direct start into gameplay, the level choice, the debug triggers and
// the frame watchdog.
#include <gtest/gtest.h>

#include <string>

#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "frame/tests/support/frame_fixture.h"

namespace frame_test {
namespace {

using namespace frame_guest;

// Registered as the native handler at kBeamProbeEnd, so the probe's final jump ends rt_call and
// hands control back to the test with the PC left at that address.
void end_guest_call(rt_context* ctx) { rt_exit_to_host(ctx); }

// Guest writes reach the palette and VPOSR reads the beam once bring-up has attached the
// machine; without the attach both would silently go nowhere.
TEST_F(FrameTest, BringUpPutsTheChipsBehindTheGuestsRegisterAccesses) {
    const struct {
        const char* what;
        bool detach;
        uint32_t colour0;
        uint16_t vposr, vhposr;
    } cases[] = {
        {"as bring-up leaves it", false, hw_rgb12_to_argb(0x0F00), 0x8001, 0x2C00},
        {"register hooks taken away", true, 0, 0, 0},
    };
    // The fixture's own bring-up has already run: the registers are attached, exactly one override
    // is registered and the vblank yield goes to the game thread.
    EXPECT_TRUE(rt_host_registers_attached());
    EXPECT_EQ(services().overrides_registered, 1);
    EXPECT_EQ(g_hw_vblank_yield, game_thread_yield);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case brings the machine up again, which attaches the hooks again, so a detach in
        // one case cannot carry into the next.
        ASSERT_EQ(bring_up(), 0);
        load_programs();
        if (c.detach) rt_set_host_hooks(nullptr);
        rt_register_native(0xF, kBeamProbeEnd, end_guest_call);
        // Line 300 of a frame, a few cycles in: the probe's reads stay on that line.
        rt_add_guest_cycles(5 * kHwFrameCycles + 300 * kHwLineCycles + 8 - rt_get_guest_cycles());
        rt_context ctx{};
        rt_context_bind(&ctx);
        // a[7] is the guest stack pointer, which gives the probe a stack at 0x80000 for its call
        // and return.
        ctx.a[7] = 0x80000;
        rt_call(&ctx, TolvercastImageIdentity{ctx.image_kind, ctx.image_generation}, kBeamProbe);
        // If the PC is anywhere else, the probe did not run through to its end handler.
        EXPECT_EQ(rt_get_pc(), kBeamProbeEnd);
        EXPECT_EQ(g_state.palette[0], c.colour0);
        // The guest data registers are 32 bits wide, while the chip registers are one word, so
        // only the low 16 bits are compared.
        EXPECT_EQ(ctx.d[0] & 0xFFFF, c.vposr);
        EXPECT_EQ(ctx.d[1] & 0xFFFF, c.vhposr);
    }
}

TEST_F(FrameTest, BringUpFailsWithoutDisksBeforeThePresentationHostAndWithoutIt) {
    // The real presentation host: never asked for when no disk opens (with or without a window), or
    // failing to start with a window on a video driver SDL does not have.
    const struct {
        const char* what;
        bool window;
        bool disks;
        const char* host_line;  // the host's own line of its start
        bool host_started;      // whether that line comes
        const char* line;
    } cases[] = {
        {"no disk opens", false, false, "hardware: HEADLESS mode", false, "game: [pc] could not open disk images"},
        {"no disk opens, with a window", true, false, "hardware: SDL_Init: ", false,
         "disk: cannot open /nonexistent/Disk.1: No such file or directory (Disk.1)"},
        {"the host does not start", true, true, "hardware: SDL_Init: ", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case tears down the fixture's runtime, forgets the wait scans, and clears the
        // service counters and the log, so that bring-up starts from nothing.
        pc_fini();
        pc_wait_idioms_forget_scans();
        reset_services();
        log_.clear();
        // The window case turns headless off and sets SDL_VIDEO_DRIVER to a driver that does not
        // exist, so SDL_Init fails if it is ever reached.
        if (c.window) {
            pc_cfg_set("headless", "false");
            setenv("SDL_VIDEO_DRIVER", "no-such-driver", 1);
        }
        // Only the first of the four paths is set, and it names a file that does not exist, so the
        // first disk open fails.
        const char* missing[4] = {"/nonexistent/Disk.1", nullptr, nullptr, nullptr};
        EXPECT_EQ(pc_common_bringup(c.disks ? paths_.data() : missing, 4), -1);
        // The environment and the headless setting are restored before the checks, so the next
        // case and later tests start headless without the bad driver.
        unsetenv("SDL_VIDEO_DRIVER");
        pc_cfg_set("headless", "true");
        // Finding the host's line means the host was asked to start. In the first case, the
        // missing "HEADLESS mode" line shows bring-up stopped before the host.
        EXPECT_EQ(log_.has(c.host_line), c.host_started) << log_.all();
        // In the case where the host fails, the host's own line is the only one checked.
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.has(c.line)) << log_.all();
        }
    }
}

TEST_F(FrameTest, TheDiskBootStartsTheGameThreadAtTheMainImage) {
    const struct {
        const char* what;
        bool skip_intro;
        const char* line;
        uint32_t call;
        uint8_t kind;
        uint32_t mode;
    } cases[] = {
        {"boot flow", false, "game: [pc] disk boot: game-thread flow", 0x3000, RT_IMAGE_BOOT, 0},
        {"skip_intro", true, "game: [pc] disk boot: skip_intro -> poster ($003330)", 0x3330, RT_IMAGE_TITLE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc_fini();
        pc_wait_idioms_forget_scans();
        reset_services();
        log_.clear();
        pc_cfg_set("skip_intro", c.skip_intro ? "true" : nullptr);
        ASSERT_EQ(pc_init_from_disk(paths_.data(), 4), 0);
        EXPECT_TRUE(log_.has(c.line)) << log_.all();
        // The title image is loaded only when the intro is skipped and the boot goes straight to
        // the poster.
        EXPECT_EQ(services().title_loads, c.skip_intro ? 1 : 0);
        // One step runs the game thread until it parks in a native wait, which the waits_parked
        // check confirms.
        ASSERT_EQ(pc_step(), 0);
        // The boot flow is at 0x3000. The poster is at 0x3330, the same $003330 named in the log
        // line.
        EXPECT_EQ(rt_get_active_call_address(), c.call);
        rt_context ctx{};
        // Binding a fresh context shows which image kind is active after the step.
        rt_context_bind(&ctx);
        EXPECT_EQ(ctx.image_kind, c.kind);
        EXPECT_EQ(g_state.mode, c.mode);
        EXPECT_EQ(accounting().waits_parked > 0, true) << "the flow parked in a native wait";
        if (c.skip_intro) {
            EXPECT_EQ(g_state.palette[0], hw_rgb12_to_argb(0x0F00)) << "the poster's colour write";
        }
    }
}

TEST_F(FrameTest, ADirectStartIntoGameplayClampsTheLevel) {
    // The level is kept within 1..60: 0 and -3 become 1, 12 and 60 stay as they are, and 75
    // becomes 60.
    const struct { int asked, level; } cases[] = {{0, 1}, {-3, 1}, {12, 12}, {60, 60}, {75, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        pc_fini();
        pc_wait_idioms_forget_scans();
        reset_services();
        log_.clear();
        ASSERT_EQ(pc_init_to_gameplay(paths_.data(), 4, c.asked), 0);
        // Guest word 0x20 holds the current level, which is written before the game is entered at
        // 0x577000.
        EXPECT_EQ(guest_word(0x20), c.level) << "the current level word";
        EXPECT_EQ(services().gameplay_loads, 1);
        EXPECT_EQ(pc_level_names_ready(), 1) << "the level names were read";
        EXPECT_EQ(pc_world_name(2), synthetic_world_name(2));
        EXPECT_TRUE(log_.has("game: [pc] direct-to-gameplay: entering $577000 at level " + std::to_string(c.level)))
            << log_.all();
        EXPECT_EQ(g_state.mode, 2u);
        EXPECT_EQ(g_state.gameplay_entry, 0x577000u);
        uint32_t d[8];
        uint32_t a[8];
        uint16_t sr = 0;
        // The PC is not needed, so nullptr is passed for it.
        rt_cpu_registers(d, a, nullptr, &sr);
        EXPECT_EQ(a[5], 0x57EE12u);
        // a6 points at the custom chip register base, 0xDFF000.
        EXPECT_EQ(a[6], 0xDFF000u);
        EXPECT_EQ(a[7], 0x80000u);
        EXPECT_EQ(d[5], 0x1000u);
        EXPECT_EQ(d[6], 0xFFFFu);
        // 0x2700 is the 68000 supervisor bit with the interrupt mask at 7.
        EXPECT_EQ(sr, 0x2700);
        EXPECT_TRUE(game_thread_live());
    }
}

// ---- The level choice and the debug triggers -------------------------------------------------------

TEST_F(FrameTest, TheStartLevelIsClampedToTheLevelsThereAre) {
    // The same 1..60 clamp applies here, and the held value is the one that appears in the log
    // line.
    const struct { int asked, held; } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {12, 12}, {60, 60}, {61, 60}, {1000, 60}};
    for (const auto& c : cases) {
        log_.clear();
        pc_set_start_level(c.asked);
        EXPECT_EQ(g_state.start_level, static_cast<uint32_t>(c.held)) << c.asked;
        EXPECT_TRUE(
            log_.has("game: [level-select] start level := " + std::to_string(c.held) + " (applied at $150 hand-off)"))
            << log_.all();
    }
}

// The chosen level comes first. If it is 0, the guest's current-level word at 0x20 is used when it
// lies in 1..60; otherwise the answer is 1.
TEST_F(FrameTest, TheStartLevelFallsBackToTheCurrentLevelThenToOne) {
    const struct {
        const char* what;
        uint32_t held;
        uint16_t word20;
        int level;
    } cases[] = {
        {"chosen", 7, 12, 7},          {"the current level", 0, 12, 12},       {"the last level", 0, 60, 60},
        {"no current level", 0, 0, 1}, {"a word beyond the levels", 0, 61, 1},
    };
    for (const auto& c : cases) {
        g_state.start_level = c.held;
        guest_put16(g_mem + 0x20, c.word20);
        EXPECT_EQ(pc_get_start_level(), c.level) << c.what;
    }
    // After pc_fini there is no guest memory to read the word from, so with no chosen level the
    // answer is 1.
    pc_fini();
    g_state.start_level = 0;
    EXPECT_EQ(pc_get_start_level(), 1) << "without guest memory";
}

// A level's end and a game over are served into the game's flag byte in steady gameplay only; elsewhere
// they are refused with the reason and the byte stays as it was.
TEST_F(FrameTest, TheLevelEndAndGameOverSetTheirBitInGameplayOnly) {
    // The flag byte starts at 0x01, so an accepted level end ORs in 0x20 to give 0x21 and a game
    // over ORs in 0x80 to give 0x81. A refused ask leaves the byte at 0x01.
    const struct {
        const char* what;
        FlowAsk ask;
        uint32_t mode;
        int steady;
        uint8_t byte;
        const char* refusal;
    } cases[] = {
        {"level complete", FlowAsk::level_end, 2, 1, 0x21, nullptr},
        {"game over", FlowAsk::game_over, 2, 1, 0x81, nullptr},
        {"level complete outside gameplay", FlowAsk::level_end, 1, 1, 0x01,
         "Can only complete a level during gameplay"},
        {"game over outside gameplay", FlowAsk::game_over, 3, 1, 0x01, "Can only lose the game during gameplay"},
        {"level complete in a transition", FlowAsk::level_end, 2, 0, 0x01,
         "Can't complete the level here (level transition)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        // A save_allowed of 0 stands for a level transition, which refuses even in mode 2.
        services().save_allowed = c.steady;
        g_mem[0x57FEBE] = 0x01;
        g_state.mode = c.mode;
        // The call returns the refusal text, or null when the ask is accepted. The byte changes
        // only later, in pc_flow_asks_serve.
        const char* refusal = pc_flow_ask(c.ask);
        // A null on either side is mapped to an empty string so the two can be compared as
        // strings.
        EXPECT_EQ(std::string(refusal != nullptr ? refusal : ""), std::string(c.refusal != nullptr ? c.refusal : ""));
        pc_flow_asks_serve();
        EXPECT_EQ(g_mem[0x57FEBE], c.byte);
        pc_flow_asks_game_ran();
    }
}

// ---- The frame watchdog ------------------------------------------------------------------------------

TEST_F(FrameTest, AGuestThatNeverReachesAWaitTripsTheFrameWatchdog) {
    // The step never returns, so it runs in a child process. The watchdog then ends that child
    // with exit status 2 and writes its report to stderr.
    const test_support::ChildOutcome outcome = test_support::run_in_child([] {
        FrameTest::start_flow(kStuck);
        pc_step();  // never returns: the game thread keeps the turn
        return 0;
    });
    EXPECT_TRUE(outcome.exited) << outcome.status;
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("error: signal: frame watchdog: the game's own frame never finished\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("error: signal: pc / call / last hw read / cop1lc $00100300 $00100300"),
              std::string::npos)
        << outcome.err;
}

}  // namespace
}  // namespace frame_test
