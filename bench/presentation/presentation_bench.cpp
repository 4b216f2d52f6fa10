// Microseconds per present step at 352 and 960 pixels wide: events, compose with margins, the
// overlay and diagnostics hooks (the host tests' recording services) and the SDL backend's present, without pacing.
#include "app/pc_config.h"
#include "host/presentation.h"
#include "host/tests/support/recording_frame_services.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

void BM_PresentStep(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    char text[16];
    std::snprintf(text, sizeof text, "%d", width);
    pc_cfg_set("widescreen", text);
    hw_set_no_pace(1);
    host_test::reset_services();
    if (hw_init("presentation bench", nullptr, 0) != 0) {
        state.SkipWithError("hw_init failed");
        return;
    }
    for (int i = 0; i < kHwFrameWidth * kHwFrameHeight; ++i)
        host_test::game_frame()[i] = 0xFF000000u | (i * 2654435761u >> 8);
    for (auto _ : state) {
        if (hw_present_frame() != 0) break;
    }
    state.counters["width"] = hw_output_width();
    hw_fini();
}
BENCHMARK(BM_PresentStep)->Arg(352)->Arg(960)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
