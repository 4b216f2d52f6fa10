// Nanoseconds per custom/CIA register access and per blit, from a 1x1 blit to a full-screen
// four-channel blit and a 1024-step line, on the real guest runtime's memory and clock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "machine/blitter.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "runtime/rt.h"

namespace {

// Base of the custom register block; each benchmark adds a register offset to it.
constexpr uint32_t kCustom = 0xDFF000;

// A fresh runtime: zeroed guest RAM, guest time at 0.
void fresh_machine(void) {
    // The previous benchmark's runtime is torn down before rt_init. A failed init aborts the
    // binary, and g_state is then zeroed so every benchmark starts from the same machine record.
    rt_fini();
    if (rt_init() != 0) std::abort();
    std::memset(&g_state, 0, sizeof g_state);
}

void BM_CustomReadVhposr(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) {
        // The guest clock moves 37 cycles before each read, so successive reads are taken at
        // different guest times.
        rt_add_guest_cycles(37);
        benchmark::DoNotOptimize(hw_read16(kCustom + 0x006));
    }
}
BENCHMARK(BM_CustomReadVhposr);

void BM_CustomReadShadow(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) benchmark::DoNotOptimize(hw_read16(kCustom + 0x180));
}
BENCHMARK(BM_CustomReadShadow);

void BM_CustomWriteColour(benchmark::State& state) {
    fresh_machine();
    uint16_t v = 0;
    // Masking with 0xFFF keeps the written value within 12 bits while it still changes on every
    // iteration.
    for (auto _ : state) hw_write16(kCustom + 0x184, v++ & 0xFFF);
}
BENCHMARK(BM_CustomWriteColour);

void BM_CustomWriteBlitterRegister(benchmark::State& state) {
    fresh_machine();
    uint16_t v = 0;
    for (auto _ : state) hw_write16(kCustom + 0x064, v++);
}
BENCHMARK(BM_CustomWriteBlitterRegister);

void BM_CustomLongWritePointer(benchmark::State& state) {
    fresh_machine();
    uint32_t v = 0;
    // Each 32-bit write goes to the register pair at offset 0x0E0, with the value stepping by
    // 0x100.
    for (auto _ : state) hw_write32(kCustom + 0x0E0, v += 0x100);
}
BENCHMARK(BM_CustomLongWritePointer);

void BM_CiaReadPort(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) benchmark::DoNotOptimize(hw_read8(0xBFE001));
}
BENCHMARK(BM_CiaReadPort);

// Writes a 32-bit address with a single hw_write32 at the given offset from kCustom.
void set_pointer(uint32_t reg, uint32_t address) { hw_write32(kCustom + reg, address); }

// Area blit of width x height words with the given channels and BLTCON1.
void area_blit(benchmark::State& state, uint16_t channels, uint16_t con1) {
    fresh_machine();
    const uint32_t width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
    // The size word packs height into bits 6 to 15 and width into bits 0 to 5. For example, 22 x
    // 256 gives (256 << 6) | 22 = 0x4016, while for 64 x 1024 both fields mask to 0.
    const uint16_t size = static_cast<uint16_t>(((height & 1023) << 6) | (width & 63));
    const bool desc = con1 & 2;
    // With bit 1 of con1 set, every pointer starts 2 * width * height - 2 bytes above its base, at
    // the area's last word. For 22 x 256 that offset is 11262.
    const uint32_t span = desc ? 2 * width * height - 2 : 0;
    for (auto _ : state) {
        hw_write16(kCustom + 0x040, static_cast<uint16_t>(0x4000 | channels | 0xCA));
        hw_write16(kCustom + 0x042, static_cast<uint16_t>(0x2000 | con1));
        hw_write16(kCustom + 0x044, 0xFFFF);
        hw_write16(kCustom + 0x046, 0xFFFF);
        set_pointer(0x050, 0x100000 + span);
        set_pointer(0x04C, 0x200000 + span);
        set_pointer(0x048, 0x300000 + span);
        // The pointers at 0x048 and 0x054 share one base, so the blit reads and writes the same
        // area.
        set_pointer(0x054, 0x300000 + span);
        // The size write comes last, after every other register of the blit has been set.
        hw_write16(kCustom + 0x058, size);
    }
    // kIsRate turns width * height words per iteration into words per second.
    state.counters["words"] =
        benchmark::Counter(static_cast<double>(width * height) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BlitClearDOnly(benchmark::State& state) { area_blit(state, 0x0100, 0); }
BENCHMARK(BM_BlitClearDOnly)->Args({1, 1})->Args({22, 256});

void BM_BlitFourChannels(benchmark::State& state) { area_blit(state, 0x0F00, 0); }
// 1x1, a 16x16 bob, a 352 x 256 screen plane, and the largest blit (64 x 1024).
BENCHMARK(BM_BlitFourChannels)->Args({1, 1})->Args({2, 16})->Args({22, 256})->Args({64, 1024});

void BM_BlitFourChannelsDescendingFill(benchmark::State& state) { area_blit(state, 0x0F00, 0x0002 | 0x0008); }
BENCHMARK(BM_BlitFourChannelsDescendingFill)->Args({22, 256});

void BM_BlitLine1024Steps(benchmark::State& state) {
    fresh_machine();
    for (auto _ : state) {
        hw_write16(kCustom + 0x040, 0x0BCA);
        hw_write16(kCustom + 0x042, 0x0011 | 0x0040);  // x-major, sign set
        set_pointer(0x048, 0x300000);
        set_pointer(0x054, 0x300000);
        hw_write16(kCustom + 0x052, static_cast<uint16_t>(-600));
        hw_write16(kCustom + 0x062, 1200);
        hw_write16(kCustom + 0x064, static_cast<uint16_t>(-2848));
        hw_write16(kCustom + 0x060, 40);
        hw_write16(kCustom + 0x074, 0x8000);
        hw_write16(kCustom + 0x072, 0xFFFF);
        hw_write16(kCustom + 0x044, 0xFFFF);
        hw_write16(kCustom + 0x058, 0x0002);  // 1024 steps
    }
}
BENCHMARK(BM_BlitLine1024Steps);

}  // namespace

BENCHMARK_MAIN();
