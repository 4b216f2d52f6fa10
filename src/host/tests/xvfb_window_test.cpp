// The presentation host in a real X window (run under xvfb-run): a presented frame reads back
// from the window, F11 toggles fullscreen and writes the setting, F3 toggles the performance
// overlay.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// F11 writes the opposite of the window's state. A bare Xvfb has no window manager to grant
// fullscreen, so the way back out is checked only where the window did go fullscreen.
TEST_F(XvfbWindow, F11TogglesFullscreenAndWritesTheSetting) {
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
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) == 0) {
        std::printf("no window manager granted fullscreen; the way back is not checked\n");
        return;
    }
    press_f11();
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(pc_cfg_bool("fullscreen", 1), 0);
    EXPECT_NE(file_text().find("\"fullscreen\": false"), std::string::npos) << file_text();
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

}  // namespace
