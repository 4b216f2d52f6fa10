// Decrunch throughput (bytes/s of unpacked data) on a 190 KB code-like image, plus all-zero and
// incompressible images for contrast. Run: build/bench/images/images_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "images/atn_decrunch.h"
#include "images/tests/support/atn_cruncher.h"
#include "runtime/rt.h"

namespace {

// One size for all three benchmarks (190 × 1024 = 194,560 bytes), so their bytes-per-second
// figures compare directly.
constexpr size_t kImageBytes = 190 * 1024;
// Guest address in g_mem where the packed image is copied before each run; atn_decrunch is handed
// the same address.
constexpr uint32_t kAt = 0x3330;

// Code-like data: instructions drawn from a small vocabulary, the common ones far more often,
// with a table of random longs every few KB.
std::vector<uint8_t> code_like(size_t n) {
    // Fixed seed, so every run benchmarks the same bytes.
    std::mt19937 rng(1234);
    std::vector<std::vector<uint8_t>> vocabulary(400);
    for (auto& insn : vocabulary) {
        // Instruction lengths are 2, 4 or 6 bytes.
        insn.resize(2 + 2 * (rng() % 3));
        for (auto& b : insn) b = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> out;
    while (out.size() < n) {
        // About one step in 200 emits 64 random bytes (16 longs) instead of an instruction, and
        // this bypasses the vocabulary.
        if (rng() % 200 == 0) {
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        // Cubing a uniform u skews the index toward the front: u < 0.5 gives u³ < 0.125, so half
        // of all picks land in the first 50 of the 400 entries.
        const auto& insn = vocabulary[static_cast<size_t>(u * u * u * vocabulary.size())];
        out.insert(out.end(), insn.begin(), insn.end());
    }
    // The last instruction or table can run past n by up to 63 bytes; this trims to exactly n.
    out.resize(n);
    return out;
}

void decrunch(benchmark::State& state, const std::vector<uint8_t>& data) {
    // Restarts the guest runtime, so each benchmark starts from fresh guest state; a failed init
    // skips the benchmark.
    rt_fini();
    if (rt_init() != 0) {
        state.SkipWithError("no guest runtime");
        return;
    }
    // Crunching happens once, outside the timed loop.
    const std::vector<uint8_t> image = atn_crunch(data);
    for (auto _ : state) {
        // Each timed decrunch starts from a freshly copied packed image, and the copy's cost stays
        // out of the timing.
        state.PauseTiming();
        std::memcpy(g_mem + kAt, image.data(), image.size());
        state.ResumeTiming();
        // The returned length must equal the unpacked size; anything else marks the benchmark as
        // failed.
        if (atn_decrunch(kAt) != data.size()) state.SkipWithError("decrunch failed");
    }
    // Counting unpacked bytes per iteration makes the reported rate one of unpacked data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["packed_bytes"] = static_cast<double>(image.size());
    state.counters["unpacked_bytes"] = static_cast<double>(data.size());
}

void BM_DecrunchCodeLike190K(benchmark::State& state) { decrunch(state, code_like(kImageBytes)); }
void BM_DecrunchZeros190K(benchmark::State& state) { decrunch(state, std::vector<uint8_t>(kImageBytes, 0)); }
void BM_DecrunchRandom190K(benchmark::State& state) {
    std::mt19937 rng(99);
    std::vector<uint8_t> data(kImageBytes);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    decrunch(state, data);
}

BENCHMARK(BM_DecrunchCodeLike190K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecrunchZeros190K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecrunchRandom190K)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
