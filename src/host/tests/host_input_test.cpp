// Host input's gamepads on SDL's virtual joysticks: hot-plug of two pads, per-pad held codes and
// stick hysteresis, the events it consumes and passes on. A recording sink stands in for the
// program's input routing: it hands each code to the real action bindings, so the bound actions
// show what the pads hold.
#include "host/host_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "host/tests/support/virtual_gamepads.h"
#include "testing/child_process.h"

// The presentation host's widescreen mode and refresh (this room's own), stood in so that the test
// sees which resize asks for a refresh without opening a window.
namespace {
int s_widescreen_mode = 0;
int s_widescreen_refreshes = 0;
}  // namespace
int hw_widescreen_mode(void) { return s_widescreen_mode; }
void hw_widescreen_refresh(void) { ++s_widescreen_refreshes; }

namespace {

using Codes = std::vector<std::pair<int32_t, int>>;

class ConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>();
        ASSERT_FALSE(folder->path().empty());
        const std::string path = folder->file("tolvercast.json");
        test_support::write_text(path, "{\n  \"log_level\": \"info\"\n}\n");
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        pc_config_load();
    }
    void TearDown() override { folder.reset(); }
    static inline std::unique_ptr<test_support::TempDir> folder;
};
const auto* const g_config_folder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

// What the sink received, in order; codes go on into the bindings as the routing's would.
struct Recorded {
    Codes codes;
    int bound_changes = 0;
};
Recorded s_recorded;

void record_pad_code(int32_t code, int down) {
    s_recorded.codes.emplace_back(code, down);
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    pc_input_load();
    pc_input_pad_button(code, down);
}
void record_bound_change(void) { ++s_recorded.bound_changes; }
const HwInputSink kRecordingSink = {record_pad_code, record_bound_change};

// The bound actions held now, by name.
std::string held_actions() {
    std::string s;
    const std::pair<const char*, int> named[] = {{"up", INPUT_UP},       {"down", INPUT_DOWN}, {"left", INPUT_LEFT},
                                                 {"right", INPUT_RIGHT}, {"fire", INPUT_FIRE}, {"ffwd", INPUT_FFWD}};
    for (const auto& [name, action] : named) {
        if (pc_input_active(action) != 0) s += std::string(s.empty() ? "" : " ") + name;
    }
    return s;
}

class Gamepads : public ::testing::Test {
protected:
    void SetUp() override {
        pc_cfg_set("modern_controls_controller", nullptr);
        pc_input_reload();
        pc_input_release_all();
        s_recorded = Recorded{};
        s_widescreen_mode = 0;
        s_widescreen_refreshes = 0;
        hw_set_input_sink(&kRecordingSink);
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        pump();
    }
    void TearDown() override {
        hw_pads_close_all();
        for (SDL_Joystick* j : sticks_) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
        pump();
        SDL_Quit();
        hw_set_input_sink(nullptr);
    }
    // A virtual gamepad with every standard button and axis; the joystick handle drives it.
    SDL_Joystick* attach(const char* name) {
        const SDL_JoystickID id = host_test::attach_virtual_gamepad(name);
        EXPECT_NE(id, 0u) << SDL_GetError();
        attached_.push_back(id);
        SDL_Joystick* stick = SDL_OpenJoystick(id);
        EXPECT_NE(stick, nullptr) << SDL_GetError();
        sticks_.push_back(stick);
        return stick;
    }
    void detach(SDL_Joystick* stick) {
        const SDL_JoystickID id = SDL_GetJoystickID(stick);
        SDL_CloseJoystick(stick);
        std::erase(sticks_, stick);
        SDL_DetachVirtualJoystick(id);
        std::erase(attached_, id);
        pump();
    }
    // Hands every pending event to the host input; returns the events it did not consume.
    std::vector<uint32_t> pump() {
        std::vector<uint32_t> unconsumed;
        SDL_Event event;
        SDL_UpdateJoysticks();
        while (SDL_PollEvent(&event)) {
            if (hw_handle_sdl_event(&event) == 0) unconsumed.push_back(event.type);
        }
        return unconsumed;
    }
    void button(SDL_Joystick* stick, int b, bool down) {
        SDL_SetJoystickVirtualButton(stick, b, down);
        pump();
    }
    void axis(SDL_Joystick* stick, int a, int16_t value) {
        SDL_SetJoystickVirtualAxis(stick, a, value);
        pump();
    }
    std::vector<SDL_JoystickID> attached_;
    std::vector<SDL_Joystick*> sticks_;
};

TEST_F(Gamepads, HotPlugOfTwoPadsKeepsWhatEachHolds) {
    SDL_Joystick* one = attach("pad one");
    pump();
    ASSERT_EQ(hw_pad_count(), 1);
    SDL_Joystick* two = attach("pad two");
    pump();
    ASSERT_EQ(hw_pad_count(), 2);

    struct Step {
        const char* what;
        std::function<void()> act;
        int pads;
        std::string held;
    };
    const Step steps[] = {
        {"one holds A", [&] { button(one, SDL_GAMEPAD_BUTTON_SOUTH, true); }, 2, "fire"},
        {"two holds d-pad left", [&] { button(two, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true); }, 2, "left fire"},
        {"two holds A as well", [&] { button(two, SDL_GAMEPAD_BUTTON_SOUTH, true); }, 2, "left fire"},
        {"one lets A go: two still holds it", [&] { button(one, SDL_GAMEPAD_BUTTON_SOUTH, false); }, 2, "left fire"},
        {"one holds d-pad up", [&] { button(one, SDL_GAMEPAD_BUTTON_DPAD_UP, true); }, 2, "up left fire"},
        {"one unplugged: only its up goes", [&] { detach(one); }, 1, "left fire"},
        {"two unplugged: everything goes", [&] { detach(two); }, 0, ""},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(hw_pad_count(), s.pads) << s.what;
        EXPECT_EQ(held_actions(), s.held) << s.what;
    }
    // Every press reaches the sink; a release only once no pad holds the code (one letting A go
    // while two holds it sends nothing). An unplugged pad's held codes come back as releases, and
    // the sink hears that the bound input changed.
    EXPECT_EQ(s_recorded.codes, (Codes{{0, 1}, {13, 1}, {0, 1}, {11, 1}, {11, 0}, {0, 0}, {13, 0}}));
    EXPECT_EQ(s_recorded.bound_changes, 2);
}

TEST_F(Gamepads, TwoSticksKeepTheirOwnHysteresis) {
    SDL_Joystick* one = attach("pad one");
    SDL_Joystick* two = attach("pad two");
    pump();
    ASSERT_EQ(hw_pad_count(), 2);
    struct Step {
        int pad;  // 1 or 2
        int16_t value;
        int left, right;
    };
    const Step steps[] = {
        {1, -12000, 0, 0},  // from rest, -12000 does not press
        {1, -20000, 1, 0},  // pressed
        {2, -12000, 1, 0},  // the other stick at rest-ish: nothing of pad one's changes
        {2, 0, 1, 0},
        {1, -12000, 1, 0},  // held inside the band
        {2, -20000, 1, 0},  // pad two presses as well
        {1, -7000, 1, 0},   // pad one releases; pad two still holds
        {2, -9000, 1, 0},   // two inside its band
        {2, -7000, 0, 0},   // two releases: nothing holds left
        {1, 20000, 0, 1},   // right, not left
        // The release edges: -8001 and 8001 still hold, -8000 and 8000 let go.
        {1, 8001, 0, 1},
        {1, 8000, 0, 0},
        {2, -20000, 1, 0},
        {2, -8001, 1, 0},
        {2, -8000, 0, 0},
    };
    for (const Step& s : steps) {
        axis(s.pad == 1 ? one : two, SDL_GAMEPAD_AXIS_LEFTX, s.value);
        EXPECT_EQ(pc_input_active(INPUT_LEFT), s.left) << "pad " << s.pad << " at " << s.value;
        EXPECT_EQ(pc_input_active(INPUT_RIGHT), s.right) << "pad " << s.pad << " at " << s.value;
    }
}

TEST_F(Gamepads, EventsConsumedAndPassedOn) {
    SDL_Joystick* one = attach("pad one");
    EXPECT_EQ(pump(), std::vector<uint32_t>{SDL_EVENT_JOYSTICK_ADDED}) << "the gamepad's event is consumed";
    ASSERT_EQ(hw_pad_count(), 1);
    hw_pad_open();  // already open: still one
    EXPECT_EQ(hw_pad_count(), 1);

    SDL_Event removed{};
    removed.type = SDL_EVENT_GAMEPAD_REMOVED;
    removed.gdevice.which = 4242;
    EXPECT_EQ(hw_handle_sdl_event(&removed), 1) << "a pad that is not open";
    EXPECT_EQ(hw_pad_count(), 1);

    SDL_Event motion{};
    motion.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    motion.gaxis.which = SDL_GetJoystickID(one);
    motion.gaxis.axis = 6;
    motion.gaxis.value = -30000;
    EXPECT_EQ(hw_handle_sdl_event(&motion), 1) << "an axis above 5";
    EXPECT_EQ(held_actions(), "");
    EXPECT_EQ(s_recorded.codes, Codes{}) << "nothing reached the sink";

    SDL_Event resized{};
    resized.type = SDL_EVENT_WINDOW_RESIZED;
    s_widescreen_mode = 3;
    EXPECT_EQ(hw_handle_sdl_event(&resized), 0);
    s_widescreen_mode = 1;
    resized.type = SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED;
    EXPECT_EQ(hw_handle_sdl_event(&resized), 0);
    EXPECT_EQ(s_widescreen_refreshes, 1) << "auto mode only";

    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    EXPECT_EQ(hw_handle_sdl_event(&key), 0);
}

TEST_F(Gamepads, AtMostEightPads) {
    for (int i = 0; i < 9; ++i) attach("pad");
    pump();
    EXPECT_EQ(hw_pad_count(), kHwMaxPads);
}

}  // namespace
