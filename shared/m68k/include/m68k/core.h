// Our MC68000 interpreter core: one instruction per step on an explicit state.
//
// The core keeps no CPU state between steps: everything lives in State, which
// the caller owns. Memory is reached only through the Bus callbacks, with full
// 32-bit addresses (address-bus width is the memory's business). A long access
// is two word accesses, high word first; a word access at an odd address is an
// address error raised before any callback runs. A misaligned long operand of
// MOVE.L, ADDX.L, SUBX.L or MOVEM.L through -(An) is reported at its low word,
// the word the 68000 accesses first there.
//
// Faulting accesses and address registers: (An)+ and -(An) adjust An when the
// operand address is formed, before the access (MOVEM writes An back once
// every register has moved). A step that ends in a fault
// therefore leaves such a register already adjusted, and keeps every register
// and memory change made before the faulting access. After a fault, pc is the
// address of the faulting instruction (or, for a fault outside one, where the
// core was about to fetch) and the prefetch is marked not valid.
#pragma once

#include <cstdint>

namespace m68k {

// CPU state. Plain data; the layout (92 bytes) is shared field for field with
// the adapter's state record, so callers may copy it as bytes.
struct State {
    uint32_t d[8];
    uint32_t a[8];  // a[7] is the active stack pointer
    uint32_t pc;    // address of the next instruction
    uint16_t sr;
    uint16_t padding;
    uint32_t usp;  // a[7] is written into usp or ssp after every step
    uint32_t ssp;
    uint32_t prefetch;  // low half: the word at prefetch_pc; high half: the word after it
    uint32_t prefetch_pc;
    uint8_t prefetch_valid;
    uint8_t pending_interrupt;  // requested interrupt level, 0-7
    uint8_t stopped;            // set by STOP until an interrupt above the mask arrives
    uint8_t halted;             // never set by the core; a halted state makes no progress
};
static_assert(sizeof(State) == 92, "State layout is shared with the adapter");

// Status register bits.
inline constexpr uint16_t kSrCarry = 0x0001;
inline constexpr uint16_t kSrOverflow = 0x0002;
inline constexpr uint16_t kSrZero = 0x0004;
inline constexpr uint16_t kSrNegative = 0x0008;
inline constexpr uint16_t kSrExtend = 0x0010;
inline constexpr uint16_t kSrMask = 0x0700;
inline constexpr uint16_t kSrSupervisor = 0x2000;
inline constexpr uint16_t kSrTrace = 0x8000;
inline constexpr uint16_t kSrImplemented = 0xA71F;

// Writes a7 into the stack pointer the supervisor bit selects. A template so
// that every state record laid out like State (the adapter's too) shares it;
// always inlined, as it ends every step.
template <class StateRecord>
[[gnu::always_inline]] inline void sync_stack_pointers(StateRecord& s) noexcept {
    if (s.sr & kSrSupervisor)
        s.ssp = s.a[7];
    else
        s.usp = s.a[7];
}

// Fault codes the core raises itself; any other nonzero code is a callback's own.
inline constexpr uint32_t kFaultBusError = 1;
inline constexpr uint32_t kFaultAddressError = 3;

// Exception vector numbers the core enters on its own.
inline constexpr uint8_t kVectorIllegal = 4;
inline constexpr uint8_t kVectorZeroDivide = 5;
inline constexpr uint8_t kVectorChk = 6;
inline constexpr uint8_t kVectorTrapv = 7;
inline constexpr uint8_t kVectorPrivilege = 8;
inline constexpr uint8_t kVectorTrace = 9;
inline constexpr uint8_t kVectorLineA = 10;
inline constexpr uint8_t kVectorLineF = 11;
inline constexpr uint8_t kVectorAutovectorBase = 24;
inline constexpr uint8_t kVectorTrapBase = 32;

enum class Status : uint32_t {
    executed = 0,     // one instruction ran
    fault = 1,        // a memory access failed; fault_code and fault_address say which
    no_progress = 2,  // halted, or stopped with no interrupt to take
    exception = 3,    // an exception (or interrupt) was entered; vector says which
};

struct StepResult {
    Status status;
    uint32_t fault_code;  // kFaultBusError, kFaultAddressError or a callback's code
    uint32_t cycles;      // the instruction's cycles, plus 34 for an exception, 44 for an interrupt
    uint32_t fault_address;
    uint16_t opcode;    // the instruction word, when it was fetched
    uint8_t vector;     // exception entered during the step, 0 when none
    uint8_t completed;  // 1 when an instruction was executed (even if it trapped)
};

// Memory and machine callbacks. read and write return 0 on success or a fault
// code that ends the step. Sizes are 1 or 2 bytes; values are big-endian guest
// values in the low bits.
struct Bus {
    uint32_t (*read)(void* user, uint32_t address, uint32_t size, bool instruction, uint32_t* value);
    uint32_t (*write)(void* user, uint32_t address, uint32_t size, uint32_t value);
    // Optional: the vector number for an interrupt of this level (autovector when absent).
    uint8_t (*interrupt_ack)(void* user, uint32_t level);
    // Optional: called by the RESET instruction.
    void (*reset)(void* user);
    void* user;
    // Optional: bytes [0, ram_size) are plain big-endian RAM that the callbacks
    // would read and write as such; the core accesses them in place (a long as
    // one access) and calls the callbacks for every other address.
    uint8_t* ram = nullptr;
    uint32_t ram_size = 0;
};

// One step: take a pending interrupt, or execute one instruction. The state is
// updated in place; after a step that did not fault, prefetch holds the two
// words at pc and is valid.
StepResult step(State& state, const Bus& bus);

// One instruction without the trace exception that follows it when the trace
// bit was set: the instruction boundary as a single-instruction test sees it.
// Interrupts, STOP and faults behave as in step().
StepResult execute(State& state, const Bus& bus);

// Totals of run().
struct RunResult {
    StepResult last;        // the result of the last step
    uint64_t instructions;  // steps that ended with status executed
    uint64_t cycles;        // cycles of all steps, the last one included
};

// Steps until a step does not end with status executed, or max_steps steps
// ran: the same as calling step() that many times, but faster. The callbacks
// must not change the state while it runs.
RunResult run(State& state, const Bus& bus, uint64_t max_steps);

// What a watched run looks at between instructions, and the ring it writes.
inline constexpr uint32_t kWatchSlots = 1u << 16;  // filter bits: slot (pc >> 1) % kWatchSlots
inline constexpr uint32_t kTraceEntries = 256;
struct RunWatch {
    // The run stops before an instruction, other than its first, whose pc has
    // its slot's bit set (bit slot % 64 of word slot / 64), or equals stop_pc.
    const uint64_t* filter = nullptr;  // kWatchSlots / 64 words
    uint32_t stop_pc = 1;              // odd: no such pc
    // Every step writes pc | opcode << 32 | trace_bits at trace_count %
    // kTraceEntries and counts it (opcode 0 when none was dispatched).
    uint64_t* trace = nullptr;  // kTraceEntries entries
    uint64_t trace_count = 0;
    uint64_t trace_bits = 0;
    bool stopped = false;  // out: the run ended before a watched pc
    // Live while the run goes on, for the bus callbacks: the pc of the step in
    // progress and the cycles of the steps done (each step's ring entry is
    // written when it ends).
    uint32_t pc = 0;
    uint64_t cycles = 0;
};

// run() that also stops at watched pcs and records every step in the ring.
// The last result is status executed when it stopped at a watched pc.
RunResult run(State& state, const Bus& bus, uint64_t max_steps, RunWatch& watch);

// Builds the opcode table now (step builds it on first use). Thread-safe.
void initialize();

// True when the opcode is an instruction of the 68000 (it has a handler).
bool is_instruction(uint16_t opcode);

}  // namespace m68k
