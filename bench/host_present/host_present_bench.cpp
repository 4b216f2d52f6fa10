// Per-frame cost of the widescreen presentation at 352 and 960 pixels wide:
// the software composite of a gameplay-sized scene into the object layer and
// the screen-space quads into the frame, and the SDL backend's present of the
// plain frame and of the scene (atlas upload, bands, HUD rows, quads). Times
// are microseconds per frame.
#include "host/present_backend.h"
#include "host/scene.h"

#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Every frame is 282 lines tall. The scene composite covers only the playfield rows kTop to
// kBottom.
constexpr int kHeight = 282;
constexpr int kTop = 18;
constexpr int kBottom = 274;  // a 256-line playfield
// The object layer stays 2560 pixels wide whichever frame width is benchmarked.
constexpr int kLayerWidth = 2560;

// Allocates w×h palette indices from the scene. With holes, every fifth pixel (shifted by seed) is
// transparent; the rest take indices 0 to 31.
std::uint8_t* pattern(scene* s, int w, int h, int seed, bool holes) {
    std::uint8_t* px = scene_alloc_idx(s, static_cast<std::uint64_t>(w) * h);
    for (int i = 0; i < w * h; ++i) {
        px[i] = holes && (i + seed) % 5 == 0 ? kSceneTransparent : static_cast<std::uint8_t>((i / 3 + seed) & 31);
    }
    return px;
}

// Tiles across the view and one column either side, 40 objects, 12 characters, a banner.
std::unique_ptr<scene> gameplay_scene(int width) {
    auto s = std::make_unique<scene>();
    scene_reset(s.get());
    for (int line = 0; line < kScenePaletteRows; ++line) {
        for (int v = 0; v < kScenePaletteColours; ++v) s->pal[line][v] = 0xFF000000u | (line << 12) | (v * 0x070503);
    }
    s->view_left = 400;
    s->tile_span_left = 0;
    s->tile_span_right = 4096;
    // With view_left 400 and width 352, columns run from 24 up to 49, giving 25 columns. At width
    // 960 they run from 24 up to 87, giving 63 columns. With 16 rows, that is 400 or 1008 tile
    // quads.
    const int first = s->view_left / 16 - 1, end = (s->view_left + width) / 16 + 2;
    for (int row = 0; row < (kBottom - kTop + 15) / 16; ++row) {
        for (int col = first; col < end; ++col) {
            scene_add_quad(s.get(), 16 * col, kTop + 16 * row, 16, 16, pattern(s.get(), 16, 16, row + col, false), 16);
        }
    }
    // The 40 objects wrap across the view through the modulo on width, and their holes exercise
    // transparency.
    for (int i = 0; i < 40; ++i) {
        scene_add_quad(s.get(), s->view_left + (i * 37) % width, kTop + (i * 53) % 220, 32, 32,
                       pattern(s.get(), 32, 32, i, true), 32);
    }
    // The layer field is set to 1 after the 40 objects and before the 12 character quads are
    // added.
    s->layer = 1;
    for (int i = 0; i < 12; ++i) {
        scene_add_quad(s.get(), s->view_left + (i * 71) % width, kTop + 120 + (i * 29) % 90, 32, 40,
                       pattern(s.get(), 32, 40, i, true), 32);
    }
    // The banner is a screen-space quad centred horizontally: x is 56 at width 352 and 360 at
    // width 960.
    scene_add_quad_screen(s.get(), (width - 240) / 2, kTop + 60, 240, 43, pattern(s.get(), 240, 43, 1, true), 240);
    return s;
}

std::vector<std::uint32_t> frame_of(int width) {
    std::vector<std::uint32_t> f(static_cast<std::size_t>(width) * kHeight);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    return f;
}

void BM_Composite(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const auto s = gameplay_scene(width);
    std::vector<std::uint32_t> layer(static_cast<std::size_t>(kLayerWidth) * kHeight);
    std::vector<std::uint32_t> frame = frame_of(width);
    for (auto _ : state) {
        // Both composites run every iteration, and ClobberMemory keeps their writes from being
        // optimised away.
        scene_composite_argb(s.get(), layer.data(), kLayerWidth, kHeight, kTop, kBottom);
        scene_composite_screen_argb(s.get(), frame.data(), width, kHeight);
        benchmark::ClobberMemory();
    }
    state.counters["quads"] = s->count;
}
BENCHMARK(BM_Composite)->Arg(352)->Arg(960)->Unit(benchmark::kMicrosecond);

// The backend with a window for this width (twice its size, hidden), or an error.
const present_backend* backend_for(benchmark::State& state, int width) {
    // On a failed init the benchmark is marked skipped and nullptr is returned. Both present
    // benchmarks then return before timing anything.
    const present_backend* b = present_backend_sdl();
    if (b->init("host_present_bench", width, kHeight) != 0) {
        state.SkipWithError("no SDL window (without a display, run with SDL_VIDEO_DRIVER=offscreen)");
        return nullptr;
    }
    state.SetLabel(SDL_GetRendererName(SDL_GetRenderer(b->window())));
    return b;
}

void BM_PresentPlain(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const present_backend* b = backend_for(state, width);
    if (b == nullptr) return;
    const std::vector<std::uint32_t> frame = frame_of(width);
    for (auto _ : state) b->present(frame.data(), width, kHeight);
    b->shutdown();
}
BENCHMARK(BM_PresentPlain)->Arg(352)->Arg(960)->Unit(benchmark::kMicrosecond);

void BM_PresentScene(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const present_backend* b = backend_for(state, width);
    if (b == nullptr) return;
    const auto s = gameplay_scene(width);
    const std::vector<std::uint32_t> frame = frame_of(width);
    const overlay_rect toast{width / 2 - 80, 200, 160, 20};
    for (auto _ : state) b->present_scene(s.get(), kTop, kBottom, frame.data(), width, kHeight, &toast, 1);
    b->shutdown();
    state.counters["quads"] = s->count;
}
BENCHMARK(BM_PresentScene)->Arg(352)->Arg(960)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Hiding is set before any backend opens a window.
    present_backend_set_hidden(1);
    // A failed SDL_Init does not stop the run. The composite benchmarks do not use SDL, and the
    // present benchmarks skip themselves through backend_for.
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "SDL_Init: %s (the present figures will be skipped)\n", SDL_GetError());
    } else {
        std::printf("SDL video driver: %s\n", SDL_GetCurrentVideoDriver());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
