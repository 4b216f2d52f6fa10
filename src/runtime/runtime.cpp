/*
 * Owns the single process-wide Runtime and the raw `g_mem` pointer into its RAM. rt_init builds a
 * Runtime, activates the boot image and only then publishes it in `g_runtime`, after which it
 * points `g_mem` at the RAM and the crash and watchdog reports at the probe table; rt_fini takes
 * these down again. `activate` replaces the executor's image and reinstalls every registration
 * whose mask covers the new kind, each through an override trampoline. Call addresses go into a
 * fixed ring of atomics that other threads and signal handlers read, while retired instructions
 * come from the executor's own trace.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/game_log.h"
#include "app/guest_report.h"
#include "runtime/breakpoint_hold.h"
#include "runtime/override_trampoline.h"

// Null until rt_init succeeds and again after rt_fini or the runtime's destructor, so native code
// reading guest bytes through it must run between the two.
uint8_t* g_mem = nullptr;
std::unique_ptr<Runtime> g_runtime;

namespace {

// The image rt_init activates, so the first generation always belongs to the boot image.
constexpr std::uint8_t kFirstKind = RT_IMAGE_BOOT;

// What the crash and watchdog reports ask of the runtime. Signal-safe: plain
// reads, no allocation, nothing thrown.
int probe_cpu(uint32_t* pc, uint32_t* active_call) {
    const Runtime* runtime = g_runtime.get();
    if (runtime == nullptr) {
        return 0;
    }
    *pc = runtime->executor.state().pc;
    *active_call = runtime->active_call_address.load(std::memory_order_relaxed);
    // Returns 0 without touching the outputs when there is no runtime, so the report can tell an
    // empty answer from a real one.
    return 1;
}

size_t probe_retired(uint32_t* pcs, size_t max) {
    const Runtime* runtime = g_runtime.get();
    if (runtime == nullptr) {
        return 0;
    }
    // Clamped to 256 before the cast, so a huge `max` cannot overflow int; recent_instructions
    // clamps again to the trace capacity.
    return static_cast<size_t>(
        runtime->recent_instructions(pcs, nullptr, static_cast<int>(std::min<size_t>(max, 256))));
}

size_t probe_recent_calls(uint32_t* addresses, size_t max) {
    const Runtime* runtime = g_runtime.get();
    if (runtime == nullptr) {
        return 0;
    }
    // Clamped to the ring size before the cast, for the same reason as above.
    return static_cast<size_t>(
        runtime->recent_calls(addresses, static_cast<int>(std::min<size_t>(max, Runtime::kRecentCalls))));
}

// The table rt_init attaches; rt_fini and the destructor detach it before the Runtime is gone.
constexpr hw_report_runtime_probe kReportProbe = {probe_cpu, probe_retired, probe_recent_calls};

}  // namespace

// Members initialize in their declaration order, which matches this list: `memory` takes the RAM
// pointer, `executor` takes `memory` and `logger`, and `cpu` binds to the executor's state, so
// each depends only on members already built.
Runtime::Runtime()
    : ram(std::make_unique<std::uint8_t[]>(kRamSize)),
      memory(ram.get()),
      executor(vessimark::RuntimeConfig{kSliceInstructions}, memory, logger),
      cpu(executor.state()) {
    // Every breakpoint the executor hits is handed to breakpoint_hold.
    executor.set_breakpoint_handler(breakpoint_hold);
}

Runtime::~Runtime() {
    // Also reached at process exit when rt_fini never ran: leave nothing
    // pointing into this object.
    if (g_runtime.get() == this) {
        // Only the published runtime detaches the report: a Runtime that rt_init drops after a
        // failed activate was never attached, and rt_fini has already moved it out of `g_runtime`.
        hw_report_attach_runtime(nullptr);
    }
    if (g_mem == ram.get()) {
        g_mem = nullptr;
    }
}

Runtime::NativeFrames& Runtime::frames() {
    // One stack per thread, so native functions running on different threads never share frames.
    thread_local NativeFrames frames;
    return frames;
}

bool& Runtime::innermost_call_is_interrupt() {
    thread_local bool interrupt = false;
    return interrupt;
}

void Runtime::activate(std::uint8_t kind) {
    executor.replace_image(kind);
    for (const Registration& registration : registrations) {
        install_if_active(registration);
    }
}

void Runtime::install_if_active(const Registration& registration) {
    const vessimark::ImageIdentity image = executor.image();
    // Only tags 1 to 4 have mask bits; the tag picks bit tag-1, so the gameplay image (tag 3)
    // installs a registration with mask 0x4 and skips one with mask 0x3.
    if (image.tag < 1 || image.tag > 4 || (registration.image_mask & (1u << (image.tag - 1))) == 0) {
        return;
    }
    // The override is keyed by kind, generation and address, so it belongs to this activation of
    // the image.
    executor.register_override({image.tag, image.generation, registration.address},
                               make_override_trampoline(*this, registration));
}

bool Runtime::is_current(TolvercastImageIdentity identity) const noexcept {
    const vessimark::ImageIdentity image = executor.image();
    // A zero kind or generation never matches, so a zero-filled identity is never current.
    return identity.kind != 0 && identity.generation != 0 && identity.kind == image.tag &&
           identity.generation == image.generation;
}

void Runtime::require_current(TolvercastImageIdentity identity) const {
    if (is_current(identity)) {
        return;
    }
    const vessimark::ImageIdentity image = executor.image();
    throw std::logic_error("stale Tolvercast image identity: requested kind=" + std::to_string(identity.kind) +
                           " generation=" + std::to_string(identity.generation) + " active kind=" +
                           std::to_string(image.tag) + " generation=" + std::to_string(image.generation));
}

void Runtime::record_call(std::uint32_t address) noexcept {
    active_call_address.store(address, std::memory_order_relaxed);
    const std::uint64_t n = calls_recorded.load(std::memory_order_relaxed);
    // The 65th call (n = 64) lands in slot 0 over the oldest entry.
    call_ring[n % kRecentCalls].store(address, std::memory_order_relaxed);
    // The release store publishes the count after the slot, so a reader that acquires the count
    // sees that slot's address.
    calls_recorded.store(n + 1, std::memory_order_release);
}

int Runtime::recent_calls(std::uint32_t* out, int count) const noexcept {
    if (out == nullptr || count < 1) {
        return 0;
    }
    // Read while the game thread records: the oldest entries may already be newer calls.
    const std::uint64_t recorded = calls_recorded.load(std::memory_order_acquire);
    const std::uint64_t n = std::min<std::uint64_t>({static_cast<std::uint64_t>(count), kRecentCalls, recorded});
    // With 70 calls recorded and count 8, n is 8 and first is 62, so slots 62, 63 and 0 to 5 are
    // read, oldest first.
    const std::uint64_t first = recorded - n;
    for (std::uint64_t i = 0; i < n; ++i) {
        out[i] = call_ring[(first + i) % kRecentCalls].load(std::memory_order_relaxed);
    }
    return static_cast<int>(n);
}

int Runtime::recent_instructions(std::uint32_t* pcs, std::uint16_t* opcodes, int count) const noexcept {
    if (pcs == nullptr || count < 1) {
        return 0;
    }
    // A stack buffer of the full trace capacity, so any `count` fits once clamped.
    vessimark::ExecutionTraceEntry entries[vessimark::Executor::kTraceCapacity];
    const std::size_t n = executor.recent_execution(
        entries, std::min<std::size_t>(static_cast<std::size_t>(count), vessimark::Executor::kTraceCapacity));
    for (std::size_t i = 0; i < n; ++i) {
        pcs[i] = entries[i].pc;
        if (opcodes != nullptr) {
            opcodes[i] = entries[i].opcode;
        }
    }
    return static_cast<int>(n);
}

Runtime& require_runtime() {
    if (!g_runtime) {
        throw std::logic_error("Tolvercast runtime is not initialized");
    }
    return *g_runtime;
}

int rt_init(void) {
    // A second rt_init fails instead of replacing the live runtime.
    if (g_runtime) {
        return -1;
    }
    try {
        auto runtime = std::make_unique<Runtime>();
        runtime->activate(kFirstKind);
        // `g_runtime` is set only after `activate` succeeds, so a throwing constructor or
        // activation leaves it null and rt_init returns -1 with the error logged.
        g_runtime = std::move(runtime);
    } catch (const std::exception& error) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime", "%s", error.what());
        return -1;
    }
    g_mem = g_runtime->ram.get();
    hw_report_attach_runtime(&kReportProbe);
    return 0;
}

void rt_fini(void) {
    if (!g_runtime) {
        return;
    }
    hw_report_attach_runtime(nullptr);
    g_mem = nullptr;
    // Moving out first leaves `g_runtime` null while the destructor runs, so nothing can reach the
    // runtime through the global during teardown.
    const std::unique_ptr<Runtime> dying = std::move(g_runtime);
}
