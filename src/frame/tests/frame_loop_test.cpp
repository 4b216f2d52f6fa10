// One frame step: restart requests and their order, the overlay reload of a gameplay restart,
// interrupt dispatch, a returning flow, the credits skip, quick-saves and quick-loads, the pause,
// and the loop around the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "frame/tests/support/frame_fixture.h"
#include "host/presentation.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "native/overlay_text.h"
#include "native/tests/support/game_view_memory.h"
#include "widescreen/free_camera.h"
#include "widescreen/tests/support/free_camera_on.h"

namespace frame_test {
namespace {

using namespace frame_guest;
using Toast = std::pair<std::string, int>;  // text, warning

// The toast showing, read through its own accessor.
Toast current_toast() {
    const PcToastView v = pc_toast_view();
    return {v.text, v.accent == kToastAccentWarning ? 1 : 0};
}

// ---- Restarts -------------------------------------------------------------------------------------

TEST_F(FrameTest, APosterRestartGoesFirstAndTheGameplayRestartFollowsOneFrameLater) {
    start_flow(kPark);
    ASSERT_EQ(pc_step_threaded(), 0);
    g_state.gameplay_entry = kGameplay;
    g_state.restart_gameplay = 1;
    g_state.restart_poster = 1;

    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(g_state.restart_poster, 0u);
    EXPECT_EQ(g_state.restart_gameplay, 1u) << "left for the next frame step";
    EXPECT_EQ(g_state.mode, 1u);
    EXPECT_TRUE(log_.has("game: [game] restarting game thread at the poster $003330")) << log_.all();
    EXPECT_FALSE(log_.has("restarting game thread into gameplay"));

    // The next step gives the poster one frame (its colour write), then restarts into gameplay.
    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(g_state.palette[0], hw_rgb12_to_argb(0x0F00)) << "the poster ran a frame";
    EXPECT_EQ(g_state.restart_gameplay, 0u);
    EXPECT_EQ(g_state.mode, 2u);
    const int poster = log_.find("restarting game thread at the poster");
    const int gameplay = log_.find("game: [game] restarting game thread into gameplay $100400");
    EXPECT_GE(gameplay, 0) << log_.all();
    EXPECT_LT(poster, gameplay);

    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(guest_long(kGameplayMark), 0x504C4159u) << "the gameplay flow runs";
    uint32_t a[8];
    uint32_t d[8];
    rt_cpu_registers(d, a, nullptr, nullptr);
    EXPECT_EQ(a[5], 0x57EE12u);
    EXPECT_EQ(d[5], 0x1000u);
    EXPECT_EQ(d[6], 0xFFFFu);
}

TEST_F(FrameTest, AGameplayRestartWithAReloadKeepsTheLevelAndTheExtraDiskFlag) {
    const struct {
        const char* what;
        int reinit;
        int reloads;
        uint8_t byte20, byte21, byte38;
    } cases[] = {
        {"reload", 1, 1, 0x00, 0x07, 0x01},
        {"no reload", 0, 0, 0x05, 0x07, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        start_flow(kPark);
        g_mem[0x20] = 0x05;
        g_mem[0x21] = 0x07;
        g_mem[0x38] = 0x01;
        g_state.gameplay_entry = kGameplay;
        g_state.restart_gameplay = 1;
        g_pc_restart_reinit = c.reinit;

        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(services().gameplay_loads, c.reloads);
        EXPECT_EQ(pc_level_names_ready(), c.reloads) << "the level names are read with the reload";
        EXPECT_EQ(g_pc_restart_reinit, 0);
        EXPECT_EQ(g_mem[0x20], c.byte20);
        EXPECT_EQ(g_mem[0x21], c.byte21);
        EXPECT_EQ(g_mem[0x38], c.byte38);
        EXPECT_EQ(g_state.restart_gameplay, 0u);
        EXPECT_EQ(g_state.mode, 2u);
        EXPECT_TRUE(game_thread_live());
    }
}

// A native at the flow's first instruction ends the guest call, with or without a request. It
// first lets the flow's own loop run once, so that the retired-instruction ring has entries to list.
int s_handoff_sets_restart = 0;
int s_handoff_hits = 0;
void handoff(rt_context* ctx) {
    if (s_handoff_hits++ == 0) {
        rt_continue_original(ctx, {ctx->image_kind, ctx->image_generation});
        return;
    }
    if (s_handoff_sets_restart != 0) {
        g_state.gameplay_entry = kGameplay;
        g_state.restart_gameplay = 1;
    }
    rt_exit_to_host(ctx);
}

TEST_F(FrameTest, AReturningFlowIsRestartedWhenItAskedForItAndEndsTheLoopOtherwise) {
    rt_register_native(0xF, kHandoff, handoff);
    const struct {
        const char* what;
        int sets_restart;
        int step_result;
        const char* line;
        int retired_logs;
    } cases[] = {
        {"hand-off", 1, 0, "game: [game] flow returned from $100320 (last insn $100320) \u2014 screen hand-off", 0},
        {"no restart pending", 0, 1, "game: [game] flow returned from $100320 (last insn $100320)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        log_.clear();
        s_handoff_sets_restart = c.sets_restart;
        s_handoff_hits = 0;
        start_flow(kHandoff);
        EXPECT_EQ(pc_step_threaded(), c.step_result);
        EXPECT_TRUE(log_.has(c.line)) << log_.all();
        // Each listing of the ring starts with its entry 0.
        const std::vector<std::string> lines = log_.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("game: retired[0]: ", 0) == 0; }),
                  c.retired_logs)
            << log_.all();
        if (c.sets_restart != 0) {
            EXPECT_EQ(g_state.mode, 2u) << "restarted into gameplay";
            EXPECT_EQ(g_state.flow_returned, 0u);
            EXPECT_EQ(game_thread_flow_died(), 0);
        } else {
            EXPECT_EQ(g_state.flow_returned, 1u);
            EXPECT_EQ(pc_step_threaded(), 1) << "and stays stopped";
            // Not a quit: the program's end says the game died.
            EXPECT_EQ(game_thread_flow_died(), 1);
            EXPECT_TRUE(log_.has(" stopped: its flow returned from $100320 with nothing to hand off to (last insn $"))
                << log_.all();
        }
    }
}

// ---- Interrupt dispatch ---------------------------------------------------------------------------

TEST_F(FrameTest, Level3RunsWhenTheFlowAndTheInterruptEnableWordAllowIt) {
    const struct {
        uint32_t mode;
        uint16_t intena;
        uint32_t vector;
        uint32_t calls;
    } cases[] = {
        {0, 0x0000, kLevel3, 1},                           // the boot flow calls it whatever INTENA says
        {0, 0x0000, 0, 0},                                 // no handler
        {1, 0x0000, kLevel3, 0}, {1, 0x4020, kLevel3, 1},  // master and vertical blank
        {2, 0x4010, kLevel3, 1},                           // master and copper
        {3, 0x4040, kLevel3, 1},                           // master and blitter
        {1, 0x0020, kLevel3, 0},                           // no master bit
        {2, 0x4000, kLevel3, 0},                           // master alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " INTENA $" << std::hex << c.intena);
        start_flow(kPark);
        g_state.mode = c.mode;
        g_state.intena = c.intena;
        guest_put32(g_mem + 0x6C, c.vector);
        guest_put32(g_mem + kLevel3Calls, 0);
        ASSERT_EQ(pc_step_threaded(), 0);  // the flow runs to its wait, then the handler
        uint32_t d_before[8];
        rt_cpu_registers(d_before, nullptr, nullptr, nullptr);
        const tolvercast::diag::FrameAccountingSnapshot before = accounting();
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(guest_long(kLevel3Calls), 2 * c.calls);
        EXPECT_EQ(accounting().level3_calls - before.level3_calls, c.calls);
        uint32_t d_after[8];
        rt_cpu_registers(d_after, nullptr, nullptr, nullptr);
        EXPECT_EQ(d_after[0], d_before[0]) << "the handler's d0 does not reach the flow";
        EXPECT_EQ(pc_running_owner(), 0u);
    }
}

TEST_F(FrameTest, TheBootFlowCallsUpToFourDistinctLevel6HandlersAFrame) {
    const struct {
        const char* what;
        uint32_t vector;
        std::vector<uint8_t> calls;  // per handler 1-5
    } cases[] = {
        {"a handler that keeps the vector", kLevel6[4], {0, 0, 0, 0, 1}},
        {"one that points it at the next", kLevel6[3], {0, 0, 0, 1, 1}},
        {"four at most", kLevel6[0], {1, 1, 1, 1, 0}},
        {"no handler", 0, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_flow(kPark);
        g_state.mode = 0;
        guest_put32(g_mem + 0x6C, 0);
        guest_put32(g_mem + 0x78, c.vector);
        std::memset(g_mem + kLevel6Calls, 0, 5);
        const tolvercast::diag::FrameAccountingSnapshot before = accounting();
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(std::vector<uint8_t>(g_mem + kLevel6Calls, g_mem + kLevel6Calls + 5), c.calls);
        uint32_t total = 0;
        for (uint8_t n : c.calls) total += n;
        EXPECT_EQ(accounting().level6_calls - before.level6_calls, total);
    }
}

TEST_F(FrameTest, AFrameThePresentDidNotCountRunsNoInterrupts) {
    start_flow(kPark);
    g_state.mode = 0;
    guest_put32(g_mem + 0x6C, kLevel3);
    services().present_counts_frame = false;
    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(guest_long(kLevel3Calls), 0u);
    g_state.restart_poster = 1;  // still served
    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(g_state.restart_poster, 0u);
    EXPECT_TRUE(log_.has("restarting game thread at the poster")) << log_.all();
}

// ---- The credits skip -------------------------------------------------------------------------------

TEST_F(FrameTest, TheCreditsSkipAsksOnceAndSkipsOnASecondPressWithinTheCountdown) {
    const Toast ask = {"PRESS FIRE AGAIN TO SKIP", 0};
    const struct {
        const char* what;
        int second_press_after;  // steps after the first press
        Toast toast;             // after the second press
        bool skips;
    } cases[] = {
        {"second press 10 steps later", 10, {"", 0}, true},
        {"second press with the countdown at 2", 159, {"", 0}, true},
        {"second press with the countdown at 1", 160, ask, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        log_.clear();
        start_flow(kPark);
        ASSERT_EQ(pc_step(), 0) << log_.all();  // outside the credits: the countdown starts at 0
        g_state.mode = 3;
        pc_input_touch_action(INPUT_FIRE, 1);
        ASSERT_EQ(pc_step(), 0);
        pc_input_touch_action(INPUT_FIRE, 0);
        EXPECT_EQ(current_toast(), ask) << "one press asks";
        EXPECT_EQ(pc_toast_view().frames_left, kToastFrames - 1) << "shown, then presented once";
        for (int i = 1; i < c.second_press_after; ++i) ASSERT_EQ(pc_step(), 0);
        pc_input_touch_action(INPUT_FIRE, 1);
        ASSERT_EQ(pc_step(), 0);
        pc_input_touch_action(INPUT_FIRE, 0);

        EXPECT_EQ(current_toast(), c.toast);
        // Skipping clears the toast; asking again shows it anew (the first one had run out).
        EXPECT_EQ(pc_toast_visible(), c.skips ? 0 : 1);
        if (!c.skips) {
            EXPECT_EQ(pc_toast_view().frames_left, kToastFrames - 1);
        }
        EXPECT_EQ(log_.has("game: [pc] credits: fire-skip -> main menu"), c.skips) << log_.all();
        EXPECT_EQ(g_state.mode, c.skips ? 1u : 3u);
        EXPECT_EQ(services().title_loads, c.skips ? 1 : 0) << "the title overlays come back";
        if (c.skips) {
            EXPECT_TRUE(log_.has("[pc] exit-to-menu: flow restart at $003330 (poster)"));
        }
        if (c.skips) {
            EXPECT_EQ(g_state.palette[0], hw_rgb12_to_argb(0x0F00)) << "the poster ran";
        }
    }
}

// ---- Quick-save, quick-load, pause -------------------------------------------------------------

TEST_F(FrameTest, QuickSavesAndLoadsAreCarriedOutBetweenFramesWithAToast) {
    const struct {
        const char* what;
        bool load;
        uint32_t mode;
        int allowed;
        int present;  // a savestate to load is there
        const char* refusal;
        int result;
        Toast toast;
        size_t written;
        size_t loaded;
    } cases[] = {
        {"load", true, 2, 1, 1, nullptr, 0, {"STATE LOADED", 0}, 0, 1},
        {"load from the title", true, 1, 0, 1, nullptr, 0, {"STATE LOADED", 0}, 0, 1},
        {"failed load", true, 2, 1, 1, nullptr, -1, {"LOAD FAILED (no/old savestate)", 1}, 0, 1},
        {"load refused for its content",
         true,
         2,
         1,
         1,
         "not a gameplay state",
         -1,
         {"LOAD FAILED: not a gameplay state", 1},
         0,
         1},
        {"nothing to load", true, 2, 1, 0, nullptr, 0, {"Nothing to load (no savestate)", 1}, 0, 0},
        {"save", false, 2, 1, 1, nullptr, 0, {"STATE SAVED", 0}, 1, 0},
        {"failed save", false, 2, 1, 1, nullptr, -1, {"SAVE FAILED", 1}, 1, 0},
        {"save in a transition", false, 2, 0, 1, nullptr, 0, {"Can't save here (level transition)", 1}, 0, 0},
        {"save outside gameplay", false, 1, 0, 1, nullptr, 0, {"Can only save during gameplay", 1}, 0, 0},
    };
    start_flow(kPark);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        pc_toast_show("", 0);
        g_state.mode = c.mode;
        services().save_allowed = c.allowed;
        services().save_present = c.present;
        services().load_refusal = c.refusal;
        services().save_result = services().load_result = c.result;
        // Asked by its key: a refusal shows at once, an ask taken is served at the next step's start.
        pc_flow_ask_from_key(c.load ? FlowAsk::quick_load : FlowAsk::quick_save);
        const bool taken = c.written + c.loaded != 0;
        EXPECT_EQ(pc_toast_visible(), taken ? 0 : 1);
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(current_toast(), c.toast);
        const int frames_left = pc_toast_view().frames_left;
        EXPECT_EQ(frames_left, kToastFrames - 1) << "shown before the frame is presented";
        EXPECT_EQ(services().saves.size(), c.written);
        EXPECT_EQ(services().loads.size(), c.loaded);
        if (c.loaded != 0) {
            EXPECT_EQ(services().loads[0], "logs/savestate.bin");
        }
        if (c.written != 0) {
            EXPECT_EQ(services().saves[0], "logs/savestate.bin");
        }
        EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_load) + pc_flow_ask_pending(FlowAsk::quick_save), 0)
            << "the ask is served";
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(pc_toast_view().frames_left, frames_left - 1) << "carried out once";
    }

    // A save left to the writer thread: its write shows the toast when it ends, the frame shows none.
    reset_services();
    pc_toast_show("", 0);
    g_state.mode = 2;
    services().save_result = 1;
    ASSERT_EQ(pc_flow_ask(FlowAsk::quick_save), nullptr);
    ASSERT_EQ(pc_step(), 0);
    EXPECT_EQ(services().saves, std::vector<std::string>{"logs/savestate.bin"});
    EXPECT_EQ(pc_toast_visible(), 0);
}

// Keys pressed within one frame (S quick-save, D quick-load, L level complete, O game over), asked in
// the present as the keys come, and served where that step's frame ends in the order pressed: each waits
// for every ask before it, or is refused at once with a toast when it would undo one or be lost. "served"
// is the saves (S) and loads (D) made, in order; the game's flag byte is read once the game had the
// next frame.
TEST_F(FrameTest, KeysWithinOneFrameAreServedInTheOrderPressed) {
    constexpr uint32_t kFlowFlags = 0x57FEBE;
    const struct {
        const char* keys;
        const char* served_after_ask;  // once the step whose present took the keys has ended
        const char* served_after_one;  // once the step after it has ended
        const char* served_after_two;
        uint8_t flags_after_one;  // the level-end bits the game saw in that step's frame
        const char* toast;        // a refusal's toast, or ""
    } cases[] = {
        {"SD", "SD", "SD", "SD", 0, ""},
        {"DS", "DS", "DS", "DS", 0, ""},  // the save waits for the load, then saves the loaded game
        {"LD", "", "", "D", 0x20, ""},    // the load waits for the frame that takes the level's end
        {"OD", "", "", "D", 0x80, ""},
        {"DL", "D", "D", "D", 0, "STATE LOADED"},  // refused (the load would undo it); the load's toast follows
        {"SL", "S", "S", "S", 0x20, ""},           // the level's end waits for the save: the save does not hold it
        {"LS", "", "", "", 0x20, "Can't save here (level transition)"},  // a save behind a level's end is refused
        {"LO", "", "", "", 0x20, "a level's end is pending"},            // one frame takes one of them
        {"OL", "", "", "", 0x80, "a game over is pending"},
        {"LL", "", "", "", 0x20, ""},
    };
    start_flow(kPark);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        reset_services();
        pc_toast_show("", 0);
        ASSERT_EQ(pc_step(), 0);
        g_state.mode = 2;  // the level-end keys act in gameplay only
        g_mem[kFlowFlags] = 0;
        bool asked = false;
        services().on_present = [&] {
            if (asked) return;
            asked = true;
            for (const char* key = c.keys; *key != '\0'; ++key) {
                if (*key == 'S') pc_flow_ask_from_key(FlowAsk::quick_save);
                if (*key == 'D') pc_flow_ask_from_key(FlowAsk::quick_load);
                if (*key == 'L') pc_flow_ask_from_key(FlowAsk::level_end);
                if (*key == 'O') pc_flow_ask_from_key(FlowAsk::game_over);
            }
        };
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(services().served, c.served_after_ask);
        EXPECT_EQ(current_toast().first.find(c.toast), 0u) << current_toast().first;
        ASSERT_EQ(pc_step(), 0);
        g_state.mode = 2;  // a stand-in load leaves the machine as it was
        EXPECT_EQ(services().served, c.served_after_one);
        EXPECT_EQ(g_mem[kFlowFlags] & 0xA0, c.flags_after_one);
        g_mem[kFlowFlags] = 0;  // taken by the game's frame
        ASSERT_EQ(pc_step(), 0);
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(services().served, c.served_after_two);
        EXPECT_EQ(g_mem[kFlowFlags] & 0xA0, 0) << "nothing given twice";
        for (FlowAsk ask : {FlowAsk::quick_save, FlowAsk::quick_load, FlowAsk::level_end, FlowAsk::game_over}) {
            EXPECT_EQ(pc_flow_ask_pending(ask), 0) << pc_flow_ask_name(ask) << " served or refused";
        }
    }
}

// A level's end is taken when the game clears its flag, not when a turn ends: a turn that leaves it set (the
// first one after a load restarted the game thread only ends its frame wait) keeps the load behind it waiting.
// A flag the game never takes is dropped with a line after 50 turns, and the load goes on.
TEST_F(FrameTest, ALevelEndWaitsUntilTheGameClearsItsFlag) {
    constexpr uint32_t kFlowFlags = 0x57FEBE;
    start_flow(kPark);
    ASSERT_EQ(pc_step(), 0);
    g_state.mode = 2;
    g_mem[kFlowFlags] = 0;
    pc_flow_ask_from_key(FlowAsk::level_end);
    pc_flow_ask_from_key(FlowAsk::quick_load);
    ASSERT_EQ(current_toast().first, "");
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_EQ(pc_step(), 0);
        g_state.mode = 2;
    }
    EXPECT_EQ(g_mem[kFlowFlags] & 0x20, 0x20);
    EXPECT_EQ(services().served, "") << "the load was served before the game took the level's end";
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::level_end), 1);
    g_mem[kFlowFlags] = 0;  // the game's frame takes it
    ASSERT_EQ(pc_step(), 0);
    ASSERT_EQ(pc_step(), 0);
    EXPECT_EQ(services().served, "D");
    EXPECT_FALSE(log_.has("not taken")) << log_.all();

    reset_services();
    g_state.mode = 2;
    pc_flow_ask_from_key(FlowAsk::game_over);
    pc_flow_ask_from_key(FlowAsk::quick_load);
    for (int turn = 0; turn < 60 && services().served.empty(); ++turn) {
        ASSERT_EQ(pc_step(), 0);
        g_state.mode = 2;
    }
    EXPECT_EQ(services().served, "D");
    EXPECT_EQ(g_mem[kFlowFlags] & 0x80, 0) << "a dropped game over left in the flag byte";
    EXPECT_TRUE(log_.has("the game over given to the game was not taken in 50 of its frames, dropped")) << log_.all();
}

// The real free camera on over a game view written into guest memory, with the setting that makes
// it hold the game.
void hold_with_the_free_camera() {
    native_test::write_game_view(1000, 0, 2000, 64);
    widescreen_test::switch_free_camera_on();
    pc_cfg_set("freecam_pause", "true");
    ASSERT_EQ(pc_freecam_paused(), 1);
}

TEST_F(FrameTest, WhilePausedTheGameThreadGetsNoTurnButFramesArePresented) {
    const struct {
        const char* what;
        int pause, freecam;
    } cases[] = {{"pause menu", 1, 0}, {"free camera", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_services();
        start_flow(kPark);
        ASSERT_EQ(pc_step(), 0);
        const uint32_t frames = guest_long(kParkFrames);
        services().pause_active = c.pause;
        if (c.freecam != 0) hold_with_the_free_camera();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(guest_long(kParkFrames), frames);
        EXPECT_EQ(services().paused_presents, 3);
        EXPECT_EQ(services().audio_frames, 4) << "audio goes on";
        services().present_result = 1;
        EXPECT_EQ(pc_step(), 1) << "the paused present can stop the run";
        services().present_result = 0;
        services().pause_active = 0;
        pc_freecam_reset();
        ASSERT_EQ(pc_step(), 0);
        EXPECT_EQ(guest_long(kParkFrames), frames + 1);
    }
}

// ---- The loop ---------------------------------------------------------------------------------------

TEST_F(FrameTest, TheLoopRunsUntilTheRunFlagIsCleared) {
    start_flow(kPark);
    services().on_present = [] {
        if (services().presents == 3) hw_running = 0;
    };
    EXPECT_EQ(pc_run(), 0);
    EXPECT_EQ(services().presents, 3);
    EXPECT_EQ(guest_long(kParkFrames), 3u);
    EXPECT_LT(log_.find("port: entering game loop"), log_.find("port: game loop exited"));
    EXPECT_GE(log_.find("port: entering game loop"), 0);
    EXPECT_EQ(pc_step(), 1) << "a cleared run flag stops the next step before the game runs";
    EXPECT_EQ(guest_long(kParkFrames), 3u);
}

}  // namespace
}  // namespace frame_test
