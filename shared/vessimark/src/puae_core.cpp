#include "vessimark/detail/puae_core.hpp"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "vessimark/uae_m68k.h"

namespace vessimark::detail {

static_assert(sizeof(uae_m68k_state) == kCpuStateCoreBytes);
static_assert(offsetof(uae_m68k_state, a) == offsetof(CpuState, a));
static_assert(offsetof(uae_m68k_state, pc) == offsetof(CpuState, pc));
static_assert(offsetof(uae_m68k_state, sr) == offsetof(CpuState, sr));
static_assert(offsetof(uae_m68k_state, usp) == offsetof(CpuState, usp));
static_assert(offsetof(uae_m68k_state, ssp) == offsetof(CpuState, ssp));
static_assert(offsetof(uae_m68k_state, prefetch) == offsetof(CpuState, prefetch));
static_assert(offsetof(uae_m68k_state, prefetch_pc) == offsetof(CpuState, prefetch_pc));
static_assert(offsetof(uae_m68k_state, prefetch_valid) == offsetof(CpuState, prefetch_valid));
static_assert(offsetof(uae_m68k_state, pending_interrupt_level) ==
              offsetof(CpuState, pending_interrupt_level));
static_assert(offsetof(uae_m68k_state, stopped) == offsetof(CpuState, stopped));
static_assert(offsetof(uae_m68k_state, halted) == offsetof(CpuState, halted));

namespace {

constexpr std::uint16_t kOpcodeRte = 0x4E73;

}  // namespace

std::uint32_t fault_code_from_memory_status(MemoryStatus status) noexcept
{
    switch (status) {
    case MemoryStatus::ok: return 0;
    case MemoryStatus::unmapped: return UAE_M68K_FAULT_BUS_ERROR;
    case MemoryStatus::misaligned: return UAE_M68K_FAULT_ADDRESS_ERROR;
    case MemoryStatus::failure: return 2;
    }
    return UAE_M68K_FAULT_BUS_ERROR;
}

MemoryStatus memory_status_from_fault_code(std::uint32_t code) noexcept
{
    switch (code) {
    case 0: return MemoryStatus::ok;
    case UAE_M68K_FAULT_BUS_ERROR: return MemoryStatus::unmapped;
    case 2: return MemoryStatus::failure;
    case UAE_M68K_FAULT_ADDRESS_ERROR: return MemoryStatus::misaligned;
    default: return MemoryStatus::unmapped;
    }
}

struct PuaeCore::Impl {
    Memory* memory;
    Logger* logger;
    uae_m68k_context* context = nullptr;

    static std::uint32_t read(void* user, const uae_m68k_read_request* request, std::uint32_t* value)
    {
        Memory& memory = *static_cast<Impl*>(user)->memory;
        MemoryStatus status;
        switch (request->size) {
        case 1: {
            const auto r = memory.read8(request->address);
            *value = r.value;
            status = r.status;
            break;
        }
        case 2: {
            const auto r = memory.read16(request->address);
            *value = r.value;
            status = r.status;
            break;
        }
        default: {
            const auto r = memory.read32(request->address);
            *value = r.value;
            status = r.status;
            break;
        }
        }
        return fault_code_from_memory_status(status);
    }

    static std::uint32_t write(void* user, const uae_m68k_write_request* request)
    {
        Memory& memory = *static_cast<Impl*>(user)->memory;
        switch (request->size) {
        case 1:
            return fault_code_from_memory_status(
                memory.write8({request->address, static_cast<std::uint8_t>(request->value)}));
        case 2:
            return fault_code_from_memory_status(
                memory.write16({request->address, static_cast<std::uint16_t>(request->value)}));
        default:
            return fault_code_from_memory_status(memory.write32({request->address, request->value}));
        }
    }

    static void log(void* user, const uae_m68k_log_event* event)
    {
        static_cast<Impl*>(user)->logger->write(kLogCoreDiagnostic, "puae",
                                                std::string_view(event->text, event->length));
    }
};

PuaeCore::PuaeCore(Memory& memory, Logger& logger) : impl_(std::make_unique<Impl>())
{
    impl_->memory = &memory;
    impl_->logger = &logger;
    const uae_m68k_callbacks callbacks{&Impl::read, &Impl::write, nullptr, nullptr};
    const uae_m68k_log_sink sink{&Impl::log, impl_.get()};
    impl_->context = uae_m68k_context_create(&callbacks, impl_.get(), &sink);
    if (impl_->context == nullptr) {
        throw std::runtime_error("PUAE 68000 context creation failed");
    }
}

PuaeCore::~PuaeCore()
{
    uae_m68k_context_destroy(impl_->context);
}

StepResult PuaeCore::step(CpuState& state)
{
    uae_m68k_state core;
    std::memcpy(&core, &state, sizeof core);
    const uae_m68k_step_result r = uae_m68k_step(impl_->context, &core);

    std::memcpy(static_cast<void*>(&state), &core, sizeof core);
    state.padding0[0] = state.padding0[1] = 0;
    state.prefetch_valid = core.prefetch_valid ? 1 : 0;
    state.stopped = core.stopped ? 1 : 0;
    state.halted = core.halted ? 1 : 0;

    StepResult result;
    switch (r.status) {
    case UAE_M68K_STATUS_MEMORY_FAULT: result.status = StepStatus::memory_fault; break;
    case UAE_M68K_STATUS_NO_PROGRESS: result.status = StepStatus::no_progress; break;
    case UAE_M68K_STATUS_EXCEPTION: result.status = StepStatus::exception; break;
    default:
        result.status = r.opcode == kOpcodeRte ? StepStatus::executed_rte : StepStatus::executed;
        break;
    }
    result.cycles = r.cycles;
    result.fault_kind = memory_status_from_fault_code(r.fault_code);
    result.fault_address = r.fault_address;
    result.opcode = r.opcode;
    result.vector = r.vector;
    result.completed = r.completed != 0;
    return result;
}

}  // namespace vessimark::detail
