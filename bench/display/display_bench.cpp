// Microseconds per decoded frame (copper walk, 282 lines x 352 columns, snapshot) for the kinds
// of screen the game shows, and for the longest copper walk there is: zeroed chip RAM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "display/display_decoder.h"
#include "display/tests/support/display_readback.h"
#include "display/tests/support/guest_display.h"
#include "machine/machine_state.h"
#include "runtime/rt.h"

namespace {

using display_test::CopperList;

constexpr uint32_t kList = 0x8000;
constexpr uint32_t kPlanes = 0x20000;
constexpr uint32_t kPlaneBytes = 0x4000;

void fresh_machine(void) {
    rt_fini();
    if (rt_init() != 0) std::abort();
    std::memset(&g_state, 0, sizeof g_state);
    for (uint32_t i = 0; i < 6 * kPlaneBytes; ++i) g_mem[kPlanes + i] = static_cast<uint8_t>(i * 2654435761u >> 13);
}

// A screen of `bplcon0` from line 17, with a copper colour change every 8 lines.
void screen(uint16_t bplcon0, uint16_t bplcon1) {
    CopperList l(kList);
    l.move(0x102, bplcon1).move(0x092, 0x30);
    for (int p = 1; p <= 6; ++p) l.pointer(p, kPlanes + static_cast<uint32_t>(p - 1) * kPlaneBytes);
    for (int i = 0; i < 32; ++i) l.color(i, static_cast<uint16_t>(i * 0x73 & 0xFFF));
    l.wait(0x2C).move(0x100, bplcon0);
    for (int v = 0x34; v < 0x100; v += 8) l.wait(v).color(0, static_cast<uint16_t>(v));
    l.end();
    display_test::set_cop1lc(kList);
}

void decode_frames(benchmark::State& state, int delay) {
    g_native_render_delay = delay;
    for (auto _ : state) native_render_frame(0);
    benchmark::DoNotOptimize(hw_get_framebuffer()[kDisplayWidth * 100 + 100]);
}

void BM_BlankScreen(benchmark::State& state) {
    fresh_machine();
    CopperList(kList).end();
    display_test::set_cop1lc(kList);
    decode_frames(state, 0);
}
BENCHMARK(BM_BlankScreen)->Unit(benchmark::kMicrosecond);

void BM_FivePlanesScrolled(benchmark::State& state) {
    fresh_machine();
    screen(0x5200, 0x0055);
    decode_frames(state, 0);
}
BENCHMARK(BM_FivePlanesScrolled)->Unit(benchmark::kMicrosecond);

void BM_SixPlanesHalfBrite(benchmark::State& state) {
    fresh_machine();
    screen(0x6200, 0);
    decode_frames(state, 0);
}
BENCHMARK(BM_SixPlanesHalfBrite)->Unit(benchmark::kMicrosecond);

void BM_DualPlayfield(benchmark::State& state) {
    fresh_machine();
    screen(0x3600, 0);
    decode_frames(state, 0);
}
BENCHMARK(BM_DualPlayfield)->Unit(benchmark::kMicrosecond);

// The default render delay: one 512 KiB snapshot per frame on top of the decode.
void BM_FivePlanesWithRenderDelay1(benchmark::State& state) {
    fresh_machine();
    screen(0x5200, 0x0055);
    decode_frames(state, 1);
}
BENCHMARK(BM_FivePlanesWithRenderDelay1)->Unit(benchmark::kMicrosecond);

// No end marker anywhere: the walk reads all of chip RAM (130,048 ignored moves).
void BM_CopperWalkThroughZeroedChipRam(benchmark::State& state) {
    fresh_machine();
    std::memset(g_mem, 0, 0x80000);
    display_test::set_cop1lc(0x1000);
    decode_frames(state, 0);
}
BENCHMARK(BM_CopperWalkThroughZeroedChipRam)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
