// The SDL present backend on SDL's offscreen video driver (set by the test's
// environment): the window it makes, letterboxed frames read back at several
// window sizes, the scene drawn through the atlas against the software
// compositor, the plain-frame fallback, overlay rectangles at and past the
// frame's edges, and refusal off the main thread.
#include "host/present_backend.h"

#include "app/game_log.h"
#include "host/scene_sdl.h"
#include "scene_sample.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using scene_sample::g_readback;
using scene_sample::kBottom;
using scene_sample::kHeight;
using scene_sample::kTop;
using scene_sample::kWidth;

std::string captured_log(const auto& body) {
    char buffer[2048] = {};
    EXPECT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
    body();
    tolvercast_log_capture_end();
    return buffer;
}

TEST(PresentBackendSelect, AlwaysSdlAndOnlyVulkanIsToldSo) {
    struct Case {
        const char* name;
        const char* log;
    };
    const Case cases[] = {
        {"vulkan", "built without Vulkan support; using SDL\n"}, {"sdl", ""}, {"Vulkan", ""}, {"", ""}, {nullptr, ""},
    };
    for (const Case& c : cases) {
        const present_backend* b = nullptr;
        EXPECT_EQ(captured_log([&] { b = present_backend_select(c.name); }), c.log) << (c.name ? c.name : "(null)");
        EXPECT_EQ(b, present_backend_sdl());
    }
    const present_backend* sdl = present_backend_sdl();
    EXPECT_STREQ(sdl->name, "sdl");
    EXPECT_EQ(sdl->effects, nullptr);
    EXPECT_NE(sdl->init, nullptr);
    EXPECT_NE(sdl->present, nullptr);
    EXPECT_NE(sdl->present_scene, nullptr);
    EXPECT_NE(sdl->window, nullptr);
    EXPECT_NE(sdl->shutdown, nullptr);
}

TEST(PresentBackendSelect, WindowFlagsFollowTheHiddenFlag) {
    present_backend_set_hidden(1);
    EXPECT_EQ(present_window_flags(), SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    present_backend_set_hidden(0);
    EXPECT_EQ(present_window_flags(), SDL_WINDOW_RESIZABLE);
}

class PresentBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(SDL_getenv("SDL_VIDEO_DRIVER"), "offscreen") << "the test's environment names the driver";
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        g_readback = {};
        present_backend_set_frame_overlay(scene_sample::capture_window);
    }
    void TearDown() override {
        backend->shutdown();
        present_backend_set_frame_overlay(nullptr);
        present_backend_set_hidden(0);
        SDL_Quit();
    }
    void init(int width = kWidth) { ASSERT_EQ(backend->init("present test", width, kHeight), 0) << SDL_GetError(); }
    SDL_Renderer* renderer() const { return SDL_GetRenderer(backend->window()); }
    const present_backend* backend = present_backend_sdl();
};

TEST_F(PresentBackend, InitMakesAWindowTwiceTheFrameHiddenWhenAsked) {
    for (int hidden : {0, 1}) {
        present_backend_set_hidden(hidden);
        EXPECT_EQ(backend->window(), nullptr);
        init();
        SDL_Window* window = backend->window();
        ASSERT_NE(window, nullptr);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        EXPECT_EQ(w, 2 * kWidth);
        EXPECT_EQ(h, 2 * kHeight);
        const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
        EXPECT_EQ((flags & SDL_WINDOW_HIDDEN) != 0, hidden != 0);
        EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
        SDL_ScaleMode scale = SDL_SCALEMODE_LINEAR;
        ASSERT_TRUE(SDL_GetDefaultTextureScaleMode(renderer(), &scale));
        EXPECT_EQ(scale, SDL_SCALEMODE_NEAREST);
        int lw = 0, lh = 0;
        SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
        ASSERT_TRUE(SDL_GetRenderLogicalPresentation(renderer(), &lw, &lh, &mode));
        EXPECT_EQ(lw, kWidth);
        EXPECT_EQ(lh, kHeight);
        EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        backend->shutdown();
        EXPECT_EQ(backend->window(), nullptr);
    }
}

// Scale and bars for frames that fill the 704 x 564 window, leave bars left and right,
// and leave bars above and below; each new size remakes the texture and the logical
// presentation. The frame-overlay callback reads the window in its own pixels. (Window
// sizes are the fallback test's: the offscreen driver's GL surface keeps its first size.)
TEST_F(PresentBackend, PresentLetterboxesEachFrameSizeWithNearestScaling) {
    init();
    struct Case {
        int w, h, left, top;
    };
    for (const Case c : {Case{352, 282, 0, 0}, Case{176, 282, 176, 0}, Case{352, 141, 0, 141}, Case{352, 282, 0, 0}}) {
        const std::vector<std::uint32_t> frame = scene_sample::frame(c.w, c.h);
        g_readback = {};
        backend->present(frame.data(), c.w, c.h);
        ASSERT_EQ(g_readback.calls, 1);
        EXPECT_EQ(g_readback.mode_during, SDL_LOGICAL_PRESENTATION_DISABLED);
        ASSERT_EQ(g_readback.width, 704);
        ASSERT_EQ(g_readback.height, 564);
        EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, frame, c.w, c.h, 2, c.left, c.top), 0)
            << c.w << "x" << c.h;
        int lw = 0, lh = 0;
        SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
        ASSERT_TRUE(SDL_GetRenderLogicalPresentation(renderer(), &lw, &lh, &mode));
        EXPECT_EQ(lw, c.w);
        EXPECT_EQ(lh, c.h);
        EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
}

// The scene self-tests on the window's own renderer and on a software surface.
TEST_F(PresentBackend, SceneSelftestsFindNoDifferingPixels) {
    init();
    const auto s = scene_sample::make();
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    for (SDL_Renderer* r : {renderer(), static_cast<SDL_Renderer*>(nullptr)}) {
        const std::string where = r ? SDL_GetRendererName(r) : "software surface";
        int max_diff = -1;
        EXPECT_EQ(scene_sdl_window_selftest(r, s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, &max_diff), 0)
            << where;
        EXPECT_EQ(max_diff, 0) << where;
        max_diff = -1;
        EXPECT_EQ(scene_sdl_selftest(r, s.get(), kWidth, kHeight, kTop, kBottom, &max_diff), 0) << where;
        EXPECT_EQ(max_diff, 0) << where;
    }
    // Lines past 511 take palette row 0 on both paths.
    auto tall = scene_sample::make();
    for (scene_quad& q : tall->quads) q.y += 420;
    const std::vector<std::uint32_t> tall_frame = scene_sample::frame(kWidth, 600);
    EXPECT_EQ(scene_sdl_window_selftest(nullptr, tall.get(), 480, 560, tall_frame.data(), kWidth, 600, nullptr), 0);
    EXPECT_EQ(scene_sdl_selftest(nullptr, tall.get(), kWidth, 600, 0, 600, nullptr), 0);
    // The window's output is 704 x 564: a larger self-test area is refused.
    EXPECT_EQ(scene_sdl_selftest(renderer(), s.get(), 800, kHeight, 0, kHeight, nullptr), -1);
}

// The scene present through the backend, overlay rectangles inside, across and outside
// the frame's edges, read back at twice the size.
TEST_F(PresentBackend, PresentSceneShowsTheSceneAndTheOverlayRectangles) {
    init();
    const auto s = scene_sample::make();
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    const std::vector<overlay_rect> rects = scene_sample::edge_rects();
    backend->present_scene(s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, rects.data(),
                           static_cast<int>(rects.size()));
    ASSERT_EQ(g_readback.calls, 1);
    const auto want = scene_sample::expected(s.get(), kTop, kBottom, frame, kWidth, kHeight, rects);
    EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, want, kWidth, kHeight, 2, 0, 0), 0);
    // The background band shows (line 170's colour 0), and the rectangle past the corner
    // brought the frame back there.
    EXPECT_NE(want[170 * kWidth + 5], frame[170 * kWidth + 5]);
    EXPECT_EQ(want[240 * kWidth + 340], frame[240 * kWidth + 340]);
}

TEST_F(PresentBackend, SceneWithoutQuadsShowsBandsAndFrameRows) {
    init();
    auto s = scene_sample::make();
    scene_reset(s.get());
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    backend->present_scene(s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, nullptr, 0);
    ASSERT_EQ(g_readback.calls, 1);
    const auto want = scene_sample::expected(s.get(), kTop, kBottom, frame, kWidth, kHeight);
    EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, want, kWidth, kHeight, 2, 0, 0), 0);
    EXPECT_EQ(want[70 * kWidth], 0xFF000000u);  // the black run stays the clear colour
}

// Scenes the atlas cannot hold are shown as the plain frame.
TEST_F(PresentBackend, SceneOutsideTheAtlasShowsThePlainFrame) {
    init();
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    struct Case {
        const char* what;
        int w, h, copies;
    };
    for (const Case c : {Case{"a quad 1025 wide", 1025, 1, 1}, Case{"shelves past 2048", 1024, 1000, 3}}) {
        auto s = scene_sample::make();
        for (int i = 0; i < c.copies; ++i) {
            scene_add_quad(s.get(), 0, kTop, c.w, c.h, scene_sample::quad_pixels(s.get(), c.w, c.h, i), c.w);
        }
        g_readback = {};
        backend->present_scene(s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, nullptr, 0);
        ASSERT_EQ(g_readback.calls, 1) << c.what;
        EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, frame, kWidth, kHeight, 2, 0, 0), 0) << c.what;
    }
    g_readback = {};
    backend->present_scene(nullptr, kTop, kBottom, frame.data(), kWidth, kHeight, nullptr, 0);
    ASSERT_EQ(g_readback.calls, 1);
    EXPECT_EQ(scene_sample::letterbox_mismatches(g_readback, frame, kWidth, kHeight, 2, 0, 0), 0);
}

TEST_F(PresentBackend, RefusedOffTheMainThread) {
    const std::vector<std::uint32_t> frame = scene_sample::frame();
    auto s = scene_sample::make();
    auto on_worker = [](const auto& body) {
        std::string log;
        std::thread t([&] { log = captured_log(body); });
        t.join();
        return log;
    };
    int result = 0;
    EXPECT_NE(on_worker([&] { result = backend->init("worker", kWidth, kHeight); }).find("refused"), std::string::npos);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(backend->window(), nullptr);

    init();
    SDL_Window* window = backend->window();
    SDL_Window* seen = window;
    on_worker([&] { seen = backend->window(); });
    EXPECT_EQ(seen, nullptr);
    on_worker([&] { backend->present(frame.data(), kWidth, kHeight); });
    on_worker([&] { backend->present_scene(s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, nullptr, 0); });
    on_worker([&] {
        result = scene_sdl_window_selftest(nullptr, s.get(), kTop, kBottom, frame.data(), kWidth, kHeight, nullptr);
    });
    EXPECT_EQ(result, -1);
    on_worker([&] { backend->shutdown(); });
    EXPECT_EQ(g_readback.calls, 0);
    EXPECT_EQ(backend->window(), window);
    backend->present(frame.data(), kWidth, kHeight);
    EXPECT_EQ(g_readback.calls, 1);
}

}  // namespace
