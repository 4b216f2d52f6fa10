// The step: interrupts, the prefetch words, dispatch through the opcode table,
// trace, exception entry and fault reporting.
#include <atomic>
#include <mutex>

#include "cpu.h"

namespace m68k::detail {

void raise_fault(uint32_t code, uint32_t address) { throw Fault{code, address}; }

void illegal_instruction(Cpu& c, uint32_t opcode) {
  uint8_t v = kVectorIllegal;
  if ((opcode >> 12) == 0xA) v = kVectorLineA;
  else if ((opcode >> 12) == 0xF) v = kVectorLineF;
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
  jump(target);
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

// Writes a7 into the stack pointer the supervisor bit selects.
inline void sync_stack_pointers(State& s) {
  if (s.sr & kSrSupervisor) s.ssp = s.a[7];
  else s.usp = s.a[7];
}

// Halted, stopped or an interrupt to take: the rare cases before an instruction.
// Returns true when the step is over.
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
    c.exception(v, state.pc);
    // The frame holds the status from before; the mask rises to the level.
    state.sr = static_cast<uint16_t>((state.sr & ~kSrMask) | (level << 8));
    r.status = Status::exception;
    r.vector = v;
    r.cycles = 44;
    state.prefetch_pc = state.pc;
    state.prefetch_valid = 1;
    sync_stack_pointers(state);
    return true;
  }
  if (state.stopped) {
    r.status = Status::no_progress;
    return true;
  }
  return false;
}

template <bool kTrace> StepResult run_step(State& state, const Bus& bus) {
  const Table& table = opcode_table();
  StepResult r{};
  Cpu c(state, bus);
  try {
    if ((state.halted | state.stopped) || state.pending_interrupt > ((state.sr & kSrMask) >> 8)) {
      if (before_instruction(c, r)) return r;
    }
    uint32_t opcode;
    uint32_t pc = state.pc;
    if (state.prefetch_valid && state.prefetch_pc == pc) [[likely]] {
      opcode = state.prefetch & 0xFFFF;
      c.irc = static_cast<uint16_t>(state.prefetch >> 16);
    } else {
      opcode = c.fetch16(pc);
      c.irc = static_cast<uint16_t>(c.fetch16(pc + 2));
    }
    r.opcode = static_cast<uint16_t>(opcode);
    c.instr_pc = pc;
    c.pc = pc + 2;
    bool trace = kTrace && (state.sr & kSrTrace);
    table.h[opcode](c, opcode);
    if (!c.jumped) {
      state.pc = c.pc;
      state.prefetch = c.irc | (c.fetch16(c.pc + 2) << 16);
    }
    if (trace && c.vector == 0) [[unlikely]] c.exception(kVectorTrace, state.pc);
    state.prefetch_pc = state.pc;
    state.prefetch_valid = 1;
    sync_stack_pointers(state);
    r.status = c.vector ? Status::exception : Status::executed;
    r.vector = c.vector;
    r.completed = 1;
    r.cycles = c.cycles;
    return r;
  } catch (const Fault& f) {
    // pc stays at the faulting instruction (unless a jump had completed);
    // the prefetch words are not trusted after a fault.
    sync_stack_pointers(state);
    state.prefetch_valid = 0;
    uint16_t opcode = r.opcode;
    r = StepResult{};
    r.status = Status::fault;
    r.fault_code = f.code;
    r.fault_address = f.address;
    r.opcode = opcode;
    return r;
  }
}

}  // namespace
}  // namespace m68k::detail

namespace m68k {

void initialize() { (void)detail::opcode_table(); }

bool is_instruction(uint16_t opcode) {
  return detail::opcode_table().h[opcode] != &detail::illegal_instruction;
}

StepResult step(State& state, const Bus& bus) { return detail::run_step<true>(state, bus); }
StepResult execute(State& state, const Bus& bus) { return detail::run_step<false>(state, bus); }

}  // namespace m68k
