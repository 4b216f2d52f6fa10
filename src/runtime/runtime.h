// The process-wide guest runtime object behind the rt_ functions. Internal to
// the runtime and its tests; the rest of the game uses runtime/rt.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "runtime/guest_call_policy.h"
#include "runtime/guest_memory.h"
#include "runtime/rt.h"
#include "runtime/runtime_logger.h"
#include "vessimark/executor.hpp"

// One native function registered at a guest address.
struct Registration {
    std::uint32_t image_mask;
    std::uint32_t address;
    rt_native_fn function;
    bool replacement;
};

class Runtime {
public:
    static constexpr std::uint32_t kRamSize = GuestMemory::kRamSize;
    static constexpr std::uint32_t kSliceInstructions = 1'000'000;
    static constexpr std::size_t kRecentCalls = 64;

    // One entry per native function running on a thread, innermost last.
    struct NativeFrames {
        std::vector<bool*> continue_flags;
        std::vector<bool*> handoff_flags;
        std::vector<std::uint64_t> entry_observations;

        bool empty() const noexcept { return continue_flags.empty(); }
    };
    // The calling thread's frames, created on first use and gone with the thread.
    static NativeFrames& frames();
    // Whether the innermost guest call running on the calling thread is an
    // interrupt call (see InnermostGuestCall).
    static bool& innermost_call_is_interrupt();

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Activates `kind` under a new generation and installs its registrations
    // in registration order.
    void activate(std::uint8_t kind);
    // Installs one registration for the active image when its mask covers it.
    void install_if_active(const Registration& registration);
    // Inline: every native function's entry fills a fresh context.
    void fill(rt_context& ctx) {
        const vessimark::ImageIdentity image = executor.image();
        ctx = rt_context{};
        ctx.runtime = this;
        ctx.d = cpu.d;
        ctx.a = cpu.a;
        ctx.sr = &cpu.sr;
        ctx.mem = ram.get();
        ctx.mem_size = kRamSize;
        ctx.image_kind = static_cast<std::uint8_t>(image.tag);
        ctx.image_generation = image.generation;
    }
    // Refreshes `ctx` from the live state unless it is null.
    void fill_if_given(rt_context* ctx) {
        if (ctx != nullptr) {
            fill(*ctx);
        }
    }
    bool is_current(TolvercastImageIdentity identity) const noexcept;
    // Throws the stale-identity error unless the identity is current.
    void require_current(TolvercastImageIdentity identity) const;
    void record_call(std::uint32_t address) noexcept;
    // At most `count` recorded call addresses, oldest first.
    int recent_calls(std::uint32_t* out, int count) const noexcept;
    // At most `count` of the last executed instructions, oldest first; the
    // opcodes too when `opcodes` is non-null.
    int recent_instructions(std::uint32_t* pcs, std::uint16_t* opcodes, int count) const noexcept;

    std::unique_ptr<std::uint8_t[]> ram;
    GuestMemory memory;
    RuntimeLogger logger;
    vessimark::Executor executor;
    // The executor's CPU state, reached without a call on the paths every
    // native function takes.
    vessimark::CpuState& cpu;
    // A deque: installed trampolines keep pointing at their registration.
    std::deque<Registration> registrations;
    tolvercast::runtime::GuestCallPolicy policy;
    // Atomic where other threads read them: the control channel's workers and the crash and
    // watchdog reports, which run in a signal handler (lock-free atomics are signal-safe).
    std::atomic<std::uint32_t> active_call_address{0};
    std::uint32_t last_instruction_pc = 0;
    // Guest time less the CPU's counter: cycles spent outside the CPU and the
    // CPU's cycles folded in at each context reset, less those a state load
    // brought in. It may wrap below zero; only the sum is guest time.
    std::atomic<std::uint64_t> cycle_base{0};
    // Raised by whichever thread reads guest time, so it only ever grows.
    std::atomic<std::uint64_t> highest_guest_cycles{0};
    std::array<std::atomic<std::uint32_t>, kRecentCalls> call_ring{};
    std::atomic<std::uint64_t> calls_recorded{0};
};

// Null before rt_init and after rt_fini.
extern std::unique_ptr<Runtime> g_runtime;

// The runtime, or std::logic_error "Tolvercast runtime is not initialized".
Runtime& require_runtime();
