// Microseconds per scene build (tiles, the frame's sprites, the object layer, the band drawn
// into the output and the screen quads) on the tests' synthetic level with a full object table,
// at the comparison width 352 and the wide widths 500 and 960. The decode is done once outside
// the timing: the present step runs it whatever the width.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "widescreen/tests/support/ws_fixture.h"

namespace {

using namespace ws_test;

constexpr int kColumns = 400;
constexpr int kStride = 2 * kColumns;

void level(void) {
    rt_fini();
    if (rt_init() != 0) std::abort();
    std::memset(&g_state, 0, sizeof g_state);
    clear_capture();
    write_tile_graphics();
    write_copper(200);
    write_level(kColumns, kStride);
    write_game_view(3000, 0, 16 * kColumns - 320, kStride);
    write_planar(0x300000, 96, 4, 5, 32, 24, [](int x, int y) { return (x + y) % 20; });
    for (int i = 0; i < kWsObjCap; ++i) g_wsobj[i] = {2600 + 5 * i, 20 + i % 150, 2, 24, 0x300000, 0, 0, 0, 0};
    g_wsobj_n = kWsObjCap;
    write_planar(0x310000, 10240, 40, 5, 16, 16, [](int x, int y) { return (x ^ y) & 31; });
    g_wsplayer_done = {3100, 140, 0x310000, 0x310000, 1, 0};
    for (int i = 0; i < 16; ++i) g_wschar[i] = {2800 + 40 * i, 100, 2, 24, 0x300000, 0x300000, 4};
    g_wschar_n = 16;
    native_render_frame(0);
}

void BM_SceneBuild(benchmark::State& state) {
    level();
    const int width = static_cast<int>(state.range(0));
    const int margin = (width - kDisplayWidth) / 2;
    std::vector<uint32_t> out(static_cast<size_t>(width) * kDisplayLines);
    for (auto _ : state) {
        native_render_scene_invalidate();
        native_render_wide_bg(out.data(), width, margin);
    }
    if (native_render_scene_ready() == 0) state.SkipWithError("no scene was built");
    state.counters["quads"] = native_render_scene()->count;
    benchmark::DoNotOptimize(out[100 * width + 10]);
}

}  // namespace

BENCHMARK(BM_SceneBuild)->Arg(352)->Arg(500)->Arg(960)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
