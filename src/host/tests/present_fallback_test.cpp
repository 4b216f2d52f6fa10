// The SDL backend when SDL's default renderer cannot be made: the test's
// environment names a render driver that does not exist, so the backend must
// fall back to the "software" renderer by name, and still show frames and
// scenes exactly. It uses no GL driver, so it runs under the address sanitizer too.
#include "host/present_backend.h"

#include "host/scene_sdl.h"
#include "scene_sample.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using scene_sample::g_readback;
using scene_sample::kBottom;
using scene_sample::kHeight;
using scene_sample::kTop;
using scene_sample::kWidth;

TEST(PresentFallback, SoftwareRendererWhenTheDefaultFails) {
    ASSERT_STREQ(SDL_getenv("SDL_VIDEO_DRIVER"), "offscreen");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* probe = SDL_CreateWindow("probe", 8, 8, SDL_WINDOW_HIDDEN);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(SDL_CreateRenderer(probe, nullptr), nullptr) << "the environment should leave SDL no default renderer";
    SDL_DestroyWindow(probe);

    const present_backend* backend = present_backend_sdl();
    present_backend_set_frame_overlay(scene_sample::capture_window);
    ASSERT_EQ(backend->init("fallback", kWidth, kHeight), 0) << SDL_GetError();
    SDL_Renderer* renderer = SDL_GetRenderer(backend->window());
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(SDL_GetRendererName(renderer), "software");

    // Letterboxed at the window's first size and at two others: bars left and right at twice
    // the size, above and below at three times.
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    struct Case {
        int w, h, scale, left, top;
    };
    for (const Case c : {Case{704, 564, 2, 0, 0}, Case{1000, 564, 2, 148, 0}, Case{1056, 1000, 3, 0, 77}}) {
        ASSERT_TRUE(SDL_SetWindowSize(backend->window(), c.w, c.h));
        ASSERT_TRUE(SDL_SyncWindow(backend->window()));
        g_readback = {};
        backend->present(frame.data(), kWidth, kHeight);
        ASSERT_EQ(g_readback.calls, 1);
        ASSERT_EQ(g_readback.width, c.w);
        ASSERT_EQ(g_readback.height, c.h);
        EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, frame, kWidth, kHeight, c.scale, c.left, c.top), 0)
            << c.w << "x" << c.h;
    }
    ASSERT_TRUE(SDL_SetWindowSize(backend->window(), 2 * kWidth, 2 * kHeight));
    ASSERT_TRUE(SDL_SyncWindow(backend->window()));

    const auto s = scene_sample::make();
    int max_diff = -1;
    EXPECT_EQ(scene_sdl_window_selftest(renderer, s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, &max_diff), 0);
    EXPECT_EQ(max_diff, 0);
    g_readback = {};
    const std::vector<overlay_rect> rects = scene_sample::edge_rects();
    backend->present_scene(s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, rects.data(),
                           static_cast<int>(rects.size()));
    ASSERT_EQ(g_readback.calls, 1);
    const auto want = scene_sample::expected(s.get(), kTop, kBottom, frame, kWidth, kHeight, rects);
    EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, want, kWidth, kHeight, 2, 0, 0), 0);

    backend->shutdown();
    present_backend_set_frame_overlay(nullptr);
    SDL_Quit();
}

}  // namespace
