// The override table and the flow hand-offs, run as the game reaches them: an assembled caller
// JSRs to the hooked address on a fresh runtime holding the synthetic disks' images, and the
// test reads where the guest went on, what changed in guest memory and the machine's flow
// requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "images/tests/support/atn_cruncher.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_fixture.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "native/flow_handoffs.h"
#include "native/flow_requests.h"
#include "native/level_catalogue.h"
#include "native/modern_controls.h"
#include "native/override_table.h"
#include "native/platformer_physics.h"
#include "native/profile.h"
#include "native/tests/support/guest_log_and_memory.h"
#include "native/tests/support/synthetic_boot_fixture.h"
#include "native/title_menu.h"
#include "native/trap_guard.h"
#include "native/wait_idioms.h"
#include "native/widescreen_capture.h"
#include "native/widescreen_capture_hooks.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt_host.h"
#include "runtime/runtime.h"

namespace {

// Addresses in guest/flow_programs.s (linked at $100000).
constexpr uint32_t kProgram = 0x100000;
constexpr uint32_t kHostExit = 0x100000;
constexpr uint32_t kCaller = 0x100010;
constexpr uint32_t kIrqCaller = 0x100020;
constexpr uint32_t kProbe = 0x100030;
constexpr uint32_t kProbingLevelLoad = 0x100040;  // 16 bytes
constexpr uint32_t kStackTop = 0xF0000;

// Tags the synthetic images' routines leave in the long at $1F0.
constexpr uint32_t kTagSlot = 0x1F0;
constexpr uint32_t kCreditsTag = 0x43524544;   // "CRED"
constexpr uint32_t kHandoffTag = 0x48414E44;   // "HAND", in $1F8: the guest's own $150 routine
constexpr uint32_t kDiskReadTag = 0x52454144;  // "READ"
constexpr uint32_t kDecrunchTag = 0x44454352;  // "DECR"
constexpr uint32_t kEndOfLevelTag = 0x454E444C;
constexpr uint32_t kProbeTag = 0x50524F42;
constexpr uint32_t kGameoverTag = 0x4F564552;
constexpr uint32_t kLevelLoadTag = 0x4C4F4144;

using native_test::collect;
using native_test::g_log;

using native_test::exit_to_host;

// The level-end text the level load sets: its column word, then the text.
constexpr uint32_t kLevelEndOffset = 0x578916;
constexpr uint32_t kLevelEndText = 0x578918;

// The fire waits the guest went through, each as the press it waited for: each wait hands on a
// vertical blank with the button still the other way, and the blank notes that and turns the
// button over, as a player would.
std::vector<int> s_fire_waits;
int turn_fire_over(void) {
    const int press = FakeHost::inputs.fire == 0 ? 1 : 0;
    s_fire_waits.push_back(press);
    FakeHost::inputs.fire = static_cast<uint8_t>(press);
    return 0;
}

// What the level load's own routine finds as it starts: the object commit cache's count, the
// level-end text and the tag slot.
using LoadSight = std::tuple<int, std::string, uint32_t>;
std::vector<LoadSight> s_load_sights;
void note_load_sight(rt_context*) {
    s_load_sights.emplace_back(g_wsobj_commit_n, reinterpret_cast<const char*>(g_mem + kLevelEndText),
                               native_test::get32(0x1F0));
}

// One object in the commit cache and a marked level-end text, for a call to reset or leave alone.
void mark_capture_state(void) {
    g_wsobj_commit[0] = {};
    g_wsobj_commit_n = 1;
    std::memset(g_mem + kLevelEndOffset, 0xEE, 2 + sizeof "LEVEL COMPLETE");
}

std::string level_end_text(void) { return reinterpret_cast<const char*>(g_mem + kLevelEndText); }

uint32_t guest32(uint32_t at) { return native_test::get32(at); }
uint16_t guest16(uint32_t at) { return native_test::get16(at); }

class FlowHandoffsTest : public native_test::SyntheticBootTest {
protected:
    void SetUp() override {
        SyntheticBootTest::SetUp();
        start();
    }

    // A fresh runtime and machine with the disks open, the test program in memory and the
    // override table registered; the boot image is active and the caller is on the game thread.
    void start() {
        fresh_runtime();
        reset_machine();
        g_pc_restart_reinit = 0;
        s_fire_waits.clear();
        g_hw_vblank_yield = turn_fire_over;
        open_disks_and_load(FLOW_PROGRAMS, kProgram, kHostExit);
        if (HasFatalFailure()) return;
        rt_context_bind(&ctx);
    }
    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // The caller JSRs to `target` with the registers the test has set in ctx; d7 counts whether
    // the JSR came back. An interrupt call enters by the RTE-ending caller instead.
    void call(uint32_t target, bool interrupt = false) {
        g_log.clear();
        ctx.a[3] = target;
        ctx.a[7] = kStackTop - 4;
        ctx.d[7] = 0;
        guest_put32(g_mem + kStackTop - 4, kHostExit);
        guest_put32(g_mem + kTagSlot, 0);
        if (interrupt) {
            rt_call_interrupt(&ctx, id(), kIrqCaller);
        } else {
            rt_call(&ctx, id(), kCaller);
        }
        rt_context_bind(&ctx);
    }

    bool logged(const std::string& line) const { return g_log.find(line) != std::string::npos; }

    // The gameplay overlays in memory and the gameplay image active, as after the $150 hand-off.
    void enter_gameplay() {
        native_overlay_load_d0();
        rt_context_bind(&ctx);
    }

    rt_context ctx{};
};

// Registrations other than the test's own host exit: address, image mask, replacement, handler.
using Row = std::tuple<uint32_t, uint32_t, bool, rt_native_fn>;
std::vector<Row> registered_rows() {
    std::vector<Row> out;
    for (const Registration& r : g_runtime->registrations)
        if (r.function != exit_to_host && r.function != native_wait_idiom)
            out.emplace_back(r.address, r.image_mask, r.replacement, r.function);
    return out;
}

// Image kinds 1 boot, 2 title, 3 gameplay, 4 credits; mask bit kind - 1.
constexpr uint32_t kAny = 0xB;
constexpr uint32_t kTitle = 0x2;
constexpr uint32_t kGameplay = 0x4;

TEST_F(FlowHandoffsTest, RegisteredSetIsTheBuiltRowsInTableOrder) {
    const std::vector<Row> expected = {
        {0x000000, 0xF, false, pc_trap_vector_execution},
        {0x0031A0, kAny, true, native_blitter_wait_clear},
        {0x003390, kTitle, false, native_poster_vblank_poll},
        {0x0074AA, kAny, true, native_boot_anim_iterator},
        {0x06D714, kAny, false, native_overlay_loader},
        {0x000150, kAny, false, native_overlay_loader_reloc},
        {0x0049B6, kTitle, true, native_menu_glyph_blit},
        {0x003872, kTitle, false, native_menu_setup},
        {0x0039D0, kTitle, false, native_main_menu_fire_dispatch},
        {0x003C5A, kTitle, true, native_menu_cursor_down},
        {0x003C88, kTitle, true, native_menu_cursor_up},
        {0x003C6E, kTitle, true, native_menu_diff_left},
        {0x003C9A, kTitle, true, native_menu_diff_right},
        {0x003700, kTitle, false, native_menu_art_unpack},
        {0x003DAA, kTitle, false, native_menu_pwfield_draw},
        {0x577B8C, kGameplay, false, native_gp_disk_read},
        {0x577E96, kGameplay, false, native_level_decrunch},
        {0x0041A4, kAny, false, native_sprite_blitter_setup},
        {0x0052A4, kAny, true, native_post_blit_handler},
        {0x578C3E, kGameplay, false, native_end_of_level},
        {0x59C5B0, kGameplay, false, native_gameover_menu},
        {0x59DC02, kGameplay, false, native_level_load},
        {0x57EB20, kGameplay, false, native_place_probe},
    };
    // The widescreen capture hooks follow the rows above.
    const std::vector<Row> capture = {
        {0x57D79A, kGameplay, false, native_objwalk},
        {0x57D7BC, kGameplay, false, native_objstep},
        {0x57D8B4, kGameplay, false, native_objstep_b},
        {0x57D8D0, kGameplay, false, native_objdraw_capture},
        {0x57A666, kGameplay, false, native_player_capture},
        {0x57D3F4, kGameplay, false, native_char_capture},
        {0x59AC38, kGameplay, false, native_obj_anim_59AC38},
        {0x57B07C, kGameplay, false, native_build_clear},
        {0x57B19E, kGameplay, false, native_build_red},
        {0x57B856, kGameplay, false, native_build_blind},
        {0x57DCAE, kGameplay, false, native_wsrope_build},
        {0x57DCD4, kGameplay, false, native_wsrope_seg},
        {0x57D81C, kGameplay, false, native_anim_patch},
        {0x578974, kGameplay, false, native_banner_capture},
        {0x578B94, kGameplay, false, native_telanim_capture},
        {0x578860, kGameplay, false, native_getready_capture},
        {0x57889C, kGameplay, false, native_gameover_text_capture},
        {0x5788DE, kGameplay, false, native_levelcomplete_text_capture},
        {0x57901E, kGameplay, false, native_password_build},
    };
    // Then the jump, fall and collision replacements.
    const std::vector<Row> physics = {
        {0x579D84, kGameplay, true, native_pf_hop},
        {0x579D52, kGameplay, true, native_pf_arc},
        {0x579A62, kGameplay, true, native_pf_lj},
        {0x579DDC, kGameplay, true, native_pf_longjump},
        {0x579F3A, kGameplay, true, native_pf_fall},
        {0x579E02, kGameplay, true, native_pf_diag},
        {0x579F86, kGameplay, true, native_pf_landing_impact},
        {0x57A934, kGameplay, true, native_pf_collision},
    };
    // And last the control set: input, pick-up gate, 19 pick-up tests, 12 interaction tests.
    const std::vector<Row> controls = {
        {0x57DEAC, kGameplay, false, native_gameplay_input},  {0x57EA76, kGameplay, false, native_mm_pickup_gate},
        {0x586B1C, kGameplay, false, native_pickup_586B1C},   {0x586B2A, kGameplay, false, native_pickup_586B2A},
        {0x586C10, kGameplay, false, native_pickup_586C10},   {0x586C1E, kGameplay, false, native_pickup_586C1E},
        {0x586D14, kGameplay, false, native_pickup_586D14},   {0x586E6C, kGameplay, false, native_pickup_586E6C},
        {0x586ECC, kGameplay, false, native_pickup_586ECC},   {0x586F9C, kGameplay, false, native_pickup_586F9C},
        {0x587006, kGameplay, false, native_pickup_587006},   {0x5870CE, kGameplay, false, native_pickup_5870CE},
        {0x5871F4, kGameplay, false, native_pickup_5871F4},   {0x587272, kGameplay, false, native_pickup_587272},
        {0x58733A, kGameplay, false, native_pickup_58733A},   {0x58743C, kGameplay, false, native_pickup_58743C},
        {0x5874FE, kGameplay, false, native_pickup_5874FE},   {0x587554, kGameplay, false, native_pickup_587554},
        {0x587616, kGameplay, false, native_pickup_587616},   {0x58766E, kGameplay, false, native_pickup_58766E},
        {0x5876C4, kGameplay, false, native_pickup_5876C4},   {0x589572, kGameplay, false, native_interact_589572},
        {0x589642, kGameplay, false, native_interact_589642}, {0x58A828, kGameplay, false, native_interact_58A828},
        {0x58BCF2, kGameplay, false, native_interact_58BCF2}, {0x58BF24, kGameplay, false, native_interact_58BF24},
        {0x595FE4, kGameplay, false, native_interact_595FE4}, {0x595FF4, kGameplay, false, native_interact_595FF4},
        {0x596064, kGameplay, false, native_interact_596064}, {0x59610A, kGameplay, false, native_interact_59610A},
        {0x597548, kGameplay, false, native_interact_597548}, {0x597892, kGameplay, false, native_interact_597892},
        {0x59B0B0, kGameplay, false, native_interact_59B0B0},
    };
    // The sound trigger's replacement ends the table; the control set is registered after it.
    const Row sound = {0x58656E, kGameplay, true, native_sfx_trigger};
    std::vector<Row> all = expected;
    all.insert(all.end(), capture.begin(), capture.end());
    all.insert(all.end(), physics.begin(), physics.end());
    all.push_back(sound);
    all.insert(all.end(), controls.begin(), controls.end());
    const std::vector<Row> sound_only = {sound};
    EXPECT_EQ(registered_rows(), all);

    // The same by image kind: the hooked addresses each activation installs.
    const std::vector<std::vector<uint32_t>> by_kind = {
        {0x000000, 0x0031A0, 0x0074AA, 0x06D714, 0x000150, 0x0041A4, 0x0052A4},  // 1 boot
        {0x000000, 0x0031A0, 0x003390, 0x0074AA, 0x06D714, 0x000150, 0x0049B6, 0x003872, 0x0039D0, 0x003C5A, 0x003C88,
         0x003C6E, 0x003C9A, 0x003700, 0x003DAA, 0x0041A4, 0x0052A4},            // 2 title
        {0x000000, 0x577B8C, 0x577E96, 0x578C3E, 0x59C5B0, 0x59DC02, 0x57EB20},  // 3 gameplay
        {0x000000, 0x0031A0, 0x0074AA, 0x06D714, 0x000150, 0x0041A4, 0x0052A4},  // 4 credits
    };
    for (int kind = 1; kind <= 4; ++kind) {
        std::vector<uint32_t> hooked;
        for (const Row& row : registered_rows())
            if (std::get<1>(row) & (1u << (kind - 1))) hooked.push_back(std::get<0>(row));
        std::vector<uint32_t> want = by_kind[kind - 1];
        if (kind == RT_IMAGE_GAMEPLAY)
            for (const std::vector<Row>* rows : {&capture, &physics, &sound_only, &controls})
                for (const Row& row : *rows) want.push_back(std::get<0>(row));
        EXPECT_EQ(hooked, want) << "kind " << kind;
    }
}

TEST_F(FlowHandoffsTest, ControlsLineShowsTheSchemesAndTheReach) {
    struct Case {
        const char* modern;
        const char* extend;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, nullptr, "[controls] modern_keyboard=0 modern_controller=0 interact_extend=0"},
        {"true", "7", "[controls] modern_keyboard=1 modern_controller=1 interact_extend=7"},
        {nullptr, "-3", "[controls] modern_keyboard=0 modern_controller=0 interact_extend=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pc_cfg_set("modern_controls", c.modern);
        pc_cfg_set("interact_extend", c.extend);
        fresh_runtime();
        g_log.clear();
        pc_register_overrides();
        EXPECT_TRUE(logged(std::string("debug override: ") + c.line)) << g_log;
    }
    pc_cfg_set("modern_controls", nullptr);
    pc_cfg_set("interact_extend", nullptr);
    EXPECT_EQ(interact_extend_px(), 0);
}

// The pick-up scan replaces the whole control set with the 19 scan handlers.
TEST_F(FlowHandoffsTest, PickupScanRegistersOnlyTheScanHandlers) {
    pc_cfg_set("pickup_scan", "true");
    start();
    pc_cfg_set("pickup_scan", nullptr);
    // Every registration at a control-set address: input, gate, pick-up and interaction tests.
    const std::vector<uint32_t> control_addresses = {
        0x57DEAC, 0x57EA76, 0x586B1C, 0x586B2A, 0x586C10, 0x586C1E, 0x586D14, 0x586E6C, 0x586ECC, 0x586F9C, 0x587006,
        0x5870CE, 0x5871F4, 0x587272, 0x58733A, 0x58743C, 0x5874FE, 0x587554, 0x587616, 0x58766E, 0x5876C4, 0x589572,
        0x589642, 0x58A828, 0x58BCF2, 0x58BF24, 0x595FE4, 0x595FF4, 0x596064, 0x59610A, 0x597548, 0x597892, 0x59B0B0,
    };
    std::vector<Row> controls;
    for (const Row& row : registered_rows())
        if (std::count(control_addresses.begin(), control_addresses.end(), std::get<0>(row)) != 0)
            controls.push_back(row);
    const std::vector<Row> want = {
        {0x586B1C, kGameplay, false, pkscan_586B1C}, {0x586B2A, kGameplay, false, pkscan_586B2A},
        {0x586C10, kGameplay, false, pkscan_586C10}, {0x586C1E, kGameplay, false, pkscan_586C1E},
        {0x586D14, kGameplay, false, pkscan_586D14}, {0x586E6C, kGameplay, false, pkscan_586E6C},
        {0x586ECC, kGameplay, false, pkscan_586ECC}, {0x586F9C, kGameplay, false, pkscan_586F9C},
        {0x587006, kGameplay, false, pkscan_587006}, {0x5870CE, kGameplay, false, pkscan_5870CE},
        {0x5871F4, kGameplay, false, pkscan_5871F4}, {0x587272, kGameplay, false, pkscan_587272},
        {0x58733A, kGameplay, false, pkscan_58733A}, {0x58743C, kGameplay, false, pkscan_58743C},
        {0x5874FE, kGameplay, false, pkscan_5874FE}, {0x587554, kGameplay, false, pkscan_587554},
        {0x587616, kGameplay, false, pkscan_587616}, {0x58766E, kGameplay, false, pkscan_58766E},
        {0x5876C4, kGameplay, false, pkscan_5876C4},
    };
    EXPECT_EQ(controls, want);
}

// The boot code JSRs to the title loader. On the game thread the same guest call goes on at the
// poster under the title's new image: its fire wait (let go) is native, it builds the menu and
// fades it in, and its menu loop takes the first fire press as the player's: CONTINUE starts
// the game through the $150 hand-off, which ends the call for the gameplay restart. Reached from an interrupt handler
// on the main thread, the poster restart is requested and the call ends at once.
TEST_F(FlowHandoffsTest, TitleHandoffOnAndOffTheGameThread) {
    struct Case {
        int on_game_thread;
        uint32_t restart_poster;
        uint32_t restart_gameplay;
        uint8_t kind;  // active afterwards
        const char* line;
    };
    const Case cases[] = {
        {1, 0, 1, RT_IMAGE_GAMEPLAY, "debug override: [overlay-loader] title overlay loaded; entering $3330 (flow=1)"},
        {0, 1, 0, RT_IMAGE_TITLE, "debug override: [overlay-loader] title overlay loaded; entering $3330 (flow=0)"},
    };
    const std::string profile = dir_.path() + "/profile.json";
    pc_cfg_set("profile", profile.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        start();
        pc_profile_forget();
        ASSERT_EQ(ctx.image_kind, RT_IMAGE_BOOT);
        const uint64_t boot_generation = ctx.image_generation;
        FakeHost::on_game_thread = c.on_game_thread;
        call(kTitleLoaderAddress, !c.on_game_thread);

        EXPECT_EQ(g_state.restart_poster, c.restart_poster);
        EXPECT_EQ(g_state.restart_gameplay, c.restart_gameplay) << "the call ended";
        EXPECT_EQ(g_state.mode, 1u);
        EXPECT_EQ(ctx.image_kind, c.kind);
        EXPECT_GT(ctx.image_generation, boot_generation);
        EXPECT_EQ(guest32(0x104), kOverlayImage) << "the title set was loaded";
        EXPECT_TRUE(logged(c.line)) << g_log;
        if (c.on_game_thread) {
            // The poster's waits ran (its fire wait last), the menu was built (its labels drawn,
            // its copper list set); the 15-frame fade and the menu's frames came before the
            // press, which CONTINUE took into gameplay. The hand-off's copy to $000150 covers
            // the tag slot, so the title's tag is gone by now.
            EXPECT_TRUE(logged("trace wait: $003354 kind=6")) << g_log;
            EXPECT_TRUE(logged("[overlay-loader] title overlay loaded; entering $3330 (flow=1)")) << g_log;
            EXPECT_TRUE(logged("str=\"CONTINUE\"")) << g_log;
            EXPECT_TRUE(logged("str=\"OPTIONS\"")) << g_log;
            EXPECT_EQ(hw_get_cop1lc() & 0xFFFFFF, 0x8302u);
            EXPECT_GE(s_fire_waits.size(), 17u);
            EXPECT_EQ(g_pc_menu_visible, 0) << "the start hid the menu";
            EXPECT_TRUE(logged("[overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000")) << g_log;
        } else {
            EXPECT_TRUE(s_fire_waits.empty());
            EXPECT_TRUE(logged("entry=interrupt($100020) reason=return-to-host")) << g_log;
        }
    }
    pc_cfg_set("profile", nullptr);
    pc_profile_forget();
}

// The title and credits code JSR to $150 with d0 selecting the next image.
TEST_F(FlowHandoffsTest, OverlayHandoffBySelector) {
    struct Case {
        uint32_t d0;
        uint32_t start_level;
        uint8_t kind;  // active afterwards
        uint32_t mode;
        uint32_t restart;   // restart_gameplay
        uint32_t returned;  // the JSR came back: the guest call went on
        uint32_t tag;
        uint16_t level_word;  // guest word at $20, $0505 before
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {0,
         12,
         RT_IMAGE_GAMEPLAY,
         1,
         1,
         0,
         0,
         12,
         {"debug override: [level-select] applying $20.w = 12 at $150 hand-off",
          "debug override: [overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000"}},
        {0,
         0,
         RT_IMAGE_GAMEPLAY,
         1,
         1,
         0,
         0,
         0x0505,
         {"debug override: [overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000"}},
        {3,
         0,
         RT_IMAGE_CREDITS,
         3,
         0,
         1,
         kCreditsTag,
         0x0505,
         {"debug override: [overlay-loader] $150 d0=3: end-game/credits overlay loaded; entering $3330 with "
          "credits bank active"}},
        {5, 12, RT_IMAGE_TITLE, 1, 0, 0, 0, 0x0505, {"warning override: [overlay-loader] $150 d0=5 unhandled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d0);
        start();
        native_overlay_load();
        rt_activate_image(&ctx, RT_IMAGE_TITLE);
        const uint64_t title_generation = ctx.image_generation;
        g_state.start_level = c.start_level;
        guest_put16(g_mem + 0x20, 0x0505);
        ctx.d[0] = c.d0;
        mark_capture_state();
        // The button is down as the hand-off comes: the credits' release wait has to wait for it.
        FakeHost::inputs.fire = 1;
        call(0x000150);

        EXPECT_EQ(ctx.image_kind, c.kind);
        EXPECT_EQ(g_state.mode, c.mode);
        EXPECT_EQ(g_state.restart_gameplay, c.restart);
        EXPECT_EQ(g_state.restart_poster, 0u);
        EXPECT_EQ(ctx.d[7], c.returned);
        EXPECT_EQ(guest32(kTagSlot), c.tag) << g_log;
        EXPECT_NE(guest32(0x1F8), kHandoffTag) << "the guest's own hand-off routine never runs";
        EXPECT_EQ(guest16(0x20), c.level_word);
        for (const char* line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << g_log;
        if (c.d0 == 0) {
            EXPECT_EQ(g_state.gameplay_entry, kGameplayCode);
            EXPECT_EQ(guest32(0x3E), 0x00000A68u) << "low memory prepared";
            EXPECT_EQ(guest32(0x108), kGameplayCode) << "the gameplay set was loaded";
            EXPECT_EQ(g_wsobj_commit_n, 1) << "no level load yet";
            EXPECT_NE(level_end_text(), "LEVEL COMPLETE");
            EXPECT_EQ(pc_level_names_ready(), 1) << "the hand-off reads the level names";
            EXPECT_EQ(pc_static_level_name(19), synthetic_level_name(2, 0));
            EXPECT_TRUE(logged("image mask 4, $000000-$800000")) << "the gameplay waits are native";
        } else if (c.d0 == 3) {
            // The credits' fire wait (released) at $3336 is native like the other images' waits.
            EXPECT_TRUE(logged("image mask 8, $000000-$800000")) << g_log;
            EXPECT_EQ(s_fire_waits, std::vector<int>{0});
        } else {
            EXPECT_EQ(ctx.image_generation, title_generation);
            EXPECT_EQ(g_wsobj_commit_n, 1) << "no level load";
            EXPECT_NE(level_end_text(), "LEVEL COMPLETE");
            EXPECT_EQ(pc_level_names_ready(), 0);
        }
    }
}

// The gameplay code's disk loader: d0 = offset << 8 | disk index from 0, d1 length, d2
// destination. The guest routine is skipped and the caller goes on with d0 = 0 in every case.
TEST_F(FlowHandoffsTest, GameplayDiskRead) {
    struct Case {
        const char* name;
        uint32_t d0, d1, d2;
        int rc;
        const char* level;
    };
    constexpr uint32_t kDisk2End = kStandardDiskBytes;
    const Case cases[] = {
        {"good read", 0x001000 << 8 | 1, 0x200, 0x200000, 0x200, "debug"},
        {"short read at the disk's end", (kDisk2End - 0x80) << 8 | 1, 0x200, 0x200000, 0x80, "debug"},
        {"offset past the end", kDisk2End << 8 | 1, 0x200, 0x200000, 0, "debug"},
        {"length cut at the disk's end", 0x000000 << 8 | 1, 0xFFFFFFFF, 0x200000, int(kDisk2End), "debug"},
        {"no such disk", 0x001000 << 8 | 7, 0x200, 0x200000, -1, "warning"},
        {"destination past the top of memory", 0x001000 << 8 | 1, 0x200, 0x7FFF00, -1, "warning"},
        {"destination that wraps at 32 bits", 0x001000 << 8 | 1, 0x200, 0xFFFFFF00, -1, "warning"},
        {"destination beyond guest memory", 0x001000 << 8 | 1, 0x10, 0x900000, -1, "warning"},
    };
    std::ifstream in(disks_[1], std::ios::binary);
    const std::vector<uint8_t> disk2{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(disk2.size(), kDisk2End);
    enter_gameplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(g_mem + 0x200000, g_mem + 0x200000 + kDisk2End + 0x200, uint8_t{0xAA});
        std::vector<uint8_t> expected(g_mem, g_mem + kRtGuestRamSize);
        ctx.d[0] = c.d0;
        ctx.d[1] = c.d1;
        ctx.d[2] = c.d2;
        call(kGpDiskReadAddress);

        EXPECT_EQ(ctx.d[0], 0u);
        EXPECT_EQ(ctx.d[7], 1u) << "the caller went on";
        EXPECT_NE(guest32(kTagSlot), kDiskReadTag) << "the guest routine was skipped";
        char line[160];
        std::snprintf(line, sizeof line, "%s override: [gp-disk-read] disk%u off=$%06X len=$%06X dest=$%06X rc=%d",
                      c.level, (c.d0 & 0xFF) + 1, c.d0 >> 8, c.d1, c.d2, c.rc);
        EXPECT_TRUE(logged(line)) << line << "\n" << g_log;

        // Guest memory: the bytes read, and nothing else changed (the tag slot and the stack aside).
        if (c.rc > 0) std::copy_n(disk2.begin() + (c.d0 >> 8), c.rc, expected.begin() + c.d2);
        std::copy_n(g_mem + kTagSlot, 4, expected.begin() + kTagSlot);
        std::copy_n(g_mem + kStackTop - 16, 16, expected.begin() + kStackTop - 16);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g_mem));
    }
}

// Crunched level data at a0 is unpacked natively and the guest's decruncher skipped; anything
// else, wherever a0 points, is left to the guest's own routine.
TEST_F(FlowHandoffsTest, LevelDecrunch) {
    std::vector<uint8_t> level(0x3000);
    for (size_t i = 0; i < level.size(); ++i) level[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    struct Case {
        const char* name;
        uint32_t a0;
        std::vector<uint8_t> data;  // placed at a0 when it fits
        bool native;                // unpacked natively, guest routine skipped
        const char* line;
    };
    const std::vector<uint8_t> atn = atn_crunch(level);
    const std::vector<uint8_t> imp = atn_crunch(level, {.magic = kImpMagic});
    std::vector<uint8_t> bad_trailer = atn;
    guest_put32(bad_trailer.data() + 8, 0x7FFFFFF0);
    const Case cases[] = {
        {"uncrunched", 0x200000, {'L', 'E', 'V', 'L', 1, 2, 3, 4}, false, nullptr},
        {"ATN!", 0x200000, atn, true, "debug override: [lvl-decrunch] magic=$41544E21 at $200000 -> 12288 bytes"},
        {"IMP!", 0x200000, imp, true, "debug override: [lvl-decrunch] magic=$494D5021 at $200000 -> 12288 bytes"},
        {"magic in the last 2 bytes", 0x7FFFFE, {'A', 'T'}, false, nullptr},
        {"a0 past guest memory", 0xFFFFFFFE, {}, false, nullptr},
        {"trailer past guest memory", 0x200000, bad_trailer, true,
         "warning override: [lvl-decrunch] magic=$41544E21 at $200000 -> 0 bytes"},
    };
    enter_gameplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(g_mem + 0x200000, g_mem + 0x210000, uint8_t{0});
        if (c.a0 < kRtGuestRamSize) std::copy(c.data.begin(), c.data.end(), g_mem + c.a0);
        ctx.a[0] = c.a0;
        call(kLevelDecrunchAddress);

        EXPECT_EQ(ctx.d[7], 1u) << "the caller went on\n" << g_log;
        EXPECT_EQ(guest32(kTagSlot), c.native ? 0 : kDecrunchTag);
        if (!c.native) {
            EXPECT_EQ(guest32(0x1EC), c.a0) << "the guest routine saw a0 unchanged";
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << g_log;
        }
        if (c.native && c.line[0] == 'd') {
            EXPECT_TRUE(std::equal(level.begin(), level.end(), g_mem + c.a0));
        } else if (c.a0 < kRtGuestRamSize) {
            EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), g_mem + c.a0)) << "the data was left alone";
        }
    }
}

// The game-over menu's retry phase (bits 5 and 6 of $57FEA5) restarts the level: on the game
// thread the guest call ends there; inside an interrupt handler the guest's menu code goes on.
TEST_F(FlowHandoffsTest, GameoverMenuRetry) {
    struct Case {
        uint8_t flags;
        int on_game_thread;
        uint8_t flags_after;
        bool restart;
        bool guest_ran;
    };
    const Case cases[] = {
        {0xE5, 1, 0x85, true, false}, {0xE5, 0, 0x85, true, true},  {0x25, 1, 0x25, false, true},
        {0x45, 1, 0x45, false, true}, {0x00, 0, 0x00, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " on game thread " << c.on_game_thread);
        start();
        enter_gameplay();
        g_state.mode = 1;
        g_mem[0x57FEA5] = c.flags;
        FakeHost::on_game_thread = c.on_game_thread;
        call(kGameoverMenuAddress, !c.on_game_thread);

        EXPECT_EQ(g_mem[0x57FEA5], c.flags_after);
        EXPECT_EQ(g_state.restart_gameplay, c.restart ? 1u : 0u);
        EXPECT_EQ(g_pc_restart_reinit, c.restart ? 1 : 0);
        EXPECT_EQ(g_state.mode, c.restart ? 2u : 1u);
        if (c.restart) {
            EXPECT_EQ(g_state.gameplay_entry, kGameplayCode);
        }
        EXPECT_EQ(guest32(kTagSlot), c.guest_ran ? kGameoverTag : 0) << g_log;
        EXPECT_EQ(ctx.d[7], c.guest_ran ? 1u : 0u);
        char line[64];
        std::snprintf(line, sizeof line, "debug game-flow: $59C5B0 $57FEA5=%02X cop1lc=000000", c.flags);
        EXPECT_TRUE(logged(line)) << g_log;
        EXPECT_EQ(logged("debug game-flow: menu phase → reload current level (level card)"), c.restart);
    }
}

// Hooks that log or reset and then run the game's routine they sit on: the routine's tag shows it
// ran and the caller's JSR came back.
TEST_F(FlowHandoffsTest, HooksRunTheGuestRoutineAfterwards) {
    struct Case {
        const char* name;
        uint32_t target;
        uint32_t a5;
        uint16_t mode_word;  // guest word at $1E
        uint32_t tag;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"placement probe",
         kPlaceProbeAddress,
         0x57EE12,
         2,
         kProbeTag,
         {" $f80=1234 d4=CAFEBABE $1094=5678 $109c=9ABCDEF0"}},
        {"level load", kLevelLoadAddress, 0x57EE12, 2, kLevelLoadTag, {}},
    };
    enter_gameplay();
    std::copy_n(g_mem + kProbingLevelLoad, 16, g_mem + kLevelLoadAddress);
    rt_register_replacement_gp(kProbe, note_load_sight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark_capture_state();
        s_load_sights.clear();
        guest_put16(g_mem + 0x1E, c.mode_word);
        guest_put16(g_mem + 0xAC, 0xBAD0);
        guest_put16(g_mem + 0x57EE12 + 0x10AC, 0x4000);
        guest_put16(g_mem + 0x57EE12 + 0xF80, 0x1234);
        guest_put16(g_mem + 0x57EE12 + 0x1094, 0x5678);
        guest_put32(g_mem + 0x57EE12 + 0x109C, 0x9ABCDEF0);
        ctx.a[5] = c.a5;
        ctx.d[4] = 0xCAFEBABE;
        call(c.target);

        EXPECT_EQ(guest32(kTagSlot), c.tag) << g_log;
        EXPECT_EQ(ctx.d[7], 1u);
        for (const char* line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << g_log;
        if (c.target == kPlaceProbeAddress) {
            EXPECT_TRUE(logged("trace gameplay: $57EB20 from $")) << g_log;
        }
        // The level load empties the object commit cache and sets the level-end text first: its
        // routine finds them so before it has left its tag.
        if (c.target == kLevelLoadAddress) {
            EXPECT_EQ(s_load_sights, (std::vector<LoadSight>{{0, "LEVEL COMPLETE", 0}}));
            EXPECT_EQ(guest16(kLevelEndOffset), 0x000F);
        } else {
            EXPECT_TRUE(s_load_sights.empty());
            EXPECT_EQ(g_wsobj_commit_n, 1);
            EXPECT_EQ(guest16(kLevelEndOffset), 0xEEEE);
        }
    }
}

// The end of a level, as the gameplay loop reaches it. With the mode word 8 the game is over: its
// menu takes the first fire press after the one that ended the game is let go as "play again",
// and its hook restarts the level. Otherwise the level is complete: the level word moves on, the
// LEVEL COMPLETE text marks the level before it completed in the profile, and the level load
// reads the next level's world block from its disk, unpacks it and places the player.
TEST_F(FlowHandoffsTest, EndOfLevelCompletesTheLevelOrEndsTheGame) {
    struct Case {
        const char* name;
        uint16_t mode_word;
        uint16_t level;
        uint32_t a5;
        uint16_t level_after;
        int completed;  // marked in the profile; 0: nothing marked
        int world;      // whose block the level load reads; -1: no load
        uint32_t tag;
        bool restart;  // the game-over menu restarted the level, ending the call
        const char* line;
    };
    const Case cases[] = {
        {"level 4 complete", 2, 4, 0x57EE12, 5, 4, 0, kEndOfLevelTag, false,
         "debug game-flow: $578C3E: $1E=2 $10AC=4000 (-> banner+load)"},
        {"level 9 complete: the next world", 2, 9, 0x57EE12, 10, 9, 1, kEndOfLevelTag, false,
         "debug game-flow: $578C3E enter $1E=2 cop1lc=000000 $10AC=4000"},
        {"level 60 complete: round to level 1", 4, 60, 0x57EE12, 1, 60, 0, kEndOfLevelTag, false,
         "debug game-flow: $578C3E: $1E=4 $10AC=4000 (-> banner+load)"},
        // a5 + $10AC would wrap to $AC in 32 bits; past guest memory it reads as 0.
        {"a5 at the top", 2, 1, 0xFFFFF000, 2, 1, 0, kEndOfLevelTag, false,
         "debug game-flow: $578C3E: $1E=2 $10AC=0000 (-> banner+load)"},
        {"game over", 8, 7, 0x57EE12, 7, 0, -1, kGameoverTag, true,
         "debug game-flow: $578C3E: $1E=8 $10AC=4000 (-> game-over menu)"},
    };
    const std::string profile = dir_.path() + "/profile.json";
    pc_cfg_set("profile", profile.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        enter_gameplay();
        std::remove(profile.c_str());
        pc_profile_forget();
        mark_capture_state();
        std::fill(g_mem + 0x680000, g_mem + 0x690000, uint8_t{0});
        guest_put16(g_mem + 0x1E, c.mode_word);
        guest_put16(g_mem + 0x20, c.level);
        guest_put16(g_mem + 0x57EE12 + 0x10AC, 0x4000);
        ctx.a[5] = c.a5;
        call(kEndOfLevelAddress);

        EXPECT_TRUE(logged(c.line)) << g_log;
        EXPECT_EQ(guest32(kTagSlot), c.tag) << g_log;
        EXPECT_EQ(ctx.d[7], c.restart ? 0u : 1u) << "the caller went on";
        EXPECT_EQ(guest16(0x20), c.level_after);
        EXPECT_EQ(g_state.restart_gameplay, c.restart ? 1u : 0u);
        EXPECT_EQ(g_pc_restart_reinit, c.restart ? 1 : 0);
        EXPECT_EQ(pc_profile_highest_completed(), c.completed);
        if (c.completed > 0) {
            std::ifstream in(profile);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(text, "{\n  \"completed\": [" + std::to_string(c.completed) + "]\n}\n");
        }
        if (c.world >= 0) {
            const SyntheticWorldSlot slot = synthetic_world_slot(c.world);
            const std::vector<uint8_t> block = synthetic_world_block(c.world);
            char line[120];
            std::snprintf(line, sizeof line, "[gp-disk-read] disk%d off=$%06X len=$%06X dest=$680000 rc=%u", slot.disk,
                          slot.offset, slot.length, slot.length);
            EXPECT_TRUE(logged(line)) << line << "\n" << g_log;
            std::snprintf(line, sizeof line, "[lvl-decrunch] magic=$41544E21 at $680000 -> %zu bytes", block.size());
            EXPECT_TRUE(logged(line)) << line << "\n" << g_log;
            EXPECT_TRUE(std::equal(block.begin(), block.end(), g_mem + 0x680000)) << "the world block, unpacked";
            EXPECT_TRUE(logged("trace gameplay: $57EB20 from $")) << "the player was placed";
            EXPECT_EQ(g_wsobj_commit_n, 0) << "the level load emptied the object cache";
            EXPECT_EQ(level_end_text(), "LEVEL COMPLETE");
        } else {
            EXPECT_FALSE(logged("[gp-disk-read]")) << g_log;
            EXPECT_EQ(g_wsobj_commit_n, 1);
            EXPECT_EQ(g_mem[0x57FEA5], 0) << "the retry phase was served";
            EXPECT_TRUE(logged("debug game-flow: menu phase → reload current level (level card)")) << g_log;
            // The press that ended the game was let go, then the menu saw one press.
            EXPECT_EQ(s_fire_waits, (std::vector<int>{1, 0}));
        }
    }
    pc_cfg_set("profile", nullptr);
    pc_profile_forget();
}

TEST_F(FlowHandoffsTest, LevelRestartRequest) {
    g_state.mode = 1;
    g_state.gameplay_entry = 0x3330;
    pc_request_level_restart();
    EXPECT_EQ(g_state.mode, 2u);
    EXPECT_EQ(g_state.gameplay_entry, kGameplayCode);
    EXPECT_EQ(g_state.restart_gameplay, 1u);
    EXPECT_EQ(g_state.restart_poster, 0u);
    EXPECT_EQ(g_pc_restart_reinit, 1);
}

}  // namespace
