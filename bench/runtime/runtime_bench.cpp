// Guest loops run through rt_call: plain instructions, a replaced subroutine
// per iteration (the override trampoline and the runtime's RTS), and a
// custom-register read per iteration (the register window).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/game_log.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"

namespace {

constexpr std::uint32_t kHostExit = 0x1000;
constexpr std::uint32_t kCountdown = 0x1010;
constexpr std::uint32_t kCallLoop = 0x1020;
constexpr std::uint32_t kReplaced = 0x1040;
constexpr std::uint32_t kChipLoop = 0x1060;
constexpr std::uint32_t kStackTop = 0x8000;
constexpr std::uint32_t kIterations = 100'000;

std::uint16_t beam_position(std::uint32_t) { return 0x2C81; }

void exit_to_host(rt_context* ctx) { rt_exit_to_host(ctx); }
void replaced_routine(rt_context*) {}

class GuestBench {
public:
    GuestBench() {
        std::ifstream in(RUNTIME_BENCH_PROGRAMS, std::ios::binary);
        const std::vector<char> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (program.empty()) {
            throw std::runtime_error("cannot read the guest programs " RUNTIME_BENCH_PROGRAMS);
        }
        tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
        rt_host_hooks hooks{};
        hooks.read16 = beam_position;
        rt_set_host_hooks(&hooks);
        rt_init();
        std::copy(program.begin(), program.end(), g_mem + kHostExit);
        rt_register_native(0xF, kHostExit, exit_to_host);
        rt_register_replacement(kReplaced, replaced_routine);
        rt_context_bind(&ctx_);
    }
    ~GuestBench() {
        rt_fini();
        rt_set_host_hooks(nullptr);
    }

    // Runs `address` with d0 = iterations until it returns to the host exit.
    void run(std::uint32_t address) {
        ctx_.d[0] = kIterations;
        ctx_.a[7] = kStackTop - 4;
        rt_write32(&ctx_, kStackTop - 4, kHostExit);
        rt_call(&ctx_, {ctx_.image_kind, ctx_.image_generation}, address);
    }

private:
    rt_context ctx_{};
};

void run_loop(benchmark::State& state, std::uint32_t address) {
    GuestBench bench;
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        const std::uint64_t before = rt_get_executed_instructions();
        bench.run(address);
        instructions += rt_get_executed_instructions() - before;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kIterations);
    state.counters["guest instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_PlainInstructions(benchmark::State& state) { run_loop(state, kCountdown); }
BENCHMARK(BM_PlainInstructions)->Unit(benchmark::kMillisecond);

// Items are iterations: one BSR into a replaced routine each.
void BM_ReplacedSubroutineCalls(benchmark::State& state) { run_loop(state, kCallLoop); }
BENCHMARK(BM_ReplacedSubroutineCalls)->Unit(benchmark::kMillisecond);

// Items are iterations: one custom-register read each.
void BM_CustomRegisterReads(benchmark::State& state) { run_loop(state, kChipLoop); }
BENCHMARK(BM_CustomRegisterReads)->Unit(benchmark::kMillisecond);

}  // namespace
