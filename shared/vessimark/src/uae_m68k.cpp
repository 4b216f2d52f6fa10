// The plain-function step interface over our 68000 core (m68k::step).
//
// The core keeps no state between steps and reports faults as results, and
// its m68k::State has the adapter state's layout byte for byte, so a step runs
// the core on the caller's record in place: loading and exporting the state
// are no copies at all. (Copying 92 bytes in and out of a record the core has
// just written in narrow stores stalls store forwarding and cost half the
// core's speed.) What the adapter adds is the context (callbacks, log sink),
// the once-per-process opcode table build, the per-thread active context that
// diagnostics go to, and the result record. Seeing one record as the other
// type is why this file (and puae_core.cpp) is built without strict aliasing.
#include "vessimark/uae_m68k.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>

#include "m68k/core.h"

struct uae_m68k_context {
    uae_m68k_callbacks callbacks;
    void* user;
    uae_m68k_log_sink sink;
    bool has_sink;
    uint64_t dropped_diagnostics;
    m68k::Bus bus;  // the core's view of the callbacks, bound to this context
};

static_assert(sizeof(uae_m68k_step_result) == sizeof(m68k::StepResult));
static_assert(offsetof(uae_m68k_step_result, fault_code) == offsetof(m68k::StepResult, fault_code));
static_assert(offsetof(uae_m68k_step_result, cycles) == offsetof(m68k::StepResult, cycles));
static_assert(offsetof(uae_m68k_step_result, fault_address) == offsetof(m68k::StepResult, fault_address));
static_assert(offsetof(uae_m68k_step_result, opcode) == offsetof(m68k::StepResult, opcode));
static_assert(offsetof(uae_m68k_step_result, vector) == offsetof(m68k::StepResult, vector));
static_assert(offsetof(uae_m68k_step_result, completed) == offsetof(m68k::StepResult, completed));
static_assert(static_cast<uint32_t>(m68k::Status::fault) == UAE_M68K_STATUS_MEMORY_FAULT);
static_assert(static_cast<uint32_t>(m68k::Status::no_progress) == UAE_M68K_STATUS_NO_PROGRESS);
static_assert(static_cast<uint32_t>(m68k::Status::exception) == UAE_M68K_STATUS_EXCEPTION);
static_assert(sizeof(uae_m68k_state) == sizeof(m68k::State));
static_assert(alignof(uae_m68k_state) == alignof(m68k::State));
static_assert(offsetof(uae_m68k_state, d) == offsetof(m68k::State, d));
static_assert(offsetof(uae_m68k_state, a) == offsetof(m68k::State, a));
static_assert(offsetof(uae_m68k_state, pc) == offsetof(m68k::State, pc));
static_assert(offsetof(uae_m68k_state, sr) == offsetof(m68k::State, sr));
static_assert(offsetof(uae_m68k_state, usp) == offsetof(m68k::State, usp));
static_assert(offsetof(uae_m68k_state, ssp) == offsetof(m68k::State, ssp));
static_assert(offsetof(uae_m68k_state, prefetch) == offsetof(m68k::State, prefetch));
static_assert(offsetof(uae_m68k_state, prefetch_pc) == offsetof(m68k::State, prefetch_pc));
static_assert(offsetof(uae_m68k_state, prefetch_valid) == offsetof(m68k::State, prefetch_valid));
static_assert(offsetof(uae_m68k_state, pending_interrupt_level) == offsetof(m68k::State, pending_interrupt));
static_assert(offsetof(uae_m68k_state, stopped) == offsetof(m68k::State, stopped));
static_assert(offsetof(uae_m68k_state, halted) == offsetof(m68k::State, halted));

namespace {

constexpr std::size_t kLogBufferSize = 512;
constexpr char kFormatFailed[] = "PUAE diagnostic formatting failed";

// 0 not built, 1 being built, 2 ready.
std::atomic<int> table_state{0};

// The context whose sink diagnostics on this thread go to.
thread_local uae_m68k_context* active_context = nullptr;

// Makes a context active for its lifetime and restores the previous one.
class ActiveContext {
public:
    explicit ActiveContext(uae_m68k_context* context) : previous_(active_context) { active_context = context; }
    ~ActiveContext() { active_context = previous_; }
    ActiveContext(const ActiveContext&) = delete;
    ActiveContext& operator=(const ActiveContext&) = delete;

private:
    uae_m68k_context* previous_;
};

void build_opcode_table_once() {
    int expected = 0;
    if (table_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        m68k::initialize();
        unsigned instructions = 0;
        for (unsigned op = 0; op < 0x10000; ++op) {
            instructions += m68k::is_instruction(static_cast<uint16_t>(op)) ? 1 : 0;
        }
        uae_m68k_write_log("68000 opcode table built: %u of 65536 opcodes are instructions", instructions);
        table_state.store(2, std::memory_order_release);
        return;
    }
    while (table_state.load(std::memory_order_acquire) != 2) {
        std::this_thread::yield();
    }
}

uint32_t bus_read(void* user, uint32_t address, uint32_t size, bool instruction, uint32_t* value) {
    const auto* context = static_cast<const uae_m68k_context*>(user);
    const uae_m68k_read_request request{address, static_cast<uint8_t>(size),
                                        static_cast<uint8_t>(instruction ? UAE_M68K_READ_INSTRUCTION : 0)};
    return context->callbacks.read(context->user, &request, value);
}

uint32_t bus_write(void* user, uint32_t address, uint32_t size, uint32_t value) {
    const auto* context = static_cast<const uae_m68k_context*>(user);
    const uae_m68k_write_request request{address, value, static_cast<uint8_t>(size)};
    return context->callbacks.write(context->user, &request);
}

uint8_t bus_interrupt_ack(void* user, uint32_t level) {
    const auto* context = static_cast<const uae_m68k_context*>(user);
    return context->callbacks.interrupt_ack(context->user, static_cast<int>(level));
}

void bus_reset(void* user) {
    const auto* context = static_cast<const uae_m68k_context*>(user);
    context->callbacks.reset(context->user);
}

}  // namespace

extern "C" {

uae_m68k_context* uae_m68k_context_create(const uae_m68k_callbacks* callbacks, void* user,
                                          const uae_m68k_log_sink* log_sink) {
    if (callbacks == nullptr || callbacks->read == nullptr || callbacks->write == nullptr) {
        return nullptr;
    }
    auto* context = new (std::nothrow) uae_m68k_context{};
    if (context == nullptr) {
        return nullptr;
    }
    context->callbacks = *callbacks;
    context->user = user;
    context->bus = m68k::Bus{&bus_read, &bus_write, callbacks->interrupt_ack ? &bus_interrupt_ack : nullptr,
                             callbacks->reset ? &bus_reset : nullptr, context};
    if (log_sink != nullptr && log_sink->write != nullptr) {
        context->sink = *log_sink;
        context->has_sink = true;
    }
    const ActiveContext active(context);
    build_opcode_table_once();
    return context;
}

void uae_m68k_context_destroy(uae_m68k_context* context) { delete context; }

uint64_t uae_m68k_context_dropped_diagnostics(const uae_m68k_context* context) {
    return context != nullptr ? context->dropped_diagnostics : 0;
}

uae_m68k_step_result uae_m68k_step(uae_m68k_context* context, uae_m68k_state* state) {
    uae_m68k_step_result result;
    if (context == nullptr || state == nullptr) {
        result = uae_m68k_step_result{};
        result.status = UAE_M68K_STATUS_NO_PROGRESS;
        return result;
    }
    const ActiveContext active(context);
    const uint8_t pending = state->pending_interrupt_level;
    // The core's result has this record's layout: it is built in place (no
    // copy to re-read narrow fields from).
    ::new (static_cast<void*>(&result))
        m68k::StepResult(m68k::step(*reinterpret_cast<m68k::State*>(state), context->bus));
    state->pending_interrupt_level = pending;
    if (result.status == UAE_M68K_STATUS_MEMORY_FAULT) [[unlikely]] {
        // The words the core holds after a fault need not be the ones at the
        // exported pc: make the next step fetch them again.
        state->prefetch_valid = 0;
        result.cycles = 0;
        result.vector = 0;
        result.completed = 0;
    }
    return result;
}

void uae_m68k_write_log(const char* format, ...) {
    uae_m68k_context* context = active_context;
    if (context == nullptr) {
        return;
    }
    if (!context->has_sink) {
        if (context->dropped_diagnostics != std::numeric_limits<uint64_t>::max()) {
            ++context->dropped_diagnostics;
        }
        return;
    }
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    uae_m68k_log_event event{};
    if (formatted < 0) {
        event.text = kFormatFailed;
        event.length = sizeof kFormatFailed - 1;
    } else {
        event.text = buffer;
        event.length = static_cast<std::size_t>(formatted) < kLogBufferSize - 1 ? static_cast<std::size_t>(formatted)
                                                                                : kLogBufferSize - 1;
        event.truncated = static_cast<std::size_t>(formatted) > kLogBufferSize - 1;
    }
    context->sink.write(context->sink.user, &event);
}

}  // extern "C"
