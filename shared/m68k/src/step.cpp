// The step: interrupts, the prefetch words, dispatch through the opcode table,
// trace, exception entry and fault reporting.
#include <atomic>
#include <mutex>
#include <type_traits>

#include "cpu.h"

namespace m68k::detail {

// A fault unwinds to the step with a C++ exception: no cost at all on steps
// without a fault (a jump buffer armed on every step measured about 40% slower
// for single steps). The exception object is the only allocation, made only
// by the step that faults.
void raise_fault(uint32_t code, uint32_t address) { throw Fault{code, address}; }

void illegal_instruction(Cpu& c, uint32_t opcode) {
    uint8_t v = kVectorIllegal;
    if ((opcode >> 12) == 0xA)
        v = kVectorLineA;
    else if ((opcode >> 12) == 0xF)
        v = kVectorLineF;
    c.exception(v, c.instr_pc);
}

void Cpu::exception(uint8_t v, uint32_t stacked) {
    uint16_t old_sr = s.sr;
    if (!(old_sr & kSrSupervisor)) {
        s.usp = s.a[7];
        s.a[7] = s.ssp;
    }
    s.sr = static_cast<uint16_t>((old_sr | kSrSupervisor) & ~kSrTrace);
    uint32_t sp = s.a[7];
    if ((sp - 4) & 1) raise_fault(kFaultAddressError, sp - 4);
    write16(sp - 4, stacked >> 16);
    write16(sp - 2, stacked & 0xFFFF);
    write16(sp - 6, old_sr);
    s.a[7] = sp - 6;
    s.stopped = 0;
    vector = v;
    cycles += 34;
    uint32_t hi = fetch16(v * 4u);
    uint32_t target = (hi << 16) | fetch16(v * 4u + 2);
    jump(target);  // the end of the instruction fetches the word after
}

namespace {

Table g_table;
std::atomic<bool> g_table_ready{false};
std::once_flag g_table_once;

void build_table() {
    for (auto& h : g_table.h) h = &illegal_instruction;
    add_move_ops(g_table);
    add_arith_ops(g_table);
    add_logic_ops(g_table);
    add_shift_ops(g_table);
    add_bit_ops(g_table);
    add_bcd_ops(g_table);
    add_flow_ops(g_table);
    add_misc_ops(g_table);
    add_muldiv_ops(g_table);
    g_table_ready.store(true, std::memory_order_release);
}

inline const Table& opcode_table() {
    if (!g_table_ready.load(std::memory_order_acquire)) std::call_once(g_table_once, build_table);
    return g_table;
}

// Halted, stopped or an interrupt to take: the rare cases before an
// instruction. Returns true when the step is over (r tells how).
[[gnu::noinline]] bool before_instruction(Cpu& c, StepResult& r) {
    State& state = c.s;
    if (state.halted) {
        r.status = Status::no_progress;
        return true;
    }
    uint32_t mask = (state.sr & kSrMask) >> 8;
    if (state.pending_interrupt > mask) {
        uint32_t level = state.pending_interrupt & 7;
        uint8_t v = c.bus.interrupt_ack ? c.bus.interrupt_ack(c.bus.user, level)
                                        : static_cast<uint8_t>(kVectorAutovectorBase + level);
        c.exception(v, c.pc - 2);
        c.advance();
        // The frame holds the status from before; the mask rises to the level.
        state.sr = static_cast<uint16_t>((state.sr & ~kSrMask) | (level << 8));
        r.status = Status::exception;
        r.vector = v;
        r.cycles = 44;
        return true;
    }
    if (state.stopped) {
        r.status = Status::no_progress;
        return true;
    }
    return false;
}

// Executes the opcode in c.ir, then the trace exception when the trace bit
// was set and the instruction entered no exception of its own. Leaves the
// next instruction's words in c.ir and c.irc.
template <bool kTrace>
M68K_INLINE void execute_instruction(Cpu& c, const Table& table, bool& started) {
    uint32_t opcode = c.ir;
    c.instr_pc = c.pc - 2;
    c.cycles = 0;
    c.vector = 0;
    bool trace = kTrace && (c.s.sr & kSrTrace);
    started = true;
    table.h[opcode](c, opcode);
    c.advance();
    started = false;
    if (trace && c.vector == 0) [[unlikely]] {
        c.exception(kVectorTrace, c.pc - 2);
        c.advance();
    }
}

// The words at the next instruction become the state's valid prefetch.
M68K_INLINE void store_stream(const Cpu& c, State& state) {
    state.pc = c.pc - 2;
    // Read as two words: one 32-bit load of the two words just stored
    // separately cannot be forwarded from those stores and stalls.
    uint32_t ir = c.ir, irc = c.irc;
    asm("" : "+r"(ir), "+r"(irc));
    state.prefetch = ir | (irc << 16);
    state.prefetch_pc = state.pc;
    state.prefetch_valid = 1;
    sync_stack_pointers(state);
}

// pc stays at the faulting instruction (outside one: where the core was);
// the prefetch words are not trusted after a fault.
StepResult fault_result(const Cpu& c, State& state, const Fault& f, bool started, bool loaded, uint16_t opcode) {
    if (started)
        state.pc = c.instr_pc;
    else if (loaded)
        state.pc = c.pc - 2;
    sync_stack_pointers(state);
    state.prefetch_valid = 0;
    StepResult r{};
    r.status = Status::fault;
    r.fault_code = f.code;
    r.fault_address = f.address;
    r.opcode = opcode;
    return r;
}

struct NoWatch {
    uint64_t cycles;
};

// Runs up to max_steps steps (at least one). The instruction stream lives in
// c between instructions and is written back to the state at the end. Watch
// is NoWatch or RunWatch (the watched run).
template <bool kTrace, class Watch>
RunResult run_steps(State& state, const Bus& bus, uint64_t max_steps, Watch& watch) {
    constexpr bool kWatched = std::is_same_v<Watch, RunWatch>;
    const Table& table = opcode_table();
    RunResult out{};
    StepResult& r = out.last;
    Cpu c(state, bus);
    bool loaded = false;   // c.ir and c.irc hold the words at c.pc - 2
    bool started = false;  // an instruction is executing
    uint16_t current = 0;  // opcode of the step in progress, once dispatched
    uint32_t step_pc = state.pc;
    // A watched run keeps its cycle total where the bus callbacks can see it.
    uint64_t& total_cycles = [&]() -> uint64_t& {
        if constexpr (kWatched)
            return watch.cycles;
        else
            return out.cycles;
    }();
    [[maybe_unused]] const auto record = [&](uint32_t pc, uint16_t opcode) {
        if constexpr (kWatched) {
            watch.trace[watch.trace_count % kTraceEntries] = pc | uint64_t{opcode} << 32 | watch.trace_bits;
            ++watch.trace_count;
        }
    };
    try {
        c.pc = state.pc + 2;
        if (state.prefetch_valid && state.prefetch_pc == state.pc && !(state.pc & 1)) {
            c.ir = static_cast<uint16_t>(state.prefetch);
            c.irc = static_cast<uint16_t>(state.prefetch >> 16);
            loaded = true;
        }
        for (;;) {
            if constexpr (kWatched) {
                step_pc = loaded ? c.pc - 2 : state.pc;
                if (out.instructions != 0) {
                    const uint32_t slot = (step_pc >> 1) % kWatchSlots;
                    if (step_pc == watch.stop_pc || (watch.filter && ((watch.filter[slot / 64] >> (slot % 64)) & 1)))
                        [[unlikely]] {
                        watch.stopped = true;
                        r = StepResult{Status::executed, 0, c.cycles, 0, 0, 0, 1};
                        break;
                    }
                }
                watch.pc = step_pc;
            }
            if (c.recheck) [[unlikely]] {
                c.recheck = false;
                if ((state.halted | state.stopped) || state.pending_interrupt > ((state.sr & kSrMask) >> 8)) {
                    if (before_instruction(c, r)) {
                        record(step_pc, 0);
                        total_cycles += r.cycles;
                        if (r.status == Status::exception) loaded = true;
                        break;
                    }
                }
            }
            if (!loaded) {
                // Nothing fetched yet (an interrupt or no progress needs no words).
                c.ir = static_cast<uint16_t>(c.fetch16(state.pc));
                c.irc = static_cast<uint16_t>(c.fetch16(state.pc + 2));
                loaded = true;
            }
            current = c.ir;
            execute_instruction<kTrace>(c, table, started);
            record(step_pc, current);
            total_cycles += c.cycles;
            if (c.vector) [[unlikely]] {
                r = StepResult{Status::exception, 0, c.cycles, 0, current, c.vector, 1};
                break;
            }
            if (++out.instructions >= max_steps) {
                r = StepResult{Status::executed, 0, c.cycles, 0, current, 0, 1};
                break;
            }
            current = 0;
        }
        if (loaded)
            store_stream(c, state);
        else
            sync_stack_pointers(state);
        if constexpr (kWatched) out.cycles = total_cycles;
        return out;
    } catch (const Fault& f) {
        record(step_pc, current);
        r = fault_result(c, state, f, started, loaded, current);
        if constexpr (kWatched) out.cycles = total_cycles;
        return out;
    }
}

// One step. The common case (no interrupt, not stopped, prefetch valid) in
// a straight line; everything else through run_steps.
template <bool kTrace>
M68K_INLINE StepResult single_step(State& state, const Bus& bus) {
    if ((state.halted | state.stopped) || state.pending_interrupt > ((state.sr & kSrMask) >> 8) ||
        !state.prefetch_valid || state.prefetch_pc != state.pc || (state.pc & 1)) [[unlikely]] {
        NoWatch none{};
        return run_steps<kTrace>(state, bus, 1, none).last;
    }
    const Table& table = opcode_table();
    Cpu c(state, bus);
    c.pc = state.pc + 2;
    c.ir = static_cast<uint16_t>(state.prefetch);
    c.irc = static_cast<uint16_t>(state.prefetch >> 16);
    uint16_t opcode = c.ir;
    bool started = false;
    try {
        execute_instruction<kTrace>(c, table, started);
        store_stream(c, state);
        return StepResult{c.vector ? Status::exception : Status::executed, 0, c.cycles, 0, opcode, c.vector, 1};
    } catch (const Fault& f) {
        return fault_result(c, state, f, started, true, opcode);
    }
}

}  // namespace
}  // namespace m68k::detail

namespace m68k {

void initialize() { (void)detail::opcode_table(); }

bool is_instruction(uint16_t opcode) { return detail::opcode_table().h[opcode] != &detail::illegal_instruction; }

StepResult step(State& state, const Bus& bus) { return detail::single_step<true>(state, bus); }
StepResult execute(State& state, const Bus& bus) { return detail::single_step<false>(state, bus); }
RunResult run(State& state, const Bus& bus, uint64_t max_steps) {
    detail::NoWatch none{};
    return detail::run_steps<true>(state, bus, max_steps ? max_steps : 1, none);
}
RunResult run(State& state, const Bus& bus, uint64_t max_steps, RunWatch& watch) {
    watch.stopped = false;
    watch.cycles = 0;
    return detail::run_steps<true>(state, bus, max_steps ? max_steps : 1, watch);
}

}  // namespace m68k
