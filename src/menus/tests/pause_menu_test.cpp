/*
 * Tests drive the pause and options menu only through its public calls: input calls move the
 * cursor, pc_pause_view_build reads back the page, and pc_pause_tick is called wherever a queued
 * close, quit or cross-thread call must take effect. Settings live in one JSON file in a
 * process-wide temporary folder named by TOLVERCAST_CONFIG, and written values are checked by
 * copying that file and reading the copies with python3. Some cases start the real presentation
 * host and virtual gamepads, the quit runs in a child process, and a second fixture brings up a
 * machine on the synthetic disks and checks the exit to the title through the log. The open_page
 * helper reaches each of the seven pages by fixed row numbers, so it has to agree with the menu's
 * row order. Tests share process state, so every SetUp and TearDown closes the menu, and the
 * golden tests first set back the settings they draw.
 */
#include "menus/pause_menu.h"
#include "menus/tests/support/menu_golden.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/end_request.h"
#include "app/pc_config.h"
#include "app/update_state.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/tests/support/bringup_teardown.h"
#include "frame/tests/support/log_recorder.h"
#include "host/host_input.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "host/tests/support/virtual_gamepads.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "menus/pause_menu.h"
#include "native/flow_requests.h"
#include "native/overlay_text.h"
#include "native/wait_idioms.h"
#include "runtime/rt_host.h"
#include "testing/child_process.h"
#include "testing/png_image.h"

namespace {

// Not a static: the quit test's child ends through exit(), which would run its destructor and
// remove the folder under the parent. The parent removes it when the tests end.
test_support::TempDir& folder() {
    // Created on first call, so the folder exists before SetUpTestSuite writes the settings file
    // into it; every later call returns the same folder.
    static test_support::TempDir* dir = new test_support::TempDir;
    return *dir;
}

// gtest calls a global environment's TearDown once, after every test in the process, so deleting
// the folder object there removes the folder last.
class RemoveFolder : public ::testing::Environment {
public:
    void TearDown() override { delete &folder(); }
};
// Registered from a namespace-scope initializer, so the environment exists before the tests run;
// gtest owns the object from then on, and the pointer itself is never read.
[[maybe_unused]] const ::testing::Environment* const kRemoveFolder =
    ::testing::AddGlobalTestEnvironment(new RemoveFolder);

// pc_cfg_persist writes go to this file, because both fixtures point TOLVERCAST_CONFIG at it
// before loading the settings.
std::string config_path() { return folder().file("tolvercast.json"); }

// The values the settings files hold for (file, key) pairs, as JSON texts, read back by python3's
// json in one run (starting python is slow on a busy machine).
std::vector<std::string> file_values(const std::vector<std::pair<std::string, std::string>>& queries) {
    // The script reads its arguments in pairs, a file and then a key, and prints json.dumps of
    // that key's value, which is "null" for a missing key: one output line per pair, in the order
    // of the pairs.
    std::string command =
        "python3 -c 'import json,sys; a=sys.argv[1:]; "
        "[print(json.dumps(json.load(open(a[i])).get(a[i+1]))) for i in range(0,len(a),2)]'";
    for (const auto& [file, key] : queries) command += " " + file + " " + key;
    std::vector<std::string> values;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When popen fails the result is empty, so callers fail on the size check or on .at(0) rather
    // than on a wrong value.
    if (pipe == nullptr) return values;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // The trailing newline is already stripped here, so a line compares equal to JSON texts
        // such as "\"hyper\"" or "null".
        values.push_back(text);
    }
    ::pclose(pipe);
    return values;
}

// The JSON text of one key in the live settings file; "null" when the key is unset.
std::string file_value(const char* key) { return file_values({{config_path(), key}}).at(0); }

// The expectation fails the test without stopping it; on a closed menu the returned view is the
// zeroed v, with page 0 and no rows.
pause_view view() {
    pause_view v{};
    EXPECT_EQ(pc_pause_view_build(&v), 1);
    return v;
}

// A close is only queued and takes effect at the tick, so each pass toggles and then ticks. A
// running capture is escaped first, because escape cancels a capture rather than closing the menu.
void close_menu() {
    while (pc_pause_active()) {
        if (pc_pause_capture_active()) pc_pause_escape();
        pc_pause_toggle();
        pc_pause_tick();
    }
}

// Down presses wrap within a page, so n beyond the row count lands on n modulo the rows.
void down(int n) {
    for (int i = 0; i < n; ++i) pc_pause_input_down();
}

// Opens the menu and walks to the page with the cursor on row 0.
void open_page(int page, bool title_mode = false) {
    // Starting closed means the toggle opens on page 0 with the cursor on row 0.
    close_menu();
    // Title mode opens the options page (page 1) directly, and there that page has nine rows, not
    // eight.
    if (title_mode) {
        ASSERT_EQ(pc_pause_open_options(), 0);
    } else {
        pc_pause_toggle();
    }
    if (page == 0 || (page == 1 && title_mode)) return;
    if (!title_mode) {
        // Row 1 of the main page is OPTIONS, which opens page 1.
        down(1);
        pc_pause_input_select();  // OPTIONS
    }
    // For each target page, the row of page 1 that leads toward it: row 0 opens page 2, row 5
    // opens page 3 (also the way to pages 5 and 6), and row 6 opens page 4.
    const int from_options[] = {0, 0, 0, 5, 6, 5, 5};
    if (page >= 2) {
        down(from_options[page]);
        pc_pause_input_select();
    }
    // From page 3, row 3 opens page 5 (keyboard) and row 4 opens page 6 (pad). Page 6, for
    // example, takes toggle, down 1 and select, then down 5 and select, then down 4 and select.
    if (page >= 5) {
        down(page == 5 ? 3 : 4);
        pc_pause_input_select();
    }
    // A failed ASSERT here only returns from open_page; the calling test goes on, with this
    // failure already recorded.
    ASSERT_EQ(view().page, page);
    ASSERT_EQ(view().cursor, 0);
}

class PauseMenu : public ::testing::Test {
protected:
    // Runs once, before the first PauseMenu test: the file holds an empty object, so every key
    // starts unset, which the update_check case with no setup depends on.
    static void SetUpTestSuite() {
        test_support::write_text(config_path(), "{}\n");
        setenv("TOLVERCAST_CONFIG", config_path().c_str(), 1);
        pc_config_load();
    }
    // pc_update_reset runs before every test, so the update row's state set by an earlier test is
    // cleared before this one starts.
    void SetUp() override {
        close_menu();
        pc_update_reset();
    }
    void TearDown() override {
        close_menu();
        // Only tests that called start_host undo it: the host input closes its pads before the
        // virtual devices are detached, the same order plug_pads follows.
        if (host_started_) {
            hw_pads_close_all();
            for (const uint32_t id : pads_) host_test::detach_virtual_gamepad(id);
            hw_fini();
        }
    }

    // The real presentation host with a window on SDL's offscreen driver, started on this thread so
    // that the settings refreshes apply at once.
    void start_host() {
        // "present" is set only around hw_init, so the host starts with the SDL presenter and the
        // in-memory value is cleared again afterwards.
        pc_cfg_set("present", "sdl");
        hw_set_no_pace(1);
        ASSERT_EQ(hw_init("pause menu test", nullptr, 0), 0);
        pc_cfg_set("present", nullptr);
        // This flag makes TearDown close the pads and the host that this test started.
        host_started_ = true;
    }

    // Replaces the virtual gamepads with n new ones, opened by the host input.
    void plug_pads(int n) {
        // The old pads are closed and detached first; hw_pad_open then opens the n newly attached
        // ones, which ControllerRowCountsOpenPads checks through hw_pad_count.
        hw_pads_close_all();
        for (const uint32_t id : pads_) host_test::detach_virtual_gamepad(id);
        pads_.clear();
        for (int i = 0; i < n; ++i) {
            const uint32_t id = host_test::attach_virtual_gamepad("menu test pad");
            ASSERT_NE(id, 0u);
            pads_.push_back(id);
        }
        hw_pad_open();
    }

    bool host_started_ = false;
    std::vector<uint32_t> pads_;
};

TEST_F(PauseMenu, CursorStepsAndWrapsWithinEachPage) {
    struct Case {
        int page;
        bool title_mode;
        int rows;
    };
    // The rows each page has: the options page has one more row when opened in title mode. For
    // page 0, with 5 rows, up goes to 4, down goes back to 0, and seven downs end on row 2.
    const Case cases[] = {{0, false, 5}, {1, false, 8}, {1, true, 9}, {2, false, 6}, {3, false, 6}, {4, false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " title " << c.title_mode);
        open_page(c.page, c.title_mode);
        EXPECT_EQ(view().row_count, c.rows);
        pc_pause_input_up();
        EXPECT_EQ(view().cursor, c.rows - 1);
        pc_pause_input_down();
        EXPECT_EQ(view().cursor, 0);
        down(c.rows + 2);
        EXPECT_EQ(view().cursor, 2);
    }
}

TEST_F(PauseMenu, EscapeStepsBackOrQueuesTheClose) {
    struct Case {
        int page;
        bool title_mode;
        bool closes;
        int page_after;
        int cursor_after;
    };
    // Escape closes the menu only from page 0 and from the title-mode options page. Elsewhere it
    // goes back to the parent page, with the cursor on the row that led here: page 3 returns to
    // page 1 row 5, and page 6 to page 3 row 4, matching open_page's numbers.
    const Case cases[] = {{0, false, true, 0, 0},  {1, false, false, 0, 1}, {1, true, true, 0, 0},
                          {2, false, false, 1, 0}, {3, false, false, 1, 5}, {4, false, false, 1, 6},
                          {5, false, false, 3, 3}, {6, false, false, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " title " << c.title_mode);
        open_page(c.page, c.title_mode);
        pc_pause_escape();
        if (c.closes) {
            EXPECT_EQ(pc_pause_active(), 1) << "closing waits for the next frame step";
            pc_pause_tick();
            EXPECT_EQ(pc_pause_active(), 0);
        } else {
            EXPECT_EQ(view().page, c.page_after);
            EXPECT_EQ(view().cursor, c.cursor_after);
        }
    }
}

enum class Press { left, right, select };

TEST_F(PauseMenu, ValueRowsShowTheSettingAndWriteTheStepBack) {
    struct Case {
        int page;
        int row;
        std::vector<std::pair<const char*, const char*>> setup;
        const char* shown;
        Press press;
        const char* key;
        const char* written;
    };
    // Each case gives the values to write, the text the row shows, a press and the value the press
    // writes. Left from the first value wraps to the last (NORMAL to hyper), right from the last
    // wraps to the first, and select steps like right. Unknown values such as "bogus" or "odd" are
    // shown as one of the row's values and stepped from there. The renderer row reads renderer and
    // present together, and each case checks the one key its press changes.
    const Case cases[] = {
        {1, 1, {{"game_speed", "\"normal\""}}, "NORMAL", Press::left, "game_speed", "\"hyper\""},
        {1, 1, {{"game_speed", "\"hyper\""}}, "HYPER (1.5X)", Press::right, "game_speed", "\"normal\""},
        {1, 1, {{"game_speed", "\"Turbo\""}}, "TURBO (1.2X)", Press::select, "game_speed", "\"hyper\""},
        {1, 2, {{"pace_to_display", "\"\""}}, "IF FREE", Press::left, "pace_to_display", "\"off\""},
        {1, 2, {{"pace_to_display", "\"always\""}}, "ALWAYS", Press::right, "pace_to_display", "\"off\""},
        {1, 3, {{"platformer_physics", "false"}}, "CLASSIC", Press::select, "platformer_physics", "true"},
        {1, 4, {{"freecam_pause", "true"}}, "PAUSED", Press::left, "freecam_pause", "false"},
        {2, 0, {{"renderer", "\"vanilla\""}, {"present", "\"vulkan\""}}, "VANILLA", Press::right, "present", "\"sdl\""},
        {2, 0, {{"renderer", "\"tolren\""}, {"present", "\"sdl\""}}, "SOFTWARE", Press::right, "present", "\"vulkan\""},
        {2,
         0,
         {{"renderer", "\"tolren\""}, {"present", "\"vulkan\""}},
         "HARDWARE",
         Press::right,
         "renderer",
         "\"vanilla\""},
        {2, 1, {{"widescreen_mode", "\"ultrawide\""}}, "16:9", Press::right, "widescreen_mode", "\"auto\""},
        {2, 1, {{"widescreen_mode", "\"bogus\""}}, "STOCK 4:3", Press::left, "widescreen_mode", "\"auto\""},
        {2, 2, {{"fullscreen", "false"}}, "OFF", Press::left, "fullscreen", "true"},
        {2,
         3,
         {{"renderer", "\"tolren\""}, {"present", "\"vulkan\""}, {"fx_ambient", "false"}},
         "OFF",
         Press::select,
         "fx_ambient",
         "true"},
        {2,
         4,
         {{"renderer", "\"tolren\""}, {"present", "\"vulkan\""}, {"fx_shadow", "true"}},
         "ON",
         Press::right,
         "fx_shadow",
         "false"},
        {3, 0, {{"interact_extend", "0"}}, "VANILLA", Press::select, "interact_extend", "5"},
        {3, 0, {{"interact_extend", "5"}}, "EXTENDED", Press::left, "interact_extend", "0"},
        {3, 1, {{"modern_controls_keyboard", "false"}}, "OFF", Press::select, "modern_controls_keyboard", "true"},
        {3, 2, {{"modern_controls_controller", "true"}}, "ON", Press::right, "modern_controls_controller", "false"},
        {4, 0, {{"skip_intro", "false"}}, "OFF", Press::select, "skip_intro", "true"},
        {4, 1, {{"unlock_all_levels", "true"}}, "ON", Press::left, "unlock_all_levels", "false"},
        {4, 2, {{"fall_damage", "\"none\""}}, "NONE", Press::left, "fall_damage", "\"vanilla\""},
        {4, 2, {{"fall_damage", "\"light\""}}, "LIGHT", Press::right, "fall_damage", "\"none\""},
        {4, 2, {{"fall_damage", "\"odd\""}}, "VANILLA", Press::select, "fall_damage", "\"light\""},
        {4, 3, {}, "ON", Press::select, "update_check", "false"},  // unset counts as on
        {4, 3, {{"update_check", "true"}}, "ON", Press::select, "update_check", "false"},
    };
    // The host is started so that each write's refresh is applied at once, which the speed, width
    // and window counters below observe.
    start_host();
    ASSERT_EQ(hw_output_width(), 352);
    ASSERT_EQ(hw_fullscreen_active(), 0);
    // A mode other than the stock width, so that the first widescreen refresh changes the output.
    ASSERT_EQ(pc_cfg_persist("widescreen_mode", "\"16:9\""), 0);
    // How many presses changed what each refresh applies: the speed, the output width, the window.
    int speed_changes = 0;
    int width_changes = 0;
    int fullscreen_changes = 0;
    // One copy of the settings file per case, paired with the case's key, because later cases
    // write the same keys again; all copies are read by one python run after the loop.
    std::vector<std::pair<std::string, std::string>> snapshots;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " row " << c.row << " " << c.key << " -> "
                                        << c.written);
        // Each case's values are written through pc_cfg_persist before the page opens, so the row
        // is built from them.
        for (const auto& [key, json] : c.setup) ASSERT_EQ(pc_cfg_persist(key, json), 0);
        if (c.setup.empty()) {
            char text[8];
            ASSERT_EQ(pc_cfg_show(c.key, text, sizeof text, nullptr), 0) << "the row's default needs the key unset";
        }
        open_page(c.page);
        down(c.row);
        // The cursor was moved down c.row times from row 0, so rows[c.row] is the row under the
        // cursor.
        EXPECT_STREQ(view().rows[c.row].value, c.shown);
        EXPECT_EQ(view().rows[c.row].disabled, 0);
        const int speed = hw_game_speed_percent();
        const int width = hw_output_width();
        const int fullscreen = hw_fullscreen_active();
        if (c.press == Press::left) pc_pause_input_left();
        if (c.press == Press::right) pc_pause_input_right();
        if (c.press == Press::select) pc_pause_input_select();
        // Each counter compares the host's state before and after one press, so it counts the
        // presses whose write changed that state.
        speed_changes += hw_game_speed_percent() != speed ? 1 : 0;
        width_changes += hw_output_width() != width ? 1 : 0;
        fullscreen_changes += hw_fullscreen_active() != fullscreen ? 1 : 0;
        const std::string snapshot = folder().file("after-" + std::to_string(snapshots.size()) + ".json");
        test_support::write_text(snapshot, test_support::read_text(config_path()));
        snapshots.emplace_back(snapshot, c.key);
        // The view is built again after the press, and it must already show a different value,
        // with no tick in between.
        EXPECT_STRNE(view().rows[c.row].value, c.shown) << "the row shows the change at once";
        EXPECT_EQ(view().page, c.page);
    }
    // The python output lines follow the order of the snapshots, so line i is case i's written
    // value.
    const std::vector<std::string> written = file_values(snapshots);
    ASSERT_EQ(written.size(), std::size(cases));
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], cases[i].written) << cases[i].key << " in case " << i;
    EXPECT_GT(speed_changes, 0);
    EXPECT_GT(width_changes, 0);
    // Only the fullscreen case changes the window, and the host stays fullscreen after the last
    // case.
    EXPECT_EQ(fullscreen_changes, 1);
    EXPECT_EQ(hw_fullscreen_active(), 1);
}

TEST_F(PauseMenu, EffectsNeedTheHardwareRenderer) {
    ASSERT_EQ(pc_cfg_persist("renderer", "\"vanilla\""), 0);
    ASSERT_EQ(pc_cfg_persist("fx_ambient", "false"), 0);
    open_page(2);
    down(3);
    // With the vanilla renderer, the effect rows (3 and 4 of page 2) are disabled, and select or
    // right on row 3 leaves fx_ambient false in the file.
    EXPECT_EQ(view().rows[3].disabled, 1);
    EXPECT_EQ(view().rows[4].disabled, 1);
    pc_pause_input_select();
    pc_pause_input_right();
    EXPECT_EQ(file_value("fx_ambient"), "false");
}

TEST_F(PauseMenu, BindingPagesListInteractOnlyWithTheModernScheme) {
    for (const char* modern : {"true", "false"}) {
        SCOPED_TRACE(modern);
        ASSERT_EQ(pc_cfg_persist("modern_controls_keyboard", modern), 0);
        // pc_input_reload applies the persisted scheme before page 5 is built.
        pc_input_reload();
        open_page(5);
        const pause_view v = view();
        const bool on = std::strcmp(modern, "true") == 0;
        // With the modern keyboard scheme, INTERACT takes row 5 and pushes the later actions down
        // one row, so the page has 9 rows, not 8; BACK is last either way.
        ASSERT_EQ(v.row_count, on ? 9 : 8);
        EXPECT_STREQ(v.rows[v.row_count - 1].label, "BACK");
        EXPECT_STREQ(v.rows[4].label, pc_input_action_name(INPUT_FIRE));
        EXPECT_STREQ(v.rows[5].label, pc_input_action_name(on ? INPUT_INTERACT : INPUT_FFWD));
        // Up from row 0 wraps to BACK, which returns to page 3 with the cursor on row 3, the row
        // that opens page 5.
        pc_pause_input_up();
        pc_pause_input_select();
        EXPECT_EQ(view().page, 3);
        EXPECT_EQ(view().cursor, 3);
    }
}

TEST_F(PauseMenu, CaptureTakesACodeFromItsOwnDeviceOnly) {
    struct Delivery {
        int device;
        int code;
    };
    struct Case {
        int device;
        std::vector<Delivery> codes;
        bool still_capturing;
        int bound;  // the code now bound to LEFT on the device, or -1 when unchanged
    };
    // Select on row 0 (LEFT) starts a capture for the page's device: keyboard on page 5, pad on
    // page 6. Codes from the other device are ignored, and pad code 6 leaves the capture running
    // while pad code 2 binds. Keyboard code 27 ends the capture on either page with the binding
    // unchanged.
    const Case cases[] = {
        {0, {{0, 'q'}}, false, 'q'},
        {0, {{0, 27}}, false, -1},
        {0, {{1, 0}}, true, -1},
        {1, {{0, 'q'}, {1, 6}}, true, -1},
        {1, {{0, 'q'}, {1, 6}, {1, 2}}, false, 2},
        {1, {{0, 27}}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " deliveries " << c.codes.size());
        open_page(c.device == 0 ? 5 : 6);
        char before[64];
        pc_input_binding_str(c.device, INPUT_LEFT, before, sizeof before);
        pc_pause_input_select();
        ASSERT_EQ(pc_pause_capture_active(), 1);
        EXPECT_STREQ(view().rows[0].value, c.device == 0 ? "PRESS A KEY..." : "PRESS A BUTTON...");
        // Navigation is ignored while a capture runs, so the cursor stays on row 0.
        pc_pause_input_down();  // ignored while capturing
        EXPECT_EQ(view().cursor, 0);
        for (const Delivery& d : c.codes) pc_pause_capture_code(d.device, d.code);
        EXPECT_EQ(pc_pause_capture_active(), c.still_capturing ? 1 : 0);
        char after[64];
        pc_input_binding_str(c.device, INPUT_LEFT, after, sizeof after);
        // If there is no new binding, LEFT's text must be unchanged. If there is, the code's name
        // must appear in it and bind_left or pad_left must now be set in the file.
        if (c.bound < 0) {
            EXPECT_STREQ(after, before);
        } else {
            EXPECT_NE(std::string(after).find(pc_input_code_name(c.device, c.bound)), std::string::npos) << after;
            EXPECT_NE(file_value(c.device == 0 ? "bind_left" : "pad_left"), "null");
        }
        // A capture still running is cancelled here, so every case ends with no capture and the
        // next case opens cleanly.
        if (c.still_capturing) pc_pause_escape();
        EXPECT_EQ(pc_pause_capture_active(), 0);
    }
}

// RETRY is asked of the game's queue when chosen (in order with every other ask), the tick closes the
// menu, and the queue's serving at the frame step's start restarts the level.
TEST_F(PauseMenu, RetryRequestsALevelRestartAtTheNextTick) {
    // The restart flags and the flow-ask queue are cleared first, so the checks below see only
    // what this test's RETRY causes.
    g_state.restart_gameplay = 0;
    g_state.mode = 0;
    g_pc_restart_reinit = 0;
    pc_flow_asks_forget();
    open_page(0);
    // Row 2 of the main page is RETRY; choosing it only queues a FlowAsk::retry, and the menu
    // stays open until the tick.
    down(2);
    pc_pause_input_select();
    EXPECT_EQ(g_state.restart_gameplay, 0);
    EXPECT_EQ(pc_pause_active(), 1);
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::retry), 1);
    pc_pause_tick();
    EXPECT_EQ(pc_pause_active(), 0);
    EXPECT_EQ(g_state.restart_gameplay, 0) << "served by the game's queue, not the menu";
    // Serving the queue removes the ask and sets the restart state checked below.
    pc_flow_asks_serve();
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::retry), 0);
    EXPECT_EQ(g_state.restart_gameplay, 1);
    EXPECT_EQ(g_state.mode, 2);
    EXPECT_EQ(g_state.gameplay_entry, 0x577000u);
    EXPECT_EQ(g_pc_restart_reinit, 1);
}

// The quit is the program's end like any other: the tick asks for it, and the frame loop and main run it (the
// channel first, then the files), so the menu itself ends nothing.
TEST_F(PauseMenu, QuitAsksForTheProgramsEndAtTheNextTick) {
    for (bool title_mode : {false, true}) {
        SCOPED_TRACE(title_mode);
        // Each mode runs in a child process whose return value becomes the exit status: 5, 6 and 7
        // name the step that failed, and 0 means the whole sequence held. QUIT is row 4 of the
        // main page and row 8 of the title-mode options page.
        const test_support::ChildOutcome outcome = test_support::run_in_child([title_mode] {
            open_page(title_mode ? 1 : 0, title_mode);
            down(title_mode ? 8 : 4);
            pc_pause_input_select();
            if (!pc_pause_active()) return 5;
            if (pc_pause_quit_pending() != 1 || pc_end_requested() != 0) return 6;  // chosen, not yet carried out
            pc_pause_tick();
            return pc_end_requested() == 1 && pc_pause_quit_pending() == 0 ? 0 : 7;
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 0);
    }
}

TEST_F(PauseMenu, CallsFromAnotherThreadAreAppliedOnlyAtTheTick) {
    // The worker's toggle, down and select are only queued: the menu stays closed, and its view
    // build returns 0 even on that thread.
    std::thread worker([] {
        pc_pause_toggle();
        pc_pause_input_down();
        pc_pause_input_select();
        pause_view v{};
        EXPECT_EQ(pc_pause_view_build(&v), 0);
    });
    worker.join();
    EXPECT_EQ(pc_pause_active(), 0);
    // The tick applies the queued calls in order: it opens the menu, moves to row 1 and selects
    // OPTIONS, so the page is 1.
    pc_pause_tick();
    ASSERT_EQ(pc_pause_active(), 1);
    EXPECT_EQ(view().page, 1);

    std::thread closer([] { pc_pause_escape(); });
    closer.join();
    EXPECT_EQ(view().page, 1);
    // The escape queued from the other thread takes effect only here, going back to page 0 with
    // the cursor on OPTIONS (row 1).
    pc_pause_tick();
    EXPECT_EQ(view().page, 0);
    EXPECT_EQ(view().cursor, 1);
}

TEST_F(PauseMenu, LongTextsAreCutToTheViewBuffers) {
    pc_update_set(PC_UPDATE_AVAILABLE, std::string(300, 'V').c_str(), "", "");
    open_page(4);
    // The tag comes through the update check's copy, whose buffer is shorter than the row's.
    const pause_view v = view();
    // Row 3 of page 4 is the update row. A 300-character tag comes through the update check's
    // shorter copy, so it shows kUpdateTagCapacity - 1 characters.
    EXPECT_EQ(std::string(v.rows[3].value), std::string(kUpdateTagCapacity - 1, 'V'));
    // The row then follows the check's state: CHECKING while it runs, and FAILED after a report
    // with no tag and an error, once pc_update_tick has handled it.
    pc_update_begin_checking();
    EXPECT_STREQ(view().rows[3].value, "CHECKING");
    pc_update_report(nullptr, "offline");
    pc_update_tick();
    EXPECT_STREQ(view().rows[3].value, "FAILED");
}

TEST_F(PauseMenu, ControllerRowCountsOpenPads) {
    // Row 4 of page 3 shows the count of open pads, with "PAD" for one and "PADS" for more.
    const std::pair<int, const char*> cases[] = {{0, "NONE FOUND"}, {1, "1 PAD"}, {3, "3 PADS"}};
    start_host();
    for (const auto& [pads, text] : cases) {
        plug_pads(pads);
        ASSERT_EQ(hw_pad_count(), pads);
        open_page(3);
        EXPECT_STREQ(view().rows[4].value, text);
    }
}

TEST_F(PauseMenu, ViewIsEmptyWhileClosedAndOpenOptionsReportsAnOpenMenu) {
    pause_view v{};
    // With the menu closed the view stays empty; on an open menu pc_pause_open_options returns 1
    // and the menu stays on page 0.
    EXPECT_EQ(pc_pause_view_build(&v), 0);
    pc_pause_toggle();
    EXPECT_EQ(pc_pause_open_options(), 1);
    EXPECT_EQ(view().page, 0);
}

}  // namespace

namespace {

TEST_F(PauseMenu, OverlayDimsTheFrameAndDrawsThePanelAndAStatusLineCutToFit) {
    struct Case {
        int width;
        int line_length;
        bool update_check;
        int box_left;  // -1: no status box
    };
    // 352 wide fits 56 characters: a 63-character line is cut to 56 and its box starts at 2.
    const Case cases[] = {{352, 20, true, (352 - 120) / 2 - 6}, {352, 63, true, 2}, {352, 63, false, -1}};
    // Each case closes the menu, sets the overlay size, writes update_check and an up-to-date
    // status line of line_length 'U's, and draws twice: once closed, once on page 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " line " << c.line_length);
        const int height = 282;
        close_menu();
        pc_overlay_set_dims(c.width, height);
        ASSERT_EQ(pc_cfg_persist("update_check", c.update_check ? "true" : "false"), 0);
        pc_update_set(PC_UPDATE_UP_TO_DATE, "", "", std::string(c.line_length, 'U').c_str());
        std::vector<uint32_t> frame(static_cast<size_t>(c.width) * height, 0xFF808080u);
        pc_pause_menu_overlay(frame.data());
        EXPECT_EQ(frame[0], 0xFF808080u) << "nothing is drawn while the menu is closed";

        open_page(0);
        pc_pause_menu_overlay(frame.data());
        auto at = [&](int x, int y) { return frame[static_cast<size_t>(y) * c.width + x]; };
        // Open, the menu dims the whole frame: the grey 0xFF808080 reads 0xFF404040, half of each
        // channel.
        EXPECT_EQ(at(0, 0), 0xFF404040u);
        // The panel is 160 wide and 11 * 5 + 30 = 85 high for the main page's five rows, centred:
        // at 352 x 282 its corner is at (96, 98).
        const int left = (c.width - 160) / 2;
        const int top = (height - (11 * 5 + 30)) / 2;
        EXPECT_EQ(at(left, top), 0xFFFFD040u);
        EXPECT_EQ(at(left + 1, top + 1), 0xFF101830u);
        // The status box is centred and 26 lines up from the bottom. A 20-character line is 120
        // pixels wide, so its box starts at (352 - 120) / 2 - 6 = 110 and ends at width - 1 - 110.
        // With update_check off there is no box, and the bottom centre stays dimmed.
        if (c.box_left < 0) {
            EXPECT_EQ(at(c.width / 2, height - 26), 0xFF404040u);
        } else {
            EXPECT_EQ(at(c.box_left, height - 26), 0xFF35516Au);
            EXPECT_EQ(at(c.box_left - 1, height - 26), 0xFF404040u);
            EXPECT_EQ(at(c.width - 1 - c.box_left, height - 13), 0xFF35516Au);
        }
    }
}

}  // namespace

namespace {

using menu_test::expect_golden;

// The main page and the options page with the cursor on its second row, over a frame of
// stripes, with the default values of what the pages show (earlier tests in the same process
// change them).
TEST_F(PauseMenu, MainAndOptionsPagesMatchTheGoldenImages) {
    const std::pair<const char*, const char*> defaults[] = {
        {"game_speed", "\"normal\""}, {"pace_to_display", "\"free\""}, {"platformer_physics", "false"},
        {"freecam_pause", "false"},   {"update_check", "true"},
    };
    for (const auto& [key, value] : defaults) ASSERT_EQ(pc_cfg_persist(key, value), 0) << key;
    constexpr int kW = 352;
    constexpr int kH = 282;
    pc_overlay_set_dims(kW, kH);
    std::vector<uint32_t> backdrop(static_cast<size_t>(kW) * kH);
    // Vertical stripes 16 pixels wide in two colours, column x falling in stripe x / 16, so the
    // dimming shows over both colours.
    for (size_t i = 0; i < backdrop.size(); ++i) backdrop[i] = (i % kW) / 16 % 2 != 0 ? 0xFF6080A0u : 0xFFA08060u;

    open_page(0);
    std::vector<uint32_t> frame = backdrop;
    pc_pause_menu_overlay(frame.data());
    expect_golden("pause_main", frame, kW, kH);

    // open_page closes and reopens the menu; the one down press puts the cursor on row 1 of the
    // options page.
    open_page(1);
    pc_pause_input_down();
    frame = backdrop;
    pc_pause_menu_overlay(frame.data());
    expect_golden("pause_options", frame, kW, kH);
    // The overlay size is set back to zero, so later tests do not draw at this size.
    pc_overlay_set_dims(0, 0);
}

// The binding pages: the keys' chords and the sticks' directions read with their "+" and "-".
// Every binding at its default but the keyboard's up, a chord and a key.
TEST_F(PauseMenu, BindingPagesMatchTheGoldenImages) {
    // Each action's keyboard and pad setting is written as the empty string, and the two modern
    // schemes are turned off, so both pages show the default bindings and no INTERACT row.
    const char* const actions[] = {"left", "right", "up", "down", "hop", "fire", "interact", "drop", "ffwd", "freecam"};
    for (const char* action : actions) {
        for (const char* prefix : {"bind_", "pad_"}) {
            ASSERT_EQ(pc_cfg_persist((std::string(prefix) + action).c_str(), "\"\""), 0);
        }
    }
    // A chord and a plain key on one action, so the page shows both forms in a single value.
    ASSERT_EQ(pc_cfg_persist("bind_up", "\"LCtrl+Up, W\""), 0);
    ASSERT_EQ(pc_cfg_persist("modern_controls_keyboard", "false"), 0);
    ASSERT_EQ(pc_cfg_persist("modern_controls_controller", "false"), 0);
    pc_input_reload();
    constexpr int kW = 352;
    constexpr int kH = 282;
    pc_overlay_set_dims(kW, kH);
    for (const auto& [page, name] : {std::pair{5, "pause_key_bindings"}, std::pair{6, "pause_pad_bindings"}}) {
        open_page(page);
        std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH, 0xFF405060u);
        pc_pause_menu_overlay(frame.data());
        expect_golden(name, frame, kW, kH);
    }
    pc_overlay_set_dims(0, 0);
    // The keyboard's up is cleared again and the bindings reloaded, so later tests see the
    // defaults.
    ASSERT_EQ(pc_cfg_persist("bind_up", "\"\""), 0);
    pc_input_reload();
}

}  // namespace

namespace {

// The exit to the main menu over a real bring-up on the synthetic disks, without a window: the
// cold restart puts the title flow back at the poster, which it logs.
class PauseMenuOverAMachine : public ::testing::Test {
protected:
    // Each test rewrites the settings to an empty object, runs headless, and records the log at
    // info level before the bring-up, so the restart's log line is captured.
    void SetUp() override {
        test_support::write_text(config_path(), "{}\n");
        setenv("TOLVERCAST_CONFIG", config_path().c_str(), 1);
        pc_config_load();
        pc_cfg_set("headless", "true");
        hw_set_no_pace(1);
        log_.start(TOLVERCAST_LOG_INFO);
        // Disk 0 is checked before the c_str pointers of all four paths are taken; pc_fini and
        // pc_wait_idioms_forget_scans run before pc_common_bringup.
        ASSERT_FALSE(synthetic_disks_once()[0].empty());
        std::array<const char*, 4> paths{};
        for (size_t i = 0; i < paths.size(); ++i) paths[i] = synthetic_disks_once()[i].c_str();
        pc_fini();
        pc_wait_idioms_forget_scans();
        ASSERT_EQ(pc_common_bringup(paths.data(), 4), 0);
        close_menu();
    }
    void TearDown() override {
        close_menu();
        frame_test::tear_down_bringup();
        pc_cfg_set("headless", nullptr);
        frame_test::LogRecorder::stop();
    }

    // The log line is the test's only sign that the cold restart ran; this counts how many times
    // it appears.
    int cold_restarts() const {
        int n = 0;
        for (const std::string& line : log_.lines()) {
            n += line.find("[pc] exit-to-menu: flow restart at $003330 (poster)") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    frame_test::LogRecorder log_;
};

TEST_F(PauseMenuOverAMachine, ExitToTheMainMenuRequestsAColdRestartAtTheNextTick) {
    open_page(0);
    // Row 3 of the main page is the exit to the main menu; choosing it only queues the ask, so
    // nothing is logged yet.
    down(3);
    pc_flow_asks_forget();
    g_state.restart_gameplay = g_state.restart_poster = 0;
    g_pc_restart_reinit = 0;
    pc_pause_input_select();
    EXPECT_EQ(cold_restarts(), 0);
    // The tick closes the menu but leaves the ask queued; only pc_flow_asks_serve runs the restart
    // and logs it.
    pc_pause_tick();
    EXPECT_EQ(pc_pause_active(), 0);
    EXPECT_EQ(cold_restarts(), 0) << "served by the game's queue, not the menu";
    pc_flow_asks_serve();
    EXPECT_EQ(cold_restarts(), 1) << log_.all();
    EXPECT_EQ(g_state.gameplay_entry, 0x3330u) << "a fresh machine record";
    // A second tick and serve find no ask left, so the restart is logged only once.
    pc_pause_tick();
    pc_flow_asks_serve();
    EXPECT_EQ(cold_restarts(), 1);
}

}  // namespace
