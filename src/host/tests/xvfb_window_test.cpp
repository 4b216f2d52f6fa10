// The presentation host in a real X window (run under scripts/with-xvfb): a presented frame reads back from the
// window, F11 flips the fullscreen setting, F3 toggles the performance overlay, and the window takes the largest
// whole scale that fits inside the screen, at start and after a change of mode.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

#include "app/pc_config.h"
#include "host/present_backend.h"
#include "host/presentation.h"
#include "host/tests/support/recording_frame_services.h"

namespace {

using host_test::services;

constexpr uint32_t kLeft = 0xFF20C040, kRight = 0xFFE01080;

uint32_t s_read_left = 0, s_read_right = 0;
int s_reads = 0;

// After the frame is drawn, logical presentation is off: the window's own pixels.
void read_back(SDL_Renderer* renderer, SDL_Window* window) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    SDL_Surface* s = SDL_RenderReadPixels(renderer, nullptr);
    if (s == nullptr) return;
    SDL_Surface* argb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(s);
    if (argb == nullptr) return;
    const auto pixel = [&](int x, int y) {
        return static_cast<const uint32_t*>(argb->pixels)[y * (argb->pitch / 4) + x];
    };
    s_read_left = pixel(w / 4, h / 2);
    s_read_right = pixel(3 * w / 4, h / 2);
    SDL_DestroySurface(argb);
    ++s_reads;
}

SDL_Event key(SDL_EventType type, SDL_Keycode code) {
    SDL_Event e{};
    e.type = type;
    e.key.key = code;
    e.key.down = type == SDL_EVENT_KEY_DOWN;
    e.common.timestamp = SDL_GetTicksNS();
    return e;
}

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("TOLVERCAST_CONFIG")) std::remove(path);
        for (const char* k : {"headless", "fullscreen", "widescreen", "widescreen_mode", "game_speed"}) {
            pc_cfg_set(k, nullptr);
        }
        host_test::reset_services();
        hw_running = 1;
        hw_set_no_pace(1);
        hw_set_frame_limit(0);
        pc_cfg_set("headless", "false");
        ASSERT_EQ(hw_init("xvfb window test", nullptr, 0), 0);
        started_ = true;
        window_ = present_backend_sdl()->window();
        ASSERT_NE(window_, nullptr);
        ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    }
    void TearDown() override {
        present_backend_set_frame_overlay(nullptr);
        if (started_) hw_fini();
    }
    bool started_ = false;
    SDL_Window* window_ = nullptr;
};

TEST_F(XvfbWindow, PresentedFrameReadsBack) {
    services().on_render = [] {
        uint32_t* fb = host_test::game_frame();
        for (int y = 0; y < kHwFrameHeight; ++y) {
            for (int x = 0; x < kHwFrameWidth; ++x) fb[y * kHwFrameWidth + x] = x < kHwFrameWidth / 2 ? kLeft : kRight;
        }
    };
    present_backend_set_frame_overlay(read_back);
    s_reads = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(hw_present_frame(), 0);
    ASSERT_EQ(s_reads, 3);
    EXPECT_EQ(s_read_left, kLeft);
    EXPECT_EQ(s_read_right, kRight);
}

// Each F11 press flips the setting, whatever the window shows. A bare Xvfb has no window manager to grant
// fullscreen: deciding from the window would ask for it again at every press, so the second press must write
// false all the same. Where a window manager did grant it, the second press also leaves it.
TEST_F(XvfbWindow, F11FlipsTheSettingWhateverTheDisplayGrants) {
    const char* path = std::getenv("TOLVERCAST_CONFIG");
    ASSERT_NE(path, nullptr);
    const auto press_f11 = [&] {
        SDL_Event e = key(SDL_EVENT_KEY_DOWN, SDLK_F11);
        ASSERT_TRUE(SDL_PushEvent(&e));
        ASSERT_EQ(hw_present_frame(), 0);
        SDL_SyncWindow(window_);
    };
    const auto file_text = [&] {
        std::ifstream in(path);
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    press_f11();
    EXPECT_EQ(pc_cfg_bool("fullscreen", 0), 1);
    EXPECT_NE(file_text().find("\"fullscreen\": true"), std::string::npos) << file_text();
    const bool granted = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    std::printf("the display %s fullscreen\n", granted ? "granted" : "refused");
    press_f11();
    EXPECT_EQ(pc_cfg_bool("fullscreen", 1), 0);
    EXPECT_NE(file_text().find("\"fullscreen\": false"), std::string::npos) << file_text();
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);
    press_f11();
    EXPECT_EQ(pc_cfg_bool("fullscreen", 0), 1);
    EXPECT_NE(file_text().find("\"fullscreen\": true"), std::string::npos) << file_text();
}

TEST_F(XvfbWindow, F3TogglesThePerformanceOverlay) {
    const int before = g_hw_perf_overlay;
    for (const int flips : {1, 2}) {
        SDL_Event down = key(SDL_EVENT_KEY_DOWN, SDLK_F3), up = key(SDL_EVENT_KEY_UP, SDLK_F3);
        ASSERT_TRUE(SDL_PushEvent(&down));
        ASSERT_TRUE(SDL_PushEvent(&up));
        ASSERT_EQ(hw_present_frame(), 0);
        EXPECT_EQ(g_hw_perf_overlay, (before + flips) % 2);
    }
}

// ---- The window on its display ----------------------------------------------------------------------------------

struct Placed {
    int x, y, w, h;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << p.w << "x" << p.h << " at " << p.x << "," << p.y;
}

// Where the display has the window, once it has taken every request.
Placed placed(SDL_Window* window) {
    SDL_SyncWindow(window);
    Placed p{};
    SDL_GetWindowPosition(window, &p.x, &p.y);
    SDL_GetWindowSize(window, &p.w, &p.h);
    return p;
}

// How each output width opens, and where a change of mode at run time takes the window, on the screen sizes the
// Xvfb runs give (scripts/with-xvfb, XVFB_SCREEN): the largest whole scale that fits, inside the screen. Started
// the way the settings start the program: 330 is the 4:3 output (widescreen_mode disabled), the rest `widescreen`.
class XvfbWindowFit : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("TOLVERCAST_CONFIG")) std::remove(path);
        for (const char* k : {"headless", "fullscreen", "widescreen", "widescreen_mode"}) pc_cfg_set(k, nullptr);
        host_test::reset_services();
        hw_running = 1;
        hw_set_no_pace(1);
        hw_set_frame_limit(0);
        pc_cfg_set("headless", "false");
    }
    void TearDown() override {
        if (started_) hw_fini();
        for (const char* k : {"headless", "widescreen", "widescreen_mode"}) pc_cfg_set(k, nullptr);
    }
    SDL_Window* start(int width) {
        pc_cfg_set("widescreen_mode", width == 330 ? "disabled" : nullptr);
        pc_cfg_set("widescreen", width == 330 ? nullptr : std::to_string(width).c_str());
        EXPECT_EQ(hw_init("window fit test", nullptr, 0), 0);
        started_ = true;
        EXPECT_EQ(hw_output_width(), width);
        return present_backend_sdl()->window();
    }
    void stop() {
        hw_fini();
        started_ = false;
    }
    // The screen's size, once SDL's video has started.
    static std::string screen() {
        SDL_Rect r{};
        if (!SDL_GetDisplayBounds(SDL_GetPrimaryDisplay(), &r)) return "none";
        return std::to_string(r.w) + "x" + std::to_string(r.h);
    }
    bool started_ = false;
};

TEST_F(XvfbWindowFit, EachOutputOpensAtTheLargestScaleThatFitsInsideTheScreen) {
    const std::map<std::string, std::map<int, Placed>> expected = {
        {"1280x800",
         {{330, {310, 118, 660, 564}},
          {500, {140, 118, 1000, 564}},
          {658, {311, 259, 658, 282}},
          {960, {160, 259, 960, 282}}}},
        {"1280x1024",
         {{330, {145, 89, 990, 846}},
          {500, {140, 230, 1000, 564}},
          {658, {311, 371, 658, 282}},
          {960, {160, 371, 960, 282}}}},
        {"1920x1080",
         {{330, {465, 117, 990, 846}},
          {500, {210, 117, 1500, 846}},
          {658, {302, 258, 1316, 564}},
          {960, {0, 258, 1920, 564}}}},
    };
    std::string on;
    for (const int width : {330, 500, 658, 960}) {
        SDL_Window* window = start(width);
        ASSERT_NE(window, nullptr);
        if (on.empty()) on = screen();
        const auto sizes = expected.find(on);
        if (sizes == expected.end()) GTEST_SKIP() << "no table for a " << on << " screen";
        const Placed p = placed(window);
        std::printf("%s screen: output %d opens %dx%d (%dx) at %d,%d\n", on.c_str(), width, p.w, p.h, p.w / width, p.x,
                    p.y);
        EXPECT_EQ(p, sizes->second.at(width)) << on << " output " << width;
        stop();
    }
}

// A change of mode resizes the window from where it is, moved only as far as it takes to stay on the screen.
TEST_F(XvfbWindowFit, AModeChangeKeepsTheWindowInsideTheScreen) {
    SDL_Window* window = start(960);
    ASSERT_NE(window, nullptr);
    SDL_Rect screen_area{};
    ASSERT_TRUE(SDL_GetDisplayBounds(SDL_GetPrimaryDisplay(), &screen_area));
    for (const char* mode : {"16:9", "ultrawide", "disabled", "16:9"}) {
        pc_cfg_set("widescreen_mode", mode);
        hw_widescreen_refresh();
        const Placed p = placed(window);
        const int width = hw_output_width();
        std::printf("%s: output %d, window %dx%d at %d,%d\n", mode, width, p.w, p.h, p.x, p.y);
        EXPECT_EQ(p.h % kHwFrameHeight, 0) << mode;
        EXPECT_EQ(p.w, width * (p.h / kHwFrameHeight)) << mode;
        EXPECT_GE(p.x, 0) << mode;
        EXPECT_GE(p.y, 0) << mode;
        EXPECT_LE(p.x + p.w, screen_area.w) << mode;
        EXPECT_LE(p.y + p.h, screen_area.h) << mode;
        // The next scale up would not fit.
        const int scale = p.h / kHwFrameHeight;
        EXPECT_TRUE(width * (scale + 1) > screen_area.w || kHwFrameHeight * (scale + 1) > screen_area.h) << mode;
    }
}

}  // namespace
