// The step: interrupts, the prefetch words, dispatch through the opcode table,
// trace, exception entry and fault reporting.
#include <memory>

#include "cpu.h"

namespace m68k::detail {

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
  if ((sp - 4) & 1) throw Fault{kFaultAddressError, sp - 4};
  write16(sp - 4, stacked >> 16);
  write16(sp - 2, stacked & 0xFFFF);
  write16(sp - 6, old_sr);
  s.a[7] = sp - 6;
  vector = v;
  cycles += 34;
  uint32_t hi = fetch16(v * 4u);
  uint32_t target = (hi << 16) | fetch16(v * 4u + 2);
  jump(target);
}

namespace {

const Table& opcode_table() {
  static const std::unique_ptr<Table> table = [] {
    auto t = std::make_unique<Table>();
    for (auto& h : t->h) h = &illegal_instruction;
    add_move_ops(*t);
    add_arith_ops(*t);
    add_logic_ops(*t);
    add_shift_ops(*t);
    add_bit_ops(*t);
    add_bcd_ops(*t);
    add_flow_ops(*t);
    add_misc_ops(*t);
    add_muldiv_ops(*t);
    return t;
  }();
  return *table;
}

// Writes a7 into the stack pointer the supervisor bit selects.
void sync_stack_pointers(State& s) {
  if (s.sr & kSrSupervisor) s.ssp = s.a[7];
  else s.usp = s.a[7];
}

}  // namespace
}  // namespace m68k::detail

namespace m68k {

using detail::Cpu;
using detail::Fault;

void initialize() { (void)detail::opcode_table(); }

bool is_instruction(uint16_t opcode) {
  return detail::opcode_table().h[opcode] != &detail::illegal_instruction;
}

namespace {

template <bool kTrace> StepResult run_step(State& state, const Bus& bus) {
  const detail::Table& table = detail::opcode_table();
  StepResult r{};
  if (state.halted) {
    r.status = Status::no_progress;
    return r;
  }
  Cpu c(state, bus);
  try {
    uint32_t mask = (state.sr & kSrMask) >> 8;
    if (state.pending_interrupt > mask) {
      uint32_t level = state.pending_interrupt & 7;
      uint8_t v = bus.interrupt_ack ? bus.interrupt_ack(bus.user, level)
                                    : static_cast<uint8_t>(kVectorAutovectorBase + level);
      state.stopped = 0;
      c.exception(v, state.pc);
      // The frame holds the status from before; the mask rises to the level.
      state.sr = static_cast<uint16_t>((state.sr & ~kSrMask) | (level << 8));
      r.status = Status::exception;
      r.vector = v;
      r.cycles = 44;
      state.prefetch_pc = state.pc;
      state.prefetch_valid = 1;
      detail::sync_stack_pointers(state);
      return r;
    }
    if (state.stopped) {
      r.status = Status::no_progress;
      return r;
    }
    uint32_t opcode;
    if (state.prefetch_valid && state.prefetch_pc == state.pc) {
      opcode = state.prefetch & 0xFFFF;
      c.irc = static_cast<uint16_t>(state.prefetch >> 16);
    } else {
      opcode = c.fetch16(state.pc);
      c.irc = static_cast<uint16_t>(c.fetch16(state.pc + 2));
    }
    r.opcode = static_cast<uint16_t>(opcode);
    c.instr_pc = state.pc;
    c.pc = state.pc + 2;
    bool trace = kTrace && (state.sr & kSrTrace);
    table.h[opcode](c, opcode);
    if (!c.jumped) {
      state.pc = c.pc;
      state.prefetch = c.irc | (c.fetch16(c.pc + 2) << 16);
    }
    if (trace && c.vector == 0) c.exception(kVectorTrace, state.pc);
    state.prefetch_pc = state.pc;
    state.prefetch_valid = 1;
    detail::sync_stack_pointers(state);
    r.status = c.vector ? Status::exception : Status::executed;
    r.vector = c.vector;
    r.completed = 1;
    r.cycles = c.cycles;
    return r;
  } catch (const Fault& f) {
    // pc stays at the faulting instruction (unless a jump had completed);
    // the prefetch words are not trusted after a fault.
    detail::sync_stack_pointers(state);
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

StepResult step(State& state, const Bus& bus) { return run_step<true>(state, bus); }
StepResult execute(State& state, const Bus& bus) { return run_step<false>(state, bus); }

}  // namespace m68k
