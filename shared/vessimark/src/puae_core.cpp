/*
 * Adapts the PUAE 68000 library to the executor's Memory, Logger and CpuState. The constructor
 * creates a library context whose read, write and log callbacks receive this Impl and route to the
 * given Memory and Logger. step runs one instruction directly on the caller's CpuState and
 * normalizes its padding and flag bytes. It then turns the library's result into a StepResult,
 * reporting RTE separately so callers can end an interrupt handler on it.
 */
#include "vessimark/detail/puae_core.hpp"

#include <stdexcept>
#include <string_view>

#include "vessimark/uae_m68k.h"

namespace vessimark::detail {

// These layout checks are what make the reinterpret_cast in step sound: every field the library
// touches sits at the same offset in CpuState.
static_assert(sizeof(uae_m68k_state) == kCpuStateCoreBytes);
static_assert(offsetof(uae_m68k_state, a) == offsetof(CpuState, a));
static_assert(offsetof(uae_m68k_state, pc) == offsetof(CpuState, pc));
static_assert(offsetof(uae_m68k_state, sr) == offsetof(CpuState, sr));
static_assert(offsetof(uae_m68k_state, usp) == offsetof(CpuState, usp));
static_assert(offsetof(uae_m68k_state, ssp) == offsetof(CpuState, ssp));
static_assert(offsetof(uae_m68k_state, prefetch) == offsetof(CpuState, prefetch));
static_assert(offsetof(uae_m68k_state, prefetch_pc) == offsetof(CpuState, prefetch_pc));
static_assert(offsetof(uae_m68k_state, prefetch_valid) == offsetof(CpuState, prefetch_valid));
static_assert(offsetof(uae_m68k_state, pending_interrupt_level) == offsetof(CpuState, pending_interrupt_level));
static_assert(offsetof(uae_m68k_state, stopped) == offsetof(CpuState, stopped));
static_assert(offsetof(uae_m68k_state, halted) == offsetof(CpuState, halted));

// The callbacks return these converted codes straight to the library, so the conversion must
// produce the library's own fault codes.
static_assert(fault_code_from_memory_status(MemoryStatus::unmapped) == UAE_M68K_FAULT_BUS_ERROR);
static_assert(fault_code_from_memory_status(MemoryStatus::misaligned) == UAE_M68K_FAULT_ADDRESS_ERROR);

namespace {

// A normally executed step with this opcode is reported as executed_rte.
constexpr std::uint16_t kOpcodeRte = 0x4E73;

}  // namespace

struct PuaeCore::Impl {
    Memory* memory;
    Logger* logger;
    // Created in the constructor and destroyed in the destructor.
    uae_m68k_context* context = nullptr;

    // Hands over the value even on failure; the returned fault code tells the library whether to
    // use it.
    template <typename T>
    static std::uint32_t deliver(const MemoryRead<T>& r, std::uint32_t* value) {
        *value = r.value;
        return fault_code_from_memory_status(r.status);
    }

    static std::uint32_t read(void* user, const uae_m68k_read_request* request, std::uint32_t* value) {
        Memory& memory = *static_cast<Impl*>(user)->memory;
        // Sizes 1 and 2 are byte and word reads; any other size is served as a 32-bit read.
        switch (request->size) {
        case 1: return deliver(memory.read8(request->address), value);
        case 2: return deliver(memory.read16(request->address), value);
        default: return deliver(memory.read32(request->address), value);
        }
    }

    static std::uint32_t write(void* user, const uae_m68k_write_request* request) {
        Memory& memory = *static_cast<Impl*>(user)->memory;
        // As with reads, any size other than 1 or 2 is written as a long, and narrower values are
        // truncated to the access width.
        switch (request->size) {
        case 1:
            return fault_code_from_memory_status(
                memory.write8({request->address, static_cast<std::uint8_t>(request->value)}));
        case 2:
            return fault_code_from_memory_status(
                memory.write16({request->address, static_cast<std::uint16_t>(request->value)}));
        default: return fault_code_from_memory_status(memory.write32({request->address, request->value}));
        }
    }

    static void log(void* user, const uae_m68k_log_event* event) {
        // The view uses the event's explicit length, so the text need not be null-terminated.
        static_cast<Impl*>(user)->logger->write(kLogCoreDiagnostic, "puae",
                                                std::string_view(event->text, event->length));
    }
};

PuaeCore::PuaeCore(Memory& memory, Logger& logger) : impl_(std::make_unique<Impl>()) {
    impl_->memory = &memory;
    impl_->logger = &logger;
    // The Impl's heap address is the user pointer for both callbacks and the log sink; it stays
    // fixed for the context's life because impl_ owns it.
    const uae_m68k_callbacks callbacks{&Impl::read, &Impl::write, nullptr, nullptr};
    const uae_m68k_log_sink sink{&Impl::log, impl_.get()};
    impl_->context = uae_m68k_context_create(&callbacks, impl_.get(), &sink);
    // On failure the exception leaves the constructor, and impl_ is freed by its unique_ptr.
    if (impl_->context == nullptr) {
        throw std::runtime_error("PUAE 68000 context creation failed");
    }
}

PuaeCore::~PuaeCore() { uae_m68k_context_destroy(impl_->context); }

// The adapter steps on the state's leading 92 bytes in place, seen as its own
// record (same layout, checked above; this file is built without strict
// aliasing): loading and exporting them costs no copy, and the trailing fields
// stay untouched.
StepResult PuaeCore::step(CpuState& state) {
    const uae_m68k_step_result r = uae_m68k_step(impl_->context, reinterpret_cast<uae_m68k_state*>(&state));
    // Leaves the same tidy state as Impl::tidy_state in the executor. Example: a stopped byte of
    // 0xFF is rewritten to 1.
    state.padding0[0] = state.padding0[1] = 0;
    if ((state.prefetch_valid | state.stopped | state.halted) > 1) [[unlikely]] {
        state.prefetch_valid = state.prefetch_valid ? 1 : 0;
        state.stopped = state.stopped ? 1 : 0;
        state.halted = state.halted ? 1 : 0;
    }

    StepResult result;
    switch (r.status) {
    case UAE_M68K_STATUS_MEMORY_FAULT: result.status = StepStatus::memory_fault; break;
    case UAE_M68K_STATUS_NO_PROGRESS: result.status = StepStatus::no_progress; break;
    case UAE_M68K_STATUS_EXCEPTION: result.status = StepStatus::exception; break;
    // Any status other than the three above is an executed instruction.
    default: result.status = r.opcode == kOpcodeRte ? StepStatus::executed_rte : StepStatus::executed; break;
    }
    result.cycles = r.cycles;
    // Fault fields are copied whatever the status; the executor reads them only for the matching
    // status.
    result.fault_kind = memory_status_from_fault_code(r.fault_code);
    result.fault_address = r.fault_address;
    result.opcode = r.opcode;
    result.vector = r.vector;
    result.completed = r.completed != 0;
    return result;
}

}  // namespace vessimark::detail
