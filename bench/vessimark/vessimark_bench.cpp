// vessimark_bench: the core benchmark's guest workload (CRC-32, sort, sieve)
// run to completion through each layer of guest execution, with the guest's
// results checked against the host's. Prints instructions per second per
// layer and its share of the bare core's speed.
//
//   vessimark_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "m68k/core.h"
#include "vessimark/detail/puae_core.hpp"
#include "vessimark/executor.hpp"
#include "vessimark/uae_m68k.h"

extern "C" {
#include "workload.h"
}

namespace {

// One MiB of guest RAM. main refuses images larger than half of it, and the executor layers place
// their overrides and breakpoints at or above this bound.
constexpr std::uint32_t kMemorySize = 1u << 20;
constexpr std::uint32_t kLoadAddress = 0x1000;

// The guest's RAM, with the same bounds check in every flavour of access.
struct Ram {
    // Zero-filled at construction; main builds a new Ram for every run of every layer.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kMemorySize, 0);

    // Written as address <= kMemorySize - size so no sum can wrap. For a longword the last allowed
    // address is 0xFFFFC, and 0xFFFFFFFF fails rather than wrapping to a small value.
    bool fits(std::uint32_t address, std::uint32_t size) const { return address <= kMemorySize - size; }
    std::uint32_t get(std::uint32_t a, std::uint32_t size) const {
        std::uint32_t v = 0;
        // Big-endian: bytes 12 34 at a give 0x1234 for size 2.
        for (std::uint32_t i = 0; i < size; ++i) v = v << 8 | bytes[a + i];
        return v;
    }
    void put(std::uint32_t a, std::uint32_t size, std::uint32_t v) {
        // Stores the lowest byte at the highest address and shifts v right by 8 each step, which
        // is the inverse of get.
        for (std::uint32_t i = size; i-- > 0; v >>= 8) bytes[a + i] = static_cast<std::uint8_t>(v);
    }
};

// Bare core callbacks.
std::uint32_t core_read(void* user, std::uint32_t a, std::uint32_t size, bool, std::uint32_t* value) {
    const Ram& ram = *static_cast<Ram*>(user);
    // Out-of-range accesses become bus errors, and the instruction-fetch flag is ignored.
    if (!ram.fits(a, size)) return m68k::kFaultBusError;
    *value = ram.get(a, size);
    return 0;
}
std::uint32_t core_write(void* user, std::uint32_t a, std::uint32_t size, std::uint32_t value) {
    Ram& ram = *static_cast<Ram*>(user);
    if (!ram.fits(a, size)) return m68k::kFaultBusError;
    ram.put(a, size, value);
    return 0;
}

// Adapter callbacks.
std::uint32_t adapter_read(void* user, const uae_m68k_read_request* r, std::uint32_t* value) {
    // The request's instruction flag becomes the bool the bare callback takes, so both paths share
    // one bounds check.
    return core_read(user, r->address, r->size, r->flags & UAE_M68K_READ_INSTRUCTION, value);
}
std::uint32_t adapter_write(void* user, const uae_m68k_write_request* w) {
    return core_write(user, w->address, w->size, w->value);
}

// The library's Memory.
class RamMemory final : public vessimark::Memory {
public:
    // Holds a reference, so the Ram must outlive this RamMemory.
    explicit RamMemory(Ram& ram) : ram_(ram) {}
    template <typename T>
    vessimark::MemoryRead<T> read(std::uint32_t a) {
        // Reads out of range report unmapped with a value of 0.
        if (!ram_.fits(a, sizeof(T))) return {0, vessimark::MemoryStatus::unmapped};
        return {static_cast<T>(ram_.get(a, sizeof(T))), vessimark::MemoryStatus::ok};
    }
    template <typename T>
    vessimark::MemoryStatus write(const vessimark::MemoryWrite<T>& w) {
        if (!ram_.fits(w.address, sizeof(T))) return vessimark::MemoryStatus::unmapped;
        ram_.put(w.address, sizeof(T), w.value);
        return vessimark::MemoryStatus::ok;
    }
    vessimark::MemoryRead<std::uint8_t> read8(std::uint32_t a) override { return read<std::uint8_t>(a); }
    vessimark::MemoryRead<std::uint16_t> read16(std::uint32_t a) override { return read<std::uint16_t>(a); }
    vessimark::MemoryRead<std::uint32_t> read32(std::uint32_t a) override { return read<std::uint32_t>(a); }
    vessimark::MemoryStatus write8(const vessimark::MemoryWrite<std::uint8_t>& w) override { return write(w); }
    vessimark::MemoryStatus write16(const vessimark::MemoryWrite<std::uint16_t>& w) override { return write(w); }
    vessimark::MemoryStatus write32(const vessimark::MemoryWrite<std::uint32_t>& w) override { return write(w); }
    // Gives the library the whole 1 MiB buffer as direct RAM, alongside the checked read and write
    // calls.
    DirectRam direct_ram() override { return {ram_.bytes.data(), kMemorySize}; }

private:
    Ram& ram_;
};

class QuietLogger final : public vessimark::Logger {
public:
    // Drops every message, so logging adds nothing to the measured runs.
    void write(vessimark::LogLevel, std::string_view, std::string_view) override {}
};

struct Outcome {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    bool stopped = false;  // the guest reached its final STOP
    // Taken from A0 when the run ends; results_match reads the 20-byte results block there.
    std::uint32_t results_address = 0;
};

// Each layer runs the loaded guest until it stops.
using Layer = std::function<Outcome(Ram&)>;

// Calls m68k::step once per instruction and stops at the first status other than executed.
Outcome run_bare(Ram& ram) {
    m68k::State s{};
    s.sr = 0x2700;
    s.pc = kLoadAddress;
    const m68k::Bus bus{&core_read, &core_write, nullptr, nullptr, &ram};
    Outcome o;
    for (;;) {
        const m68k::StepResult r = m68k::step(s, bus);
        if (r.status != m68k::Status::executed) break;
        ++o.instructions;
        o.cycles += r.cycles;
    }
    o.stopped = s.stopped;
    o.results_address = s.a[0];
    return o;
}

// Runs in slices of at most 1,000,000 instructions, and a slice's counts are added even when it
// ends on a stop or fault.
Outcome run_bare_run(Ram& ram) {
    m68k::State s{};
    s.sr = 0x2700;
    s.pc = kLoadAddress;
    const m68k::Bus bus{&core_read, &core_write, nullptr, nullptr, &ram};
    Outcome o;
    for (;;) {
        const m68k::RunResult r = m68k::run(s, bus, 1000000);
        o.instructions += r.instructions;
        o.cycles += r.cycles;
        if (r.last.status != m68k::Status::executed) break;
    }
    o.stopped = s.stopped;
    o.results_address = s.a[0];
    return o;
}

// Runs the same loop through the uae_m68k C interface. The context is created for this run and
// destroyed before returning.
Outcome run_adapter(Ram& ram) {
    const uae_m68k_callbacks callbacks{&adapter_read, &adapter_write, nullptr, nullptr};
    uae_m68k_context* context = uae_m68k_context_create(&callbacks, &ram, nullptr);
    uae_m68k_state s{};
    s.sr = 0x2700;
    s.pc = kLoadAddress;
    Outcome o;
    for (;;) {
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        if (r.status != UAE_M68K_STATUS_EXECUTED) break;
        ++o.instructions;
        o.cycles += r.cycles;
    }
    uae_m68k_context_destroy(context);
    o.stopped = s.stopped;
    o.results_address = s.a[0];
    return o;
}

// Only executed and executed_rte count as progress; any other status ends the run.
Outcome run_puae_core(Ram& ram) {
    RamMemory memory(ram);
    QuietLogger logger;
    vessimark::detail::PuaeCore core(memory, logger);
    vessimark::CpuState s;
    s.pc = kLoadAddress;
    Outcome o;
    for (;;) {
        const vessimark::detail::StepResult r = core.step(s);
        if (r.status != vessimark::detail::StepStatus::executed &&
            r.status != vessimark::detail::StepStatus::executed_rte) {
            break;
        }
        ++o.instructions;
        o.cycles += r.cycles;
    }
    o.stopped = s.stopped;
    o.results_address = s.a[0];
    return o;
}

// The executor with `overrides` overrides and `breakpoints` breakpoints at
// addresses the guest never reaches (above its 1 MiB), as the game has them
// scattered over its 8 MiB.
Layer executor_layer(int overrides, int breakpoints) {
    // The returned layer captures overrides and breakpoints by value, so each run builds a new
    // executor with them.
    return [=](Ram& ram) {
        RamMemory memory(ram);
        QuietLogger logger;
        vessimark::Executor executor(vessimark::RuntimeConfig{1000000}, memory, logger);
        // The image identity returned here tags every override registered below.
        const vessimark::ImageIdentity image = executor.replace_image(1);
        std::uint32_t seed = 12345;
        // A linear congruential generator from a fixed seed, so every run places the same
        // addresses. Because % binds before &, each address is even and lies in [kMemorySize,
        // kMemorySize + 7 MiB).
        const auto elsewhere = [&] {
            seed = seed * 1103515245u + 12345u;
            return kMemorySize + ((seed >> 4) % (7u << 20) & ~1u);
        };
        for (int i = 0; i < overrides; ++i) {
            // Each override only continues the original code.
            executor.register_override({image.tag, image.generation, elsewhere()},
                                       [](vessimark::Executor& e) { return e.continue_original(); });
        }
        for (int i = 0; i < breakpoints; ++i) executor.set_breakpoint(elsewhere());
        executor.state().pc = kLoadAddress;
        Outcome o;
        for (;;) {
            // The loop goes on only while execute returns because its instruction budget ran out;
            // any other exit reason ends the run.
            const vessimark::ExecutionExit exit = executor.execute(0);
            o.instructions += exit.instructions;
            o.cycles += exit.cycles;
            if (exit.reason != vessimark::ExitReason::instruction_budget) break;
        }
        o.stopped = executor.state().stopped;
        o.results_address = executor.state().a[0];
        return o;
    };
}

bool results_match(const Ram& ram, const Outcome& o, const workload_results& host) {
    const std::uint32_t a = o.results_address;
    // A run that did not stop, or whose A0 leaves no room for the 20-byte block, fails outright.
    if (!o.stopped || !ram.fits(a, sizeof(workload_results))) return false;
    // Each field, done included, is compared as a big-endian longword against the host's value.
    return ram.get(a, 4) == host.crc && ram.get(a + 4, 4) == host.sorted_hash && ram.get(a + 8, 4) == host.unsorted &&
           ram.get(a + 12, 4) == host.primes && ram.get(a + 16, 4) == host.done;
}

}  // namespace

int main(int argc, char** argv) {
    // No argument gives 3, and any parsed count is clamped to at least 1.
    const int repeats = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    std::ifstream in(M68K_BENCH_GUEST, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vessimark_bench: cannot read the guest program %s\n", M68K_BENCH_GUEST);
        return 1;
    }
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() > kMemorySize / 2) {
        std::fprintf(stderr, "vessimark_bench: guest program too large\n");
        return 1;
    }
    workload_results host{};
    workload_run(&host);
    // The core is initialized once for all layers, before any run.
    m68k::initialize();

    struct Named {
        const char* name;
        Layer run;
    };
    // The first entry is the baseline for the percentages printed at the end.
    const Named layers[] = {
        {"bare core (m68k::step)", &run_bare},
        {"bare core (m68k::run, slices of 1,000,000)", &run_bare_run},
        {"uae_m68k_step", &run_adapter},
        {"PuaeCore::step", &run_puae_core},
        {"Executor, no overrides", executor_layer(0, 0)},
        {"Executor, 1,000 overrides elsewhere", executor_layer(1000, 0)},
        {"Executor, 1,000 overrides + 64 breakpoints elsewhere", executor_layer(1000, 64)},
    };

    // Layers take turns, each keeping its best run, so that a busy spell of
    // the machine does not fall on one layer only.
    constexpr std::size_t kLayers = std::size(layers);
    double best[kLayers] = {};
    std::uint64_t instructions[kLayers] = {};
    for (int i = 0; i < repeats; ++i) {
        for (std::size_t l = 0; l < kLayers; ++l) {
            // Each run gets fresh zeroed RAM and a fresh copy of the image, so a layer never
            // starts from another layer's memory.
            Ram ram;
            std::copy(image.begin(), image.end(), ram.bytes.begin() + kLoadAddress);
            // The timed span covers the layer's own setup, such as registering overrides, as well
            // as execution.
            const auto start = std::chrono::steady_clock::now();
            const Outcome outcome = layers[l].run(ram);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Results are checked before the speed is recorded, and one mismatch ends the program
            // with status 1.
            if (!results_match(ram, outcome, host)) {
                std::fprintf(stderr, "vessimark_bench: %s: the guest's results differ from the host's\n",
                             layers[l].name);
                return 1;
            }
            // Holds the instruction count from the last repeat only.
            instructions[l] = outcome.instructions;
            // best keeps the highest instructions per second over all repeats for this layer.
            best[l] = std::max(best[l], static_cast<double>(outcome.instructions) / seconds);
        }
    }
    for (std::size_t l = 0; l < kLayers; ++l) {
        // Percentages divide by best[0], the bare core driven through m68k::step.
        std::printf("%-54s %10llu instructions  %7.1f M instructions/s  %5.1f%% of the bare core\n", layers[l].name,
                    static_cast<unsigned long long>(instructions[l]), best[l] / 1e6, 100.0 * best[l] / best[0]);
    }
    std::printf("results match the host (crc %08X, %u primes)\n", host.crc, host.primes);
    return 0;
}
