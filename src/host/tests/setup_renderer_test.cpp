// The setup screen's SDL render and system interfaces, drawing with SDL's software renderer on a memory
// surface.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <vector>

#include "host/setup_dialog.h"
#include "host/setup_renderer.h"

using namespace setup_ui;

namespace {

// Each case gets an 8 by 8 ARGB8888 surface with a software renderer drawing straight into it,
// cleared to opaque black before the case runs.
class SoftwareTarget : public ::testing::Test {
protected:
    void SetUp() override {
        surface_ = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        clear();
    }
    void TearDown() override {
        // Both are checked because a failed ASSERT in SetUp returns early and leaves them null,
        // and TearDown still runs.
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (surface_ != nullptr) SDL_DestroySurface(surface_);
    }
    void clear() {
        // Any clip rectangle a case set is dropped before clearing, so one scissor step does not
        // carry over to the next.
        SDL_SetRenderClipRect(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    // Presenting flushes the renderer's queued commands onto the surface before it is read. Pitch
    // is in bytes and an ARGB8888 pixel is 4 bytes, hence pitch / 4. Values come back as
    // 0xAARRGGBB, so opaque red is 0xFFFF0000.
    std::uint32_t pixel(int x, int y) {
        SDL_RenderPresent(renderer_);
        return static_cast<const std::uint32_t*>(surface_->pixels)[y * surface_->pitch / 4 + x];
    }
    // Corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1) with texture coordinates 0 to 1, so a
    // texture spans the whole quad. All four vertices share one colour.
    static std::vector<Vertex> square(float x0, float y0, float x1, float y1, std::uint8_t r, std::uint8_t g,
                                      std::uint8_t b, std::uint8_t a) {
        std::vector<Vertex> v(4);
        const Vector2f corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        const Vector2f uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i].position = corners[i];
            v[i].tex_coord = uv[i];
            v[i].colour[0] = r;
            v[i].colour[1] = g;
            v[i].colour[2] = b;
            v[i].colour[3] = a;
        }
        return v;
    }
    // The triangles 0-1-2 and 0-2-3 together cover the quad from square().
    const std::vector<int> indices_{0, 1, 2, 0, 2, 3};
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

}  // namespace

// Compiled colours are each channel divided by alpha. For example (128, 64, 0, 128) becomes
// 128/128 = 1 and 64/128 = 0.5, with alpha 128/255. Alpha 0 gives all zeros, and 255/20 above 1 is
// held at 1.
TEST_F(SoftwareTarget, CompiledColoursAreUnpremultiplied) {
    SdlRmlRenderer render(renderer_);
    struct Case {
        std::uint8_t in[4];
        float out[4];
    };
    const Case cases[] = {
        {{128, 64, 0, 128}, {1.0f, 0.5f, 0.0f, 128 / 255.0f}},
        {{200, 10, 90, 0}, {0, 0, 0, 0}},
        {{255, 40, 20, 20}, {1.0f, 1.0f, 1.0f, 20 / 255.0f}},  // channels above alpha clamp to 1
        {{10, 20, 30, 255}, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        auto v = square(0, 0, 1, 1, c.in[0], c.in[1], c.in[2], c.in[3]);
        const CompiledGeometryHandle h = render.CompileGeometry(v, indices_);
        const SdlRmlRenderer::Geometry* g = render.geometry(h);
        ASSERT_NE(g, nullptr);
        // Only the first vertex is checked, since square() gives all four the same colour.
        const SDL_FColor col = g->vertices[0].color;
        const float got[4] = {col.r, col.g, col.b, col.a};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6f) << int(c.in[0]) << " channel " << i;
        EXPECT_EQ(g->indices, indices_);
    }
}

// Geometry handles start at 1 and keep rising. Releasing twice or releasing an unknown handle does
// nothing, and a released number is not handed out again (the next is 3). Textures count on their
// own, and 0 means failure: a zero width, LoadTexture (which also zeroes dims), or a null
// renderer.
TEST_F(SoftwareTarget, HandlesCountUpAndReleasedOnesAreIgnored) {
    SdlRmlRenderer render(renderer_);
    auto v = square(0, 0, 1, 1, 255, 255, 255, 255);
    EXPECT_EQ(render.CompileGeometry(v, indices_), 1u);
    EXPECT_EQ(render.CompileGeometry(v, indices_), 2u);
    render.ReleaseGeometry(1);
    render.ReleaseGeometry(1);
    render.ReleaseGeometry(77);
    EXPECT_EQ(render.geometry(1), nullptr);
    EXPECT_EQ(render.CompileGeometry(v, indices_), 3u);

    // This is 4 by 4 pixels of 4 bytes each, 64 bytes of 255, which is opaque white.
    const std::vector<std::uint8_t> rgba(4 * 4 * 4, 255);
    EXPECT_EQ(render.GenerateTexture(rgba, {4, 4}), 1u);
    render.ReleaseTexture(1);
    render.ReleaseTexture(1);
    render.ReleaseTexture(0);
    render.ReleaseTexture(9);
    EXPECT_EQ(render.GenerateTexture(rgba, {4, 4}), 2u);
    EXPECT_EQ(render.GenerateTexture(rgba, {0, 4}), 0u);
    Vector2i dims{5, 5};
    EXPECT_EQ(render.LoadTexture(dims, "image.png"), 0u);
    EXPECT_EQ(dims.x, 0);
    EXPECT_EQ(dims.y, 0);

    SdlRmlRenderer none(nullptr);
    EXPECT_EQ(none.GenerateTexture(rgba, {4, 4}), 0u);
}

TEST_F(SoftwareTarget, DrawsTranslatedTexturedOrPlainAndClipsToTheScissor) {
    SdlRmlRenderer render(renderer_);
    // A red texture; the vertex colour is white, so textured pixels are red and plain ones white.
    std::vector<std::uint8_t> red(2 * 2 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    const TextureHandle texture = render.GenerateTexture(red, {2, 2});
    auto v = square(0, 0, 2, 2, 255, 255, 255, 255);
    const CompiledGeometryHandle g = render.CompileGeometry(v, indices_);

    // Offset (3, 1) moves the 0 to 2 quad to x 3 to 5 and y 1 to 3, so (3, 1) is covered. Red
    // texture times white vertex colour gives opaque red.
    render.RenderGeometry(g, {3, 1}, texture);
    EXPECT_EQ(pixel(3, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel(0, 0), 0xFF000000u);  // the stored geometry did not move

    clear();
    // Texture handle 0 draws the vertex colour alone.
    render.RenderGeometry(g, {0, 0}, 0);
    EXPECT_EQ(pixel(1, 1), 0xFFFFFFFFu);
    render.ReleaseTexture(texture);
    clear();
    render.RenderGeometry(g, {0, 0}, texture);  // released: drawn plain
    EXPECT_EQ(pixel(1, 1), 0xFFFFFFFFu);

    // The rectangle set while disabled is only stored; enabling applies it.
    clear();
    auto big = square(0, 0, 8, 8, 0, 0, 255, 255);
    const CompiledGeometryHandle b = render.CompileGeometry(big, indices_);
    // The region is taken as left, top, right and bottom, so {2, 2, 4, 5} becomes a clip of x 2, y
    // 2, w 2, h 3. That fills x 2 to 3 and y 2 to 4, which the pixel checks below confirm.
    render.SetScissorRegion({2, 2, 4, 5});
    SDL_Rect clip{};
    EXPECT_FALSE(SDL_RenderClipEnabled(renderer_));
    render.EnableScissorRegion(true);
    ASSERT_TRUE(SDL_GetRenderClipRect(renderer_, &clip));
    EXPECT_EQ(clip.x, 2);
    EXPECT_EQ(clip.y, 2);
    EXPECT_EQ(clip.w, 2);
    EXPECT_EQ(clip.h, 3);
    render.RenderGeometry(b, {0, 0}, 0);
    EXPECT_EQ(pixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(pixel(3, 4), 0xFF0000FFu);
    EXPECT_EQ(pixel(4, 4), 0xFF000000u);
    EXPECT_EQ(pixel(1, 2), 0xFF000000u);
    render.EnableScissorRegion(false);
    EXPECT_FALSE(SDL_RenderClipEnabled(renderer_));
}

// Names without a mapping, such as "move" and the empty name, fall back to the default arrow. The
// elapsed time is only checked for not being negative.
TEST(SetupSystemInterface, CursorNamesMapToSystemCursorsAndTheRestToTheArrow) {
    SetupSystemInterface system;
    const std::pair<const char*, SDL_SystemCursor> cases[] = {
        {"pointer", SDL_SYSTEM_CURSOR_POINTER}, {"text", SDL_SYSTEM_CURSOR_TEXT},
        {"cross", SDL_SYSTEM_CURSOR_CROSSHAIR}, {"move", SDL_SYSTEM_CURSOR_DEFAULT},
        {"", SDL_SYSTEM_CURSOR_DEFAULT},
    };
    for (const auto& [name, cursor] : cases) {
        system.SetMouseCursor(name);
        EXPECT_EQ(system.current_cursor(), cursor) << name;
    }
    const double t = system.GetElapsedTime();
    EXPECT_GE(t, 0.0);
}

// SDL's file dialog hands over a null list when it failed, and a list holding one empty text when it was
// cancelled (SDL 3.4): neither names a file.
TEST(DialogPaths, SkipsEmptyEntriesAndAFailedDialog) {
    const char* const cancelled[] = {"", nullptr};
    // The empty entry in the middle is skipped while the paths after it are still taken.
    const char* const chosen[] = {"/a/Disk.1", "", "/b/Disk 2", nullptr};
    const char* const none[] = {nullptr};
    EXPECT_TRUE(tolvercast::host::dialog_paths(nullptr).empty());
    EXPECT_TRUE(tolvercast::host::dialog_paths(none).empty());
    EXPECT_TRUE(tolvercast::host::dialog_paths(cancelled).empty());
    const std::vector<std::filesystem::path> want{"/a/Disk.1", "/b/Disk 2"};
    EXPECT_EQ(tolvercast::host::dialog_paths(chosen), want);
}
