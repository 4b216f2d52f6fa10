/*
 * Runs guest 68000 code for the current image and mixes in native overrides keyed by image tag,
 * generation and pc, breakpoints, and nested calls between host and guest. Impl::run_into is the
 * turn loop. Each turn checks halt, image replacement, the return target, breakpoints and
 * overrides. It then either hands many instructions to the m68k core's batch run, which stops at a
 * filter of watched pcs, or steps one instruction through PuaeCore when it must see RTE. The
 * Memory is reached through bus callbacks that publish the in-progress state, and that make the
 * batch stop before its next instruction when a Memory call changed what the loop watches. Running
 * overrides are kept on a stack of identities that call, continue_call and continue_original read
 * to decide which override a guest call belongs to and where it returns to the host.
 */
#include "vessimark/executor.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "breakpoint_set.hpp"
#include "m68k/core.h"
#include "trace_ring.hpp"
#include "vessimark/detail/override_registry.hpp"
#include "vessimark/detail/puae_core.hpp"

namespace vessimark {

// Gives each ExitReason a fixed hyphenated name; a value outside the listed enumerators falls
// through the switch to "unknown".
const char* exit_reason_name(ExitReason reason) noexcept {
    switch (reason) {
    case ExitReason::no_image: return "no-image";
    case ExitReason::instruction_budget: return "instruction-budget";
    case ExitReason::native_override: return "native-override";
    case ExitReason::return_to_host: return "return-to-host";
    case ExitReason::memory_fault: return "memory-fault";
    case ExitReason::unsupported_instruction: return "unsupported-instruction";
    case ExitReason::exception: return "exception";
    case ExitReason::halted: return "halted";
    case ExitReason::image_replaced: return "image-replaced";
    case ExitReason::unterminated_native_override: return "unterminated-native-override";
    case ExitReason::breakpoint: return "breakpoint";
    }
    return "unknown";
}

namespace {

constexpr const char* kInvalidState = "CPU state is not a valid 68000 architectural state";
constexpr const char* kOwnerUnbound = "executor owner is not bound";

// The core indexes the filter's 64-bit words itself, so both sides must agree on the slot count or
// the core would read a different number of words than the filter holds.
static_assert(detail::AddressFilter::kSlots == m68k::kWatchSlots, "the core reads the filter's bits");

// A watch filter that stops a run before any pc.
constexpr std::array<std::uint64_t, detail::AddressFilter::kSlots / 64> kEverywhere = [] {
    // Every bit set; notice_changes swaps this into the live RunWatch so the core's next filter
    // check matches whatever pc it is at.
    std::array<std::uint64_t, detail::AddressFilter::kSlots / 64> all{};
    all.fill(~std::uint64_t{0});
    return all;
}();

// Armed by continue_original. The next turn at exactly this tag, generation and pc skips the
// override lookup once, so the guest's own instruction runs there instead of the override again.
struct OneShotResume {
    ImageTag tag = 0;
    std::uint64_t generation = 0;
    std::uint32_t pc = 0;
    // Cleared on its first match in run_into and by replace_image, so a stale resume never
    // suppresses an override in a newer image.
    bool armed = false;
};

// Pops the active-override stack when an override returns or throws.
class ActiveOverride {
public:
    ActiveOverride(std::vector<ExecutionIdentity>& stack, const ExecutionIdentity& id) : stack_(stack) {
        stack_.push_back(id);
    }
    ~ActiveOverride() { stack_.pop_back(); }
    // Copying is deleted so each push is matched by exactly one pop.
    ActiveOverride(const ActiveOverride&) = delete;
    ActiveOverride& operator=(const ActiveOverride&) = delete;

private:
    std::vector<ExecutionIdentity>& stack_;
};

}  // namespace

// All executor state behind the pimpl. owner points back at the Executor so overrides and the
// breakpoint handler can be handed it.
struct Executor::Impl {
    RuntimeConfig config;
    // Not owned: the Memory and Logger given to the constructor are used through these pointers
    // for the Executor's whole life.
    Memory* memory;
    Logger* logger;
    CpuState state;
    ImageIdentity image;
    detail::OverrideRegistry overrides;
    detail::BreakpointSet breakpoints;
    BreakpointHandler breakpoint_handler;
    detail::PuaeCore core;
    // Identities of the overrides now running, innermost at the back; call and continue_call treat
    // the back as the caller.
    std::vector<ExecutionIdentity> active_overrides;
    OneShotResume one_shot;
    // Where the last run stopped for a breakpoint (after its handler): the next
    // run steps off that pc, and only that one.
    std::optional<std::uint32_t> breakpoint_stop;
    detail::TraceRing trace;
    Executor* owner;
    // The core's own bus over the Memory, for runs of many instructions
    // (PuaeCore steps one at a time).
    m68k::Bus bus;
    // Every override address and breakpoint: where a run of the core must
    // hand a turn back to this loop. Rebuilt when either changes.
    detail::AddressFilter watched;
    // Starts true so the first batch run builds the filter before using it.
    bool watched_stale = true;
    // The run of the core in progress, and the state's counters before it.
    m68k::RunWatch* live = nullptr;
    std::uint64_t live_generation = 0;
    // Snapshots taken when a batch run starts. notice_changes compares the state against them to
    // see whether a Memory call changed the generation or the interrupt request.
    std::uint8_t live_pending = 0;
    std::uint64_t live_trace_start = 0;
    std::uint64_t live_cycles_start = 0;
    std::uint64_t live_instructions_start = 0;

    // The bus carries this Impl as its user pointer so the static callbacks can reach it; its RAM
    // fields are filled in before each batch run.
    Impl(RuntimeConfig cfg, Memory& mem, Logger& log, Executor* self)
        : config(cfg),
          memory(&mem),
          logger(&log),
          core(mem, log),
          owner(self),
          bus{&bus_read, &bus_write, nullptr, nullptr, this} {}

    // What the Memory sees of the state while the core runs many
    // instructions is what it would see stepping them one by one: pc at the
    // step in progress, counters and ring up to it (the chips read the beam
    // from the cycles).
    void publish_progress() noexcept {
        // Outside a batch run the state already holds step-by-step values, so there is nothing to
        // publish.
        if (live == nullptr) {
            return;
        }
        const m68k::RunWatch& w = *live;
        // Example: the ring count went from 100 at the run's start to 130, so 30 instructions have
        // run and are added to the count the state had before the run.
        const std::uint64_t steps = w.trace_count - live_trace_start;  // all executed instructions
        state.pc = w.pc;
        state.cycles = live_cycles_start + w.cycles;
        state.executed_instructions = live_instructions_start + steps;
        trace.set_written(w.trace_count);
    }

    // After a Memory call: when it changed what a turn of this loop looks at
    // (the image, halt, an interrupt request, overrides or breakpoints), the
    // run stops before its next instruction, as a step at a time would.
    void notice_changes() noexcept {
        // Any difference from the snapshots, or a pending filter rebuild, swaps in the all-ones
        // filter instead of stopping at once: the core ends at its next pc check, and the turn
        // loop then sees the change.
        if (live != nullptr && (image.generation != live_generation || state.halted || watched_stale ||
                                state.pending_interrupt_level != live_pending)) {
            live->filter = kEverywhere.data();
        }
    }

    // The trailing bool is ignored. Any size other than 1 is served as a 16-bit read, so the
    // core's bus only ever asks for bytes or words here.
    static std::uint32_t bus_read(void* user, std::uint32_t address, std::uint32_t size, bool, std::uint32_t* value) {
        Impl& impl = *static_cast<Impl*>(user);
        // Published before the Memory call so it sees the current pc and cycles; changes are
        // checked after it so anything it did takes effect.
        impl.publish_progress();
        Memory& m = *impl.memory;
        MemoryStatus status;
        if (size == 1) {
            const MemoryRead<std::uint8_t> r = m.read8(address);
            *value = r.value;
            status = r.status;
        } else {
            const MemoryRead<std::uint16_t> r = m.read16(address);
            *value = r.value;
            status = r.status;
        }
        impl.notice_changes();
        return detail::fault_code_from_memory_status(status);
    }

    static std::uint32_t bus_write(void* user, std::uint32_t address, std::uint32_t size, std::uint32_t value) {
        Impl& impl = *static_cast<Impl*>(user);
        impl.publish_progress();
        Memory& m = *impl.memory;
        // Any size other than 1 is written as a word, and the value is narrowed to the access
        // width.
        const MemoryStatus status = size == 1 ? m.write8({address, static_cast<std::uint8_t>(value)})
                                              : m.write16({address, static_cast<std::uint16_t>(value)});
        impl.notice_changes();
        return detail::fault_code_from_memory_status(status);
    }

    // The same state PuaeCore::step leaves: flags as 0 or 1, padding zero.
    void tidy_state() noexcept {
        state.padding0[0] = state.padding0[1] = 0;
        // One OR tests all three flags: with each at 0 or 1 the result is at most 1. Example:
        // halted 2 makes the OR 2, and every flag is rewritten so halted becomes 1.
        if ((state.prefetch_valid | state.stopped | state.halted) > 1) [[unlikely]] {
            state.prefetch_valid = state.prefetch_valid ? 1 : 0;
            state.stopped = state.stopped ? 1 : 0;
            state.halted = state.halted ? 1 : 0;
        }
    }

    // pc and image come from the current state, so callers finish updating the state before
    // building the exit.
    ExecutionExit make_exit(ExitReason reason, std::uint32_t instructions = 0, std::uint64_t cycles = 0) const {
        ExecutionExit exit;
        exit.reason = reason;
        exit.image = image;
        exit.pc = state.pc;
        exit.instructions = instructions;
        exit.cycles = cycles;
        return exit;
    }

    ExecutionExit memory_fault_exit(MemoryStatus kind, std::uint32_t instructions = 0, std::uint64_t cycles = 0) const {
        ExecutionExit exit = make_exit(ExitReason::memory_fault, instructions, cycles);
        exit.fault_kind = kind;
        return exit;
    }

    void require_valid_state() const {
        if (!cpu_state_is_valid(state)) {
            throw std::invalid_argument(kInvalidState);
        }
    }

    Executor& bound_owner() const {
        if (owner == nullptr) {
            throw std::logic_error(kOwnerUnbound);
        }
        return *owner;
    }

    // Clearing prefetch_valid keeps the core from using a prefetch taken at the old pc once it
    // runs at the new address.
    void jump_to(std::uint32_t address) noexcept {
        state.pc = address;
        state.prefetch_valid = 0;
    }

    void stop(ExecutionExit& out, ExitReason reason, std::uint32_t instructions = 0, std::uint64_t cycles = 0) const {
        out = make_exit(reason, instructions, cycles);
    }
    void stop_faulted(ExecutionExit& out, MemoryStatus kind, std::uint32_t instructions = 0,
                      std::uint64_t cycles = 0) const {
        out = memory_fault_exit(kind, instructions, cycles);
    }

    // A bus or address error ends the run; the state keeps what the error frame would hold.
    void stop_on_memory_fault(ExecutionExit& out, MemoryStatus kind, std::uint32_t address, std::uint16_t opcode,
                              std::uint32_t instructions, std::uint64_t cycles) {
        logger->write(kLogFault, "cpu", "68000 memory access failed");
        // 2 and 3 are the 68000's bus-error and address-error vectors; a misaligned access is an
        // address error and every other failed status is treated as a bus error.
        state.last_vector = kind == MemoryStatus::misaligned ? 3 : 2;
        state.fault_address = address;
        state.fault_opcode = opcode;
        state.reserved = 0;
        stop_faulted(out, kind, instructions, cycles);
    }
    // Any other exception ends the run with its vector; a completed instruction counts.
    void stop_on_exception(ExecutionExit& out, std::uint8_t vector, std::uint16_t opcode, bool completed,
                           std::uint32_t instructions, std::uint64_t cycles) {
        // A completed instruction counts in both the run total and the state total. Example: 5
        // instructions before it give an exit of 6.
        if (completed) {
            ++instructions;
            ++state.executed_instructions;
        }
        state.last_vector = vector;
        state.fault_address = 0;
        state.fault_opcode = opcode;
        state.reserved = 0;
        stop(out, ExitReason::exception, instructions, cycles);
        // Set after stop because make_exit does not fill in the opcode.
        out.opcode = opcode;
    }

    // Runs into `out`, the caller's own exit: it is not copied on the way out.
    ExecutionExit run(InstructionBudget budget, bool stop_on_rte, bool has_target, std::uint32_t target) {
        ExecutionExit exit;
        run_into(exit, budget, stop_on_rte, has_target, target);
        return exit;
    }
    void run_into(ExecutionExit& out, InstructionBudget budget, bool stop_on_rte, bool has_target,
                  std::uint32_t target);
    void run_override(const OverrideFunction& function, const ExecutionIdentity& id, ExecutionExit& out);
    ExecutionExit call_override(const OverrideFunction& function, const ExecutionIdentity& id);
};

void Executor::Impl::run_into(ExecutionExit& out, InstructionBudget budget, bool stop_on_rte, bool has_target,
                              std::uint32_t target) {
    // A zero budget means the slice cap. Otherwise the smaller value applies: budget 500 with cap
    // 10000 gives 500, budget 0 gives 10000.
    const std::uint32_t limit =
        budget != 0 ? std::min(budget, config.max_instructions_per_slice) : config.max_instructions_per_slice;
    // Local copy of the generation, compared each turn so a replacement made during the run ends
    // it.
    std::uint64_t generation = image.generation;
    std::uint32_t instructions = 0;
    std::uint64_t cycles = 0;
    // Taken and cleared at once, so the step-off applies to this run only and a later run starts
    // without it.
    const std::optional<std::uint32_t> step_off = std::exchange(breakpoint_stop, std::nullopt);

    for (;;) {
        if (state.halted) {
            return stop(out, ExitReason::halted, instructions, cycles);
        }
        // A Memory call or an override replaced the image since the generation was last taken.
        if (image.generation != generation) {
            return stop(out, ExitReason::image_replaced, instructions, cycles);
        }
        const std::uint32_t pc = state.pc;
        // Checked before breakpoints and overrides, so reaching the return pc ends the run even if
        // one sits at that address.
        if (has_target && pc == target) {
            return stop(out, ExitReason::return_to_host, instructions, cycles);
        }
        // A run resumed from a breakpoint stop steps off it (until an instruction
        // has run: an override there may continue into the guest's own one); a
        // run that starts anywhere else, such as where an override handed back
        // to the guest, stops at a breakpoint at once.
        if (!breakpoints.empty() && breakpoints.contains(pc) && !(instructions == 0 && step_off == pc)) {
            // The handler runs before the stop is recorded and may change the state;
            // breakpoint_stop takes the pc after it, so the step-off applies wherever the handler
            // left the guest.
            if (breakpoint_handler) {
                breakpoint_handler(bound_owner());
            }
            breakpoint_stop = state.pc;
            return stop(out, ExitReason::breakpoint, instructions, cycles);
        }

        bool look_for_override = true;
        // Matches only the exact identity continue_original armed, and disarms on the match so
        // only one lookup is skipped.
        if (one_shot.armed && one_shot.pc == pc && one_shot.tag == image.tag && one_shot.generation == generation) {
            one_shot.armed = false;
            look_for_override = false;
        }
        if (look_for_override) {
            const ExecutionIdentity id{image.tag, generation, pc};
            if (const OverrideFunction* found = overrides.find(id)) {
                // Not a copy: a function that installs over itself stays alive
                // until it returns (see OverrideRegistry::install).
                run_override(*found, id, out);
                // Any exit other than a continuing native-override is returned as run_override
                // left it.
                if (out.reason != ExitReason::native_override || !out.continue_execution) {
                    return;
                }
                // Re-read so that an image the override replaced becomes the run's image instead
                // of ending it as image_replaced.
                generation = image.generation;
                if (instructions >= limit) {
                    return stop(out, ExitReason::instruction_budget, instructions, cycles);
                }
                continue;
            }
        }

        // Only when RTE need not be seen, since the core's batch result has no RTE status;
        // call_interrupt's runs take the single-step path below.
        if (!stop_on_rte) {
            // Many instructions in the core at once, until the limit or a pc
            // this loop must look at.
            if (watched_stale) {
                watched.clear();
                watched.merge(overrides.addresses());
                watched.merge(breakpoints.filter());
                watched_stale = false;
            }
            m68k::RunWatch watch;
            watch.filter = watched.words();
            // Without a return target the stop pc is 1, an odd address that a valid state's even
            // pc does not take, so it never triggers.
            watch.stop_pc = has_target ? target : 1;
            watch.trace = trace.entries();
            watch.trace_count = trace.written();
            watch.trace_bits = detail::TraceRing::tag_bits(image.tag);
            // Taken for each batch so the bus uses the Memory's current direct RAM view.
            const Memory::DirectRam ram = memory->direct_ram();
            bus.ram = ram.bytes;
            bus.ram_size = ram.size;
            // The guard clears live on every way out of this block, so the bus callbacks stop
            // publishing once the batch is over.
            struct Live {
                Impl& impl;
                ~Live() { impl.live = nullptr; }  // also when a Memory call throws
            } const in_run{*this};
            live = &watch;
            live_generation = generation;
            live_pending = state.pending_interrupt_level;
            live_trace_start = watch.trace_count;
            live_cycles_start = state.cycles;
            live_instructions_start = state.executed_instructions;
            // The core gets only the budget left. Example: limit 1000 with 300 already run allows
            // up to 700 more.
            const m68k::RunResult ran =
                m68k::run(*reinterpret_cast<m68k::State*>(&state), bus, limit - instructions, watch);
            trace.set_written(watch.trace_count);
            tidy_state();
            // The cycle total as the watch kept it (the same as ran.cycles): one
            // wide load of both totals just stored would wait for the stores.
            const std::uint64_t ran_cycles = watch.cycles;
            instructions += static_cast<std::uint32_t>(ran.instructions);
            // Recomputed from the start values, overwriting the mid-run totals publish_progress
            // wrote with the final ones.
            state.executed_instructions = live_instructions_start + ran.instructions;
            cycles += ran_cycles;
            state.cycles = live_cycles_start + ran_cycles;
            const m68k::StepResult& last = ran.last;
            switch (last.status) {
            case m68k::Status::executed:
                // An executed status below the limit means the core stopped at a watched pc or the
                // stop pc; the next turn handles the breakpoint, override or target there.
                if (instructions >= limit) {
                    return stop(out, ExitReason::instruction_budget, instructions, cycles);
                }
                continue;
            case m68k::Status::fault: {
                // The core's fault code is turned back into a MemoryStatus for the exit's
                // fault_kind.
                const MemoryStatus kind = detail::memory_status_from_fault_code(last.fault_code);
                return stop_on_memory_fault(out, kind, last.fault_address, last.opcode, instructions, cycles);
            }
            case m68k::Status::exception:
                return stop_on_exception(out, last.vector, last.opcode, last.completed, instructions, cycles);
            case m68k::Status::no_progress: return stop(out, ExitReason::halted, instructions, cycles);
            }
        }

        // Reached only on runs that stop on RTE, because every case of the batch path above
        // returns or continues.
        const detail::StepResult step = core.step(state);
        // The trace entry uses the pc from before the step.
        trace.record(pc, step.opcode, image.tag);
        switch (step.status) {
        case detail::StepStatus::memory_fault:
            // A faulted step adds neither an instruction nor its cycles.
            return stop_on_memory_fault(out, step.fault_kind, step.fault_address, step.opcode, instructions, cycles);
        case detail::StepStatus::exception:
            // An exception step's cycles count even when its instruction did not complete.
            cycles += step.cycles;
            state.cycles += step.cycles;
            return stop_on_exception(out, step.vector, step.opcode, step.completed, instructions, cycles);
        case detail::StepStatus::no_progress: return stop(out, ExitReason::halted, instructions, cycles);
        case detail::StepStatus::executed_rte:
        case detail::StepStatus::executed: break;
        }
        ++instructions;
        ++state.executed_instructions;
        cycles += step.cycles;
        state.cycles += step.cycles;
        // For call_interrupt this is the handler's return; its RTE has already popped the frame.
        if (stop_on_rte && step.status == detail::StepStatus::executed_rte) {
            return stop(out, ExitReason::return_to_host, instructions, cycles);
        }
        if (instructions >= limit) {
            return stop(out, ExitReason::instruction_budget, instructions, cycles);
        }
    }
}

// Calls one override and decides how the run goes on. A result with reason
// native-override and continue set means: next turn.
void Executor::Impl::run_override(const OverrideFunction& function, const ExecutionIdentity& id, ExecutionExit& out) {
    // The function's exit is built in place: a copy read right after the
    // function stored its fields one by one would wait for those stores.
    ::new (static_cast<void*>(&out)) ExecutionExit(call_override(function, id));
    // A continuing result becomes native-override whatever reason the function set, so run_into's
    // test for the next turn holds.
    if (out.continue_execution) {
        out.reason = ExitReason::native_override;
        return;
    }
    // A handoff without continue ends the run as a return to the host.
    if (out.handoff) {
        out.reason = ExitReason::return_to_host;
        return;
    }
    // The override moved the guest off its own pc, so it finished its boundary; the run ends with
    // its exit marked native-override.
    if (state.pc != id.address) {
        out.reason = ExitReason::native_override;
        return;
    }
    logger->write(kLogFault, "executor", "native override returned without completing its guest boundary");
    // pc is unchanged with neither continue nor handoff; the function's exit is replaced by a bare
    // one carrying only the reason, image and current pc.
    out = make_exit(ExitReason::unterminated_native_override);
}

// Flattened: the two stack pushes stay in line on this path taken at every override.
[[gnu::flatten]] ExecutionExit Executor::Impl::call_override(const OverrideFunction& function,
                                                             const ExecutionIdentity& id) {
    // While it runs, find skips this identity, so the override is not found again at its own pc
    // while it is active. Destruction runs in reverse, so the stack is popped before the
    // suppression ends.
    const detail::OverrideRegistry::ScopedSuppression suppression(overrides, id);
    const ActiveOverride active(active_overrides, id);
    return function(bound_owner());
}

// Defined here, where Impl is complete, so the unique_ptr in the header can delete it.
void Executor::ImplDeleter::operator()(Impl* impl) const noexcept { delete impl; }

Executor::Executor(RuntimeConfig config, Memory& memory, Logger& logger) {
    // The slice cap bounds every run and is taken as the whole limit when the budget is 0.
    if (config.max_instructions_per_slice == 0) {
        throw std::invalid_argument("max_instructions_per_slice must be nonzero");
    }
    impl_.reset(new Impl(config, memory, logger, this));
}

Executor::~Executor() = default;

CpuState& Executor::state() noexcept { return impl_->state; }

const CpuState& Executor::state() const noexcept { return impl_->state; }

ImageIdentity Executor::image() const noexcept { return impl_->image; }

// Tag 0 is what execute and call take as no image, so it cannot be installed.
ImageIdentity Executor::replace_image(ImageTag tag) {
    if (tag == 0) {
        throw std::invalid_argument("replace_image requires a nonzero title-owned image tag");
    }
    // Checked before the increment so the generation never wraps back to an old value.
    if (impl_->image.generation == std::numeric_limits<std::uint64_t>::max()) {
        throw std::overflow_error("image generation exhausted");
    }
    impl_->image.tag = tag;
    // Example: generation 4 becomes 5; overrides registered for 4 are dropped, those for 5 or
    // later stay. The one-shot is disarmed and the filter marked stale to match.
    ++impl_->image.generation;
    impl_->one_shot.armed = false;
    impl_->overrides.drop_before(impl_->image.generation);
    impl_->watched_stale = true;
    return impl_->image;
}

// Marks the filter stale so the next batch run watches the new override's pc.
void Executor::register_override(const ExecutionIdentity& id, OverrideFunction function) {
    impl_->overrides.install(id, std::move(function));
    impl_->watched_stale = true;
}

ExecutionExit Executor::execute(InstructionBudget budget) {
    Impl& m = *impl_;
    if (m.image.tag == 0) {
        return m.make_exit(ExitReason::no_image);
    }
    // Stack pointers are synced first because validation requires A7 to equal the stack pointer SR
    // selects.
    sync_stack_pointers(m.state);
    m.require_valid_state();
    return m.run(budget, false, false, 0);
}

ExecutionExit Executor::call(std::uint32_t address, CallBoundary boundary, InstructionBudget budget,
                             CallContinuation* token) {
    Impl& m = *impl_;
    // Cleared first, so every early return leaves an empty token.
    if (token != nullptr) {
        *token = CallContinuation{};
    }
    if (m.image.tag == 0) {
        return m.make_exit(ExitReason::no_image);
    }
    // These checks come before state validation; a host subroutine needs a running override to
    // return to and a token to continue with.
    if (boundary == CallBoundary::host_subroutine) {
        if (m.active_overrides.empty()) {
            throw std::logic_error("host subroutine requires an active native override");
        }
        if (token == nullptr) {
            throw std::invalid_argument("host subroutine requires a continuation token");
        }
    }
    sync_stack_pointers(m.state);
    m.require_valid_state();

    if (m.active_overrides.empty()) {
        // A top-level call: the boundary has no further effect.
        m.jump_to(address);
        if (token != nullptr) {
            *token = CallContinuation{boundary, 0, m.image, {}, false};
        }
        return m.run(budget, false, false, 0);
    }

    // The innermost running override is the caller the token records.
    const ExecutionIdentity caller = m.active_overrides.back();
    switch (boundary) {
    case CallBoundary::guest_subroutine: {
        // The long at A7 is taken as the return address without popping it: the run ends when the
        // guest's code reaches it, with the stack as the guest leaves it.
        const MemoryRead<std::uint32_t> ret = m.memory->read32(m.state.a[7]);
        if (ret.status != MemoryStatus::ok) {
            return m.memory_fault_exit(ret.status);
        }
        m.jump_to(address);
        if (token != nullptr) {
            *token = CallContinuation{boundary, ret.value, m.image, caller, true};
        }
        // Held for this run only, so if the guest reaches the calling override's pc, the guest
        // instruction there runs instead of the override.
        const detail::OverrideRegistry::ScopedSuppression suppression(m.overrides, caller);
        return m.run(budget, false, true, ret.value);
    }
    case CallBoundary::jump: {
        m.jump_to(address);
        if (token != nullptr) {
            *token = CallContinuation{boundary, 0, m.image, caller, false};
        }
        const detail::OverrideRegistry::ScopedSuppression suppression(m.overrides, caller);
        return m.run(budget, false, false, 0);
    }
    case CallBoundary::host_subroutine: break;
    }

    // Pushes the current pc as JSR would, so the guest's return lands on it and ends the run.
    // Example: A7 0x1000 becomes 0xFFC with the pc stored at 0xFFC.
    const std::uint32_t return_pc = m.state.pc;
    const std::uint32_t sp = m.state.a[7];
    // A stack pointer of 3 or less would wrap below address 0, so the push is refused as unmapped
    // before any memory is touched.
    if (sp <= 3) {
        return m.memory_fault_exit(MemoryStatus::unmapped);
    }
    const MemoryStatus pushed = m.memory->write32({sp - 4, return_pc});
    if (pushed != MemoryStatus::ok) {
        return m.memory_fault_exit(pushed);
    }
    m.state.a[7] = sp - 4;
    // Re-synced after A7 moved so the SR-selected stack pointer follows it.
    sync_stack_pointers(m.state);
    m.jump_to(address);
    *token = CallContinuation{boundary, return_pc, m.image, caller, true};
    // No suppression is held because the run stops at return_pc before any override lookup there.
    return m.run(budget, false, true, return_pc);
}

// Resumes a subroutine call that stopped early, for example on its budget or a breakpoint, running
// to the same return pc; a jump has nothing to return to.
ExecutionExit Executor::continue_call(const CallContinuation& token, InstructionBudget budget) {
    Impl& m = *impl_;
    if (!token.active || token.boundary == CallBoundary::jump || m.active_overrides.empty()) {
        throw std::invalid_argument("no active subroutine call to continue");
    }
    // A token from an older image reports image_replaced without running anything.
    if (token.image != m.image) {
        return m.make_exit(ExitReason::image_replaced);
    }
    // Only the innermost override may continue its own call, which keeps the active-override stack
    // and the guest stack in step.
    if (m.active_overrides.back() != token.owner) {
        throw std::logic_error("call continuation belongs to another native override");
    }
    sync_stack_pointers(m.state);
    m.require_valid_state();
    // Restores the suppression call held for a guest subroutine; a host subroutine's call ran
    // without one, and so does this.
    if (token.boundary == CallBoundary::guest_subroutine) {
        const detail::OverrideRegistry::ScopedSuppression suppression(m.overrides, token.owner);
        return m.run(budget, false, true, token.return_pc);
    }
    return m.run(budget, false, true, token.return_pc);
}

// Builds a 68000 exception frame on the supervisor stack and runs the handler until RTE. Example:
// ssp 0x8000 puts SR at 0x7FFA and PC at 0x7FFC and leaves A7 at 0x7FFA.
ExecutionExit Executor::call_interrupt(std::uint32_t address, InstructionBudget budget, CpuState* state_at_exit) {
    Impl& m = *impl_;
    // Every way out hands the caller the state as the exit left it.
    const auto leave = [&](const ExecutionExit& exit) {
        if (state_at_exit != nullptr) {
            *state_at_exit = m.state;
        }
        return exit;
    };
    sync_stack_pointers(m.state);
    // Kept so that a handler that does not return by RTE leaves the guest as it was before the
    // interrupt.
    const CpuState saved = m.state;
    const std::uint32_t ssp = m.state.ssp;
    // A frame of 6 bytes below an ssp of 5 or less would wrap below address 0, so it is refused as
    // unmapped.
    if (ssp <= 5) {
        return leave(m.memory_fault_exit(MemoryStatus::unmapped));
    }

    // The six bytes the frame will cover are read first, so a failed run can put them back.
    const MemoryRead<std::uint16_t> old_word = m.memory->read16(ssp - 6);
    if (old_word.status != MemoryStatus::ok) {
        return leave(m.memory_fault_exit(old_word.status));
    }
    const MemoryRead<std::uint32_t> old_long = m.memory->read32(ssp - 4);
    if (old_long.status != MemoryStatus::ok) {
        return leave(m.memory_fault_exit(old_long.status));
    }
    const auto put_stack_back = [&] {
        m.memory->write16({ssp - 6, old_word.value});
        m.memory->write32({ssp - 4, old_long.value});
    };
    // A failed SR write changed nothing, so it needs no restore; a failed PC write follows the SR
    // word already stored and does.
    const MemoryStatus sr_written = m.memory->write16({ssp - 6, m.state.sr});
    if (sr_written != MemoryStatus::ok) {
        return leave(m.memory_fault_exit(sr_written));
    }
    const MemoryStatus pc_written = m.memory->write32({ssp - 4, m.state.pc});
    if (pc_written != MemoryStatus::ok) {
        put_stack_back();
        return leave(m.memory_fault_exit(pc_written));
    }

    m.state.ssp = ssp - 6;
    m.state.a[7] = ssp - 6;
    m.state.sr |= kSrSupervisor;  // the mask and the trace bit stay as they are
    m.jump_to(address);

    // Stops on RTE, which forces single steps so the handler's return is seen.
    ExecutionExit exit = m.run(budget, true, false, 0);
    // A breakpoint inside the handler does not end the interrupt call.
    while (exit.reason == ExitReason::breakpoint) {
        // breakpoint_stop makes this run step off the breakpoint it stopped at. Totals add up: 40
        // instructions before the stop and 15 after give 55.
        const ExecutionExit resumed = m.run(budget, true, false, 0);
        const std::uint32_t instructions = exit.instructions + resumed.instructions;
        const std::uint64_t cycles = exit.cycles + resumed.cycles;
        exit = resumed;
        exit.instructions = instructions;
        exit.cycles = cycles;
    }
    // The handler returned through RTE, which popped the frame; the state is kept as the handler
    // left it.
    if (exit.reason == ExitReason::return_to_host) {
        return leave(exit);
    }
    // state_at_exit gets the state before it is rolled back.
    const ExecutionExit stopped = leave(exit);  // the state before it is put back
    const std::uint64_t cycles_spent = m.state.cycles;
    m.state = saved;
    // Cycles already spent are kept so time goes on even though the rest of the state returns to
    // the saved copy.
    m.state.cycles = cycles_spent;
    put_stack_back();
    return stopped;
}

// Called from inside a running override to let the guest's own instruction at the override's pc
// run. It arms the one-shot and returns a continuing native-override exit for the override to
// return, which makes run_into's next turn skip the lookup there once.
ExecutionExit Executor::continue_original() {
    Impl& m = *impl_;
    if (m.active_overrides.empty()) {
        throw std::logic_error("continue_original requires an active native override");
    }
    const ExecutionIdentity id = m.active_overrides.back();
    // The override must still be at its own pc in the current image, and a second call before the
    // first one-shot is used is refused.
    if (id.tag != m.image.tag || id.generation != m.image.generation || id.address != m.state.pc || m.one_shot.armed) {
        throw std::logic_error("continue_original requires the current override PC");
    }
    m.one_shot = OneShotResume{id.tag, id.generation, id.address, true};
    ExecutionExit exit;
    exit.reason = ExitReason::native_override;
    exit.continue_execution = true;
    exit.image = ImageIdentity{id.tag, id.generation};
    exit.pc = id.address;
    return exit;
}

// Marks the filter stale so the next batch run stops at the new pc; returns what the set reports
// for the add.
bool Executor::set_breakpoint(std::uint32_t pc) {
    impl_->watched_stale = true;
    return impl_->breakpoints.add(pc);
}

bool Executor::clear_breakpoint(std::uint32_t pc) {
    impl_->watched_stale = true;
    return impl_->breakpoints.remove(pc);
}

void Executor::clear_breakpoints() noexcept {
    impl_->watched_stale = true;
    impl_->breakpoints.clear();
}

std::size_t Executor::breakpoints(std::uint32_t* out, std::size_t count) const noexcept {
    return impl_->breakpoints.copy(out, count);
}

void Executor::set_breakpoint_handler(BreakpointHandler handler) { impl_->breakpoint_handler = std::move(handler); }

std::size_t Executor::recent_execution(ExecutionTraceEntry* out, std::size_t count) const noexcept {
    return impl_->trace.copy_recent(out, count);
}

}  // namespace vessimark
