// Routes the core conformance runner's single step through PuaeCore::step.
//
// vessimark_puae_conformance is the core's own runner (same vector reader,
// same comparisons, same exemptions) linked with --wrap on m68k::execute, so
// every vector goes through the adapter and the CpuState copy instead of the
// bare core.
//
// The runner compares at the instruction boundary, before any trace
// exception, while PuaeCore::step always takes the trace exception when the
// trace bit was set. For those vectors the trace entry is checked here (frame
// contents, status register, vector 9's handler, 34 cycles) and then taken
// back (registers, the three frame writes, the cycles), so the runner sees the
// boundary. When the trace entry itself faults (the instruction left an odd
// supervisor stack), there is no boundary to take back to: the step must then
// equal the bare core's m68k::step exactly, and the runner is handed the bare
// core's boundary (m68k::execute) for its comparison. Anything else is
// reported to the runner as a fault with code kBadTraceEntry.
//
// Built with VESSIMARK_CONFORMANCE_THROUGH_EXECUTOR (vessimark_executor_conformance),
// the step is instead an Executor::execute of one instruction: the executor's
// run of the core on its own state, with its bus, trace ring and watch filter.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "m68k/core.h"
#include "vessimark/cpu_state.hpp"
#include "vessimark/detail/puae_core.hpp"
#include "vessimark/executor.hpp"

m68k::StepResult step_through_puae(m68k::State& state,
                                   const m68k::Bus& bus) __asm__("__wrap__ZN4m68k7executeERNS_5StateERKNS_3BusE");
m68k::StepResult bare_execute(m68k::State& state,
                              const m68k::Bus& bus) __asm__("__real__ZN4m68k7executeERNS_5StateERKNS_3BusE");

// Referenced so the link fails if m68k::execute changes its signature (the
// wrap would otherwise silently stop applying).
[[gnu::used]] static auto* const kWrappedExecute = &bare_execute;

namespace {

constexpr std::uint32_t kBadTraceEntry = 0x7ACE;
constexpr std::uint8_t kTraceVector = 9;
constexpr std::uint16_t kOpcodeStop = 0x4E72;

// Guest memory over the runner's bus callbacks. Writes are held in a journal
// (reads see them) and reach the bus only at commit, so the trace frame can
// be left out.
class JournalMemory final : public vessimark::Memory {
public:
    void begin(const m68k::Bus& bus) {
        bus_ = &bus;
        journal_.clear();
    }

    std::uint8_t byte(std::uint32_t address) const {
        for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
            const std::uint32_t offset = address - it->address;
            if (offset < it->size) {
                return static_cast<std::uint8_t>(it->value >> (8 * (it->size - 1 - offset)));
            }
        }
        std::uint32_t value = 0;
        bus_->read(bus_->user, address, 1, false, &value);
        return static_cast<std::uint8_t>(value);
    }
    std::uint16_t word(std::uint32_t address) const {
        return static_cast<std::uint16_t>(byte(address) << 8 | byte(address + 1));
    }

    struct Write {
        std::uint32_t address;
        std::uint32_t size;
        std::uint32_t value;
    };
    const std::vector<Write>& journal() const { return journal_; }

    // Bus callbacks over this journal, for the bare core.
    m68k::Bus as_bus() { return m68k::Bus{&bus_read, &bus_write, nullptr, nullptr, this}; }

    // Sends every journalled write but the last `held_back` to the bus.
    void commit(std::size_t held_back) {
        for (std::size_t i = 0; i + held_back < journal_.size(); ++i) {
            const Write& w = journal_[i];
            if (w.size == 4) {
                bus_->write(bus_->user, w.address, 2, w.value >> 16);
                bus_->write(bus_->user, w.address + 2, 2, w.value & 0xFFFF);
            } else {
                bus_->write(bus_->user, w.address, w.size, w.value);
            }
        }
    }

    vessimark::MemoryRead<std::uint8_t> read8(std::uint32_t a) override { return {byte(a), ok}; }
    vessimark::MemoryRead<std::uint16_t> read16(std::uint32_t a) override { return {word(a), ok}; }
    vessimark::MemoryRead<std::uint32_t> read32(std::uint32_t a) override {
        return {std::uint32_t{word(a)} << 16 | word(a + 2), ok};
    }
    vessimark::MemoryStatus write8(const vessimark::MemoryWrite<std::uint8_t>& w) override {
        journal_.push_back({w.address, 1, w.value});
        return ok;
    }
    vessimark::MemoryStatus write16(const vessimark::MemoryWrite<std::uint16_t>& w) override {
        journal_.push_back({w.address, 2, w.value});
        return ok;
    }
    vessimark::MemoryStatus write32(const vessimark::MemoryWrite<std::uint32_t>& w) override {
        journal_.push_back({w.address, 4, w.value});
        return ok;
    }

private:
    static std::uint32_t bus_read(void* user, std::uint32_t a, std::uint32_t size, bool, std::uint32_t* value) {
        auto* self = static_cast<JournalMemory*>(user);
        *value = size == 1 ? self->byte(a) : self->word(a);
        return 0;
    }
    static std::uint32_t bus_write(void* user, std::uint32_t a, std::uint32_t size, std::uint32_t value) {
        static_cast<JournalMemory*>(user)->journal_.push_back({a, size, value});
        return 0;
    }

    static constexpr vessimark::MemoryStatus ok = vessimark::MemoryStatus::ok;
    const m68k::Bus* bus_ = nullptr;
    std::vector<Write> journal_;
};

class SilentLogger final : public vessimark::Logger {
public:
    void write(vessimark::LogLevel, std::string_view, std::string_view) override {}
};

struct Binding {
    JournalMemory memory;
    JournalMemory bare_memory;
    SilentLogger logger;
    vessimark::detail::PuaeCore core{memory, logger};
    vessimark::Executor executor{vessimark::RuntimeConfig{1}, memory, logger};

    Binding() { executor.replace_image(1); }

    // One instruction (or interrupt, or fault) on the state.
    vessimark::detail::StepResult step(vessimark::CpuState& cpu) {
#ifdef VESSIMARK_CONFORMANCE_THROUGH_EXECUTOR
        using vessimark::ExitReason;
        using vessimark::detail::StepStatus;
        vessimark::CpuState& s = executor.state();
        s = cpu;
        const vessimark::ExecutionExit exit = executor.execute(1);
        vessimark::detail::StepResult r;
        r.cycles = exit.cycles;
        // The step's opcode as the trace ring recorded it.
        vessimark::ExecutionTraceEntry last{};
        executor.recent_execution(&last, 1);
        r.opcode = last.opcode;
        switch (exit.reason) {
        case ExitReason::instruction_budget:
            r.status = StepStatus::executed;
            r.completed = true;
            break;
        case ExitReason::exception:
            r.status = StepStatus::exception;
            r.vector = s.last_vector;
            r.completed = exit.instructions == 1;
            break;
        case ExitReason::memory_fault:
            r.status = StepStatus::memory_fault;
            r.fault_kind = exit.fault_kind;
            r.fault_address = s.fault_address;
            break;
        default: r.status = StepStatus::no_progress; break;
        }
        std::memcpy(static_cast<void*>(&cpu), &s, vessimark::kCpuStateCoreBytes);
        return r;
#else
        return core.step(cpu);
#endif
    }
};

Binding& binding() {
    static Binding b;
    return b;
}

// Checks the trace entry that ended the step and takes it back to the
// instruction boundary. False when the entry is not the one the trace
// exception must build.
bool take_back_trace(vessimark::CpuState& s, vessimark::detail::StepResult& r, const JournalMemory& memory) {
    const auto& journal = memory.journal();
    if (journal.size() < 3 || r.cycles < 34) return false;
    const std::uint32_t sp = s.a[7];
    const JournalMemory::Write& high = journal[journal.size() - 3];
    const JournalMemory::Write& low = journal[journal.size() - 2];
    const JournalMemory::Write& status = journal[journal.size() - 1];
    if (high.address != sp + 2 || low.address != sp + 4 || status.address != sp || high.size != 2 || low.size != 2 ||
        status.size != 2) {
        return false;
    }
    const std::uint32_t boundary_pc = high.value << 16 | low.value;
    const std::uint16_t boundary_sr = static_cast<std::uint16_t>(status.value);
    const std::uint32_t handler =
        std::uint32_t{memory.word(kTraceVector * 4)} << 16 | memory.word(kTraceVector * 4 + 2);
    if (s.sr != ((boundary_sr | vessimark::kSrSupervisor) & ~vessimark::kSrTrace) || s.pc != handler || s.ssp != sp) {
        return false;
    }
    s.sr = boundary_sr;
    s.pc = boundary_pc;
    s.ssp = sp + 6;
    s.a[7] = (boundary_sr & vessimark::kSrSupervisor) ? s.ssp : s.usp;
    s.prefetch = memory.word(boundary_pc) | std::uint32_t{memory.word(boundary_pc + 2)} << 16;
    s.prefetch_pc = boundary_pc;
    s.prefetch_valid = 1;
    // Entering the trace exception ended a STOP; at the boundary it still holds.
    if (r.opcode == kOpcodeStop) s.stopped = 1;
    r.cycles -= 34;
    r.vector = 0;
    r.status = vessimark::detail::StepStatus::executed;
    return true;
}

bool same_writes(const JournalMemory& a, const JournalMemory& b) {
    const auto& x = a.journal();
    const auto& y = b.journal();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.address == q.address && p.size == q.size && p.value == q.value;
           });
}

// A traced step that faulted: true when the bare core's step (which traces
// too) ends in the same fault with the same state and writes, and its
// untraced execute does not fault, i.e. the trace entry is what faulted.
// `boundary` then holds the bare core's instruction boundary.
bool trace_entry_faulted(const m68k::State& initial, const vessimark::CpuState& through_puae,
                         const vessimark::detail::StepResult& r, const m68k::Bus& bus, m68k::State& boundary,
                         m68k::StepResult& boundary_result) {
    Binding& b = binding();
    b.bare_memory.begin(bus);
    m68k::State bare = initial;
    const m68k::Bus bare_bus = b.bare_memory.as_bus();
    const m68k::StepResult stepped = m68k::step(bare, bare_bus);
    if (stepped.status != m68k::Status::fault ||
        stepped.fault_code != vessimark::detail::fault_code_from_memory_status(r.fault_kind) ||
        stepped.fault_address != r.fault_address || std::memcmp(&bare, &through_puae, sizeof bare) != 0 ||
        !same_writes(b.memory, b.bare_memory)) {
        return false;
    }
    b.bare_memory.begin(bus);
    boundary = initial;
    boundary_result = bare_execute(boundary, bare_bus);
    if (boundary_result.status == m68k::Status::fault) return false;
    b.bare_memory.commit(0);
    return true;
}

}  // namespace

m68k::StepResult step_through_puae(m68k::State& state, const m68k::Bus& bus) {
    Binding& b = binding();
    b.memory.begin(bus);
    vessimark::CpuState cpu;
    std::memcpy(static_cast<void*>(&cpu), &state, vessimark::kCpuStateCoreBytes);
    const bool traced = state.sr & m68k::kSrTrace;

    vessimark::detail::StepResult r = b.step(cpu);
    if (traced && r.status == vessimark::detail::StepStatus::memory_fault) {
        m68k::State boundary;
        m68k::StepResult boundary_result;
        if (trace_entry_faulted(state, cpu, r, bus, boundary, boundary_result)) {
            state = boundary;
            return boundary_result;
        }
    }
    std::size_t held_back = 0;
    if (traced && r.status == vessimark::detail::StepStatus::exception && r.vector == kTraceVector && r.completed) {
        if (!take_back_trace(cpu, r, b.memory)) {
            b.memory.commit(0);
            m68k::StepResult bad{};
            bad.status = m68k::Status::fault;
            bad.fault_code = kBadTraceEntry;
            bad.fault_address = cpu.pc;
            return bad;
        }
        held_back = 3;
    }
    b.memory.commit(held_back);
    std::memcpy(&state, &cpu, vessimark::kCpuStateCoreBytes);

    m68k::StepResult out{};
    switch (r.status) {
    case vessimark::detail::StepStatus::executed:
    case vessimark::detail::StepStatus::executed_rte: out.status = m68k::Status::executed; break;
    case vessimark::detail::StepStatus::memory_fault: out.status = m68k::Status::fault; break;
    case vessimark::detail::StepStatus::exception: out.status = m68k::Status::exception; break;
    case vessimark::detail::StepStatus::no_progress: out.status = m68k::Status::no_progress; break;
    }
    out.fault_code = vessimark::detail::fault_code_from_memory_status(r.fault_kind);
    out.cycles = static_cast<std::uint32_t>(r.cycles);
    out.fault_address = r.fault_address;
    out.opcode = r.opcode;
    out.vector = r.vector;
    out.completed = r.completed ? 1 : 0;
    return out;
}
