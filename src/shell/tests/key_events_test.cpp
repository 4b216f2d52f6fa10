// Keys as SDL delivers them to the running machine: the program's own start wiring, gameplay on
// the synthetic disks in a window on SDL's offscreen driver, and key events pushed into SDL's
// queue as a held key produces them (the press, the keyboard's auto-repeat, the release), read
// by the presentation host's event loop in each frame step.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "frame/tests/support/bringup_teardown.h"
#include "frame/tests/support/log_recorder.h"
#include "host/input_bindings.h"
#include "host/key_codes.h"
#include "host/presentation.h"
#include "host/tests/support/key_events.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/input_latches.h"
#include "menus/pause_menu.h"
#include "native/overlay_text.h"
#include "savestate/savestate.h"
#include "shell/startup.h"
#include "testing/child_process.h"

namespace {

constexpr const char* kQuickSave = "logs/savestate.bin";

// A held key at 50 frames a second: pressed, auto-repeating after half a second every other frame,
// released after a second. An odd number of repeats: a toggle that obeyed them would end where it
// began.
constexpr int kRepeatFrom = 25;
constexpr int kReleaseAt = 50;
constexpr int kRepeats = (kReleaseAt - kRepeatFrom + 1) / 2;
static_assert(kRepeats % 2 == 1);
constexpr int kProbeAt = 40;  // a frame while it repeats

void push(int32_t key, int down, int repeat) { ASSERT_TRUE(host_test::push_key_event(key, down, repeat)); }

// The latches the game reads, by name.
std::string latch_text() {
    std::string s;
    const std::pair<const char*, int> named[] = {{"up", hw_joy_up()},
                                                 {"down", hw_joy_down()},
                                                 {"left", hw_joy_left()},
                                                 {"right", hw_joy_right()},
                                                 {"fire", hw_get_fire()}};
    for (const auto& [name, value] : named) {
        if (value != 0) s += std::string(s.empty() ? "" : " ") + name;
    }
    return s;
}

std::string menu_text() {
    pause_view v{};
    if (pc_pause_view_build(&v) == 0) return "closed";
    return std::string(v.title) + " " + std::to_string(v.cursor);
}

class KeyEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        test_support::write_text("tolvercast.json", "{}\n");
        setenv("TOLVERCAST_CONFIG", dir_.file("tolvercast.json").c_str(), 1);
        pc_config_load();
        hw_set_no_pace(1);
        log_.start(TOLVERCAST_LOG_INFO);
        std::array<const char*, 4> paths{};
        for (size_t i = 0; i < paths.size(); ++i) paths[i] = synthetic_disks_once()[i].c_str();
        shell_start();
        ASSERT_EQ(pc_init_to_gameplay(paths.data(), 4, 1), 0) << log_.all();
        started_ = true;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(step());
    }
    void TearDown() override {
        if (started_) frame_test::tear_down_bringup();
        frame_test::LogRecorder::stop();
        if (!old_dir_.empty()) std::filesystem::current_path(old_dir_);
    }

    // One frame step; false once the run stopped (a load the synthetic gameplay cannot resume
    // from ends its flow).
    bool step() {
        stopped_ = stopped_ || pc_step() != 0;
        EXPECT_FALSE(stopped_) << "the run stopped";
        return !stopped_;
    }

    int lines_with(const std::string& text) const {
        int n = 0;
        for (const std::string& line : log_.lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Holds the key through the frame steps; the latches as the game saw them while it repeated.
    std::string hold(int32_t key) {
        std::string latches;
        for (int frame = 0; frame <= kReleaseAt + 2; ++frame) {
            if (frame == 0) push(key, 1, 0);
            if (frame >= kRepeatFrom && frame < kReleaseAt && (frame - kRepeatFrom) % 2 == 0) {
                push(key, 1, 1);
            }
            if (frame == kReleaseAt) push(key, 0, 0);
            if (!step()) break;
            if (frame == kProbeAt) latches = latch_text();
        }
        return latches;
    }

    // Presses and releases the key in one frame step.
    void tap(int32_t key) {
        push(key, 1, 0);
        push(key, 0, 0);
        step();
    }

    test_support::TempDir dir_;
    std::filesystem::path old_dir_;
    frame_test::LogRecorder log_;
    bool started_ = false;
    bool stopped_ = false;
};

// What the frame loop does after a press of S or D: nothing, one quick-save (refused in the
// synthetic gameplay, whose frame wait is not a resume point, or written where it is), or one
// quick-load (of no file here: it fails).
enum class Attempt { none, save, load };

// Holding a key for a second: each toggle and one-shot acts once, a key the player bound does its
// action only, and only moving through the menu repeats.
TEST_F(KeyEvents, HoldingAKeyForASecond) {
    using Settings = std::vector<std::pair<const char*, const char*>>;
    const Settings wasd = {{"bind_left", "A"}, {"bind_right", "D"}, {"bind_up", "W"}, {"bind_down", "S"}};
    struct Case {
        const char* what;
        Settings settings;
        bool open_menu;  // opened by a tap of Escape first
        bool planted;    // a savestate in the quick-save file, which must stay as it was
        int32_t key;
        std::string latches;  // while it repeats
        Attempt attempt;
        std::string after;  // the menu, fullscreen and the performance line, pause menu openings
    };
    const std::string scrolled = "PAUSED " + std::to_string((1 + kRepeats) % 5);
    const Case cases[] = {
        {"Escape opens the pause menu once", {}, false, false, kKeyEscape, "", Attempt::none, "PAUSED 0 opened 1"},
        {"S bound to down: down only", wasd, false, true, kKeyS, "down", Attempt::none, "closed opened 0"},
        {"D bound to right: right only", wasd, false, true, kKeyD, "right", Attempt::none, "closed opened 0"},
        {"S unbound: one quick-save", {}, false, false, kKeyS, "", Attempt::save, "closed opened 0"},
        {"D unbound: one quick-load", {}, false, true, kKeyD, "", Attempt::load, "closed opened 0"},
        {"F11: fullscreen once", {}, false, false, host_test::kKeyF11, "", Attempt::none, "closed fullscreen opened 0"},
        {"F3: the perf line once", {}, false, false, host_test::kKeyF3, "", Attempt::none, "closed perf opened 0"},
        {"Down in the pause menu scrolls", {}, true, false, kKeyDown, "", Attempt::none, scrolled + " opened 1"},
        {"Return on RESUME: no fire", {}, true, false, kKeyReturn, "", Attempt::none, "closed opened 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [key, value] : c.settings) pc_cfg_set(key, value);
        pc_input_reload();
        std::filesystem::remove(kQuickSave);
        std::string planted;
        if (c.planted) {
            ASSERT_EQ(pc_savestate(kQuickSave), 0);
            planted = test_support::read_text(kQuickSave);
            ASSERT_FALSE(planted.empty());
        }
        pc_toast_show("", 0);
        log_.clear();
        if (c.open_menu) tap(kKeyEscape);

        EXPECT_EQ(hold(c.key), c.latches);
        std::string after = menu_text();
        if (pc_cfg_bool("fullscreen", 0) != 0) after += " fullscreen";
        if (g_hw_perf_overlay != 0) after += " perf";
        after += " opened " + std::to_string(lines_with("escape opened the pause menu"));
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(lines_with("escape closed the menu"), 0);
        EXPECT_EQ(latch_text(), "") << "released";

        const PcToastView toast = pc_toast_view();
        const std::string shown = toast.text;
        const int saved = lines_with("[pc] savestate");
        if (c.attempt == Attempt::save) {
            EXPECT_TRUE(shown == "Can't save here (level transition)" || (shown == "STATE SAVED" && saved == 1))
                << shown << "\n"
                << log_.all();
        } else {
            EXPECT_EQ(saved, 0) << log_.all();
        }
        EXPECT_EQ(lines_with("[pc] loadstate"), c.attempt == Attempt::load ? 1 : 0) << log_.all();
        if (c.attempt == Attempt::load) {
            EXPECT_EQ(shown, "STATE LOADED") << log_.all();
        }
        if (c.attempt == Attempt::none) {
            EXPECT_EQ(shown, "");
        } else {
            // Shown at the press, not again by a repeat: it has counted down since.
            EXPECT_LT(toast.frames_left, kToastFrames - (kReleaseAt - kRepeatFrom));
        }
        if (c.planted) {
            EXPECT_EQ(test_support::read_text(kQuickSave), planted) << "the savestate was rewritten";
        }
        if (stopped_) return;

        // Back to gameplay with nothing held for the next case.
        while (pc_pause_active() != 0) {
            pc_pause_toggle();
            ASSERT_TRUE(step());
        }
        if (pc_cfg_bool("fullscreen", 0) != 0) {
            pc_cfg_persist("fullscreen", "false");
            hw_fullscreen_refresh();
        }
        g_hw_perf_overlay = 0;
        for (const auto& [key, value] : c.settings) pc_cfg_set(key, nullptr);
    }
    pc_input_reload();
}

}  // namespace
