// Per-frame calls of the pacer (on a virtual clock) and of the action test.
#include "host/frame_pacer.h"
#include "host/input_bindings.h"
#include "testing/counting_new.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// This clock only moves when told to: sleep_for adds to t instead of sleeping, so pacing costs no
// wall time.
class VirtualClock final : public tolvercast::engine::PacerHost {
public:
    std::uint64_t now() const override { return t; }
    void sleep_for(std::uint64_t ns) override { t += ns; }
    std::uint64_t t = 0;
};

void report_allocations(benchmark::State& state, std::size_t before) {
    // kAvgIterations divides the allocations made since before by the iteration count, which gives
    // allocations per call.
    state.counters["allocs/call"] = benchmark::Counter(
        static_cast<double>(tolvercast::testing::allocation_count() - before), benchmark::Counter::kAvgIterations);
}

void BM_FramePacerWait(benchmark::State& state) {
    VirtualClock clock;
    tolvercast::engine::FramePacer pacer(clock);
    pacer.set_display_refresh(20'000'000);
    // One wait() is made before the allocation count is taken, so the first call is left out of
    // both the timing and the count.
    pacer.wait();
    const std::size_t before = tolvercast::testing::allocation_count();
    for (auto _ : state) {
        // Each frame advances the virtual clock by 3,000,000 before waiting.
        clock.t += 3'000'000;
        benchmark::DoNotOptimize(pacer.wait());
    }
    report_allocations(state, before);
}
BENCHMARK(BM_FramePacerWait);

void BM_InputActiveAllActions(benchmark::State& state) {
    pc_input_load();
    // The keys are pressed once before measuring, so the loop only tests actions and never changes
    // key state.
    for (std::int32_t key : {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'z'}) pc_input_key(key, 1);
    const std::size_t before = tolvercast::testing::allocation_count();
    for (auto _ : state) {
        int active = 0;
        for (int action = 0; action < INPUT_ACTION_COUNT; ++action) active += pc_input_active(action);
        benchmark::DoNotOptimize(active);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_InputActiveAllActions);

}  // namespace
