// The guest runtime: the game's plain-function binding of the guest-execution
// library. One process-wide runtime owns the 8 MiB guest RAM and the executor;
// native code reaches guest memory, registers native functions at guest
// addresses and runs guest code through the rt_ functions below.
//
// Misuse throws standard exceptions ("Tolvercast runtime is not initialized"
// when no runtime exists); faults of the guest program are exit reasons that
// the exit log reports, never exceptions. No locks: the game thread and the
// main thread use the runtime in turn, never at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The record every native function receives (64 bytes); also the first member
// of MachineState, so its layout is part of the savestate file. The pointers
// point into the live CPU state: reads and writes through them act at once.
// There is no pc field (rt_get_pc).
struct rt_context {
    void* runtime;  // the Runtime this record was filled from
    uint32_t* d;    // d0-d7 of the live CPU state
    uint32_t* a;    // a0-a7
    uint16_t* sr;
    uint8_t* mem;  // guest RAM base
    uint64_t mem_size;
    uint8_t image_kind;
    uint8_t padding[7];
    uint64_t image_generation;
};
static_assert(sizeof(rt_context) == 64, "rt_context is 64 bytes");

// A native function registered at a guest address.
typedef void (*rt_native_fn)(rt_context* ctx);

// Image kinds; a set of kinds is a mask with bit 1 << (kind - 1).
enum : uint8_t {
    RT_IMAGE_BOOT = 1,      // the main program
    RT_IMAGE_TITLE = 2,     // the title overlay
    RT_IMAGE_GAMEPLAY = 3,  // the gameplay overlay
    RT_IMAGE_CREDITS = 4,   // the credits overlay
};

// One activation of a guest image. Current when both fields are nonzero and
// equal to the runtime's active image; every activation makes earlier ones stale.
struct TolvercastImageIdentity {
    uint8_t kind;
    uint64_t generation;
};

// Guest RAM, $000000-$7FFFFF, big-endian.
inline constexpr uint32_t kRtGuestRamSize = 0x800000;

// 8 MiB of guest RAM; null while no runtime exists.
extern uint8_t* g_mem;

// ---- Life cycle -------------------------------------------------------------

// Creates the runtime (zeroed RAM, image kind 1 active) and sets g_mem: 0.
// -1 when a runtime exists already or its construction failed (logged).
int rt_init(void);
// Clears g_mem and destroys the runtime; nothing without one.
void rt_fini(void);

// ---- Guest memory from native code -------------------------------------------
// $DFF000-$DFFFFF and $BFD000-$BFEFFF reach the chip registers with the full
// address; RAM below $800000; reads elsewhere give 0 and writes are ignored,
// as are word and long accesses at odd addresses or not wholly inside RAM.
// The context is not used.

uint8_t rt_read8(rt_context* ctx, uint32_t address);
uint16_t rt_read16(rt_context* ctx, uint32_t address);
uint32_t rt_read32(rt_context* ctx, uint32_t address);
void rt_write8(rt_context* ctx, uint32_t address, uint8_t value);
void rt_write16(rt_context* ctx, uint32_t address, uint16_t value);
void rt_write32(rt_context* ctx, uint32_t address, uint32_t value);

// ---- Registrations ------------------------------------------------------------
// Recorded for the life of the runtime and installed at every activation of a
// kind in the mask (at once when that kind is active). A replacement stands
// for a whole guest subroutine: when it returns without moving the pc, the
// runtime performs the subroutine's RTS. Throws for a null function.

void rt_register_native(uint32_t mask, uint32_t address, rt_native_fn fn);
void rt_register_override(uint32_t address, rt_native_fn fn);           // kinds 1, 2, 4
void rt_register_override_gp(uint32_t address, rt_native_fn fn);        // kind 3
void rt_register_override_title(uint32_t address, rt_native_fn fn);     // kind 2
void rt_register_replacement(uint32_t address, rt_native_fn fn);        // kinds 1, 2, 4
void rt_register_replacement_gp(uint32_t address, rt_native_fn fn);     // kind 3
void rt_register_replacement_title(uint32_t address, rt_native_fn fn);  // kind 2

// ---- Contexts and images ---------------------------------------------------------

// Fills the context from the runtime.
void rt_context_bind(rt_context* ctx);
// Folds the CPU's cycles into the cycle base, zeroes the CPU state (sr $2700),
// activates `kind` and binds the context.
void rt_context_reset(rt_context* ctx, uint8_t kind);
// Activates `kind` under a new generation; binds the context when given one.
// The CPU state is untouched.
void rt_activate_image(rt_context* ctx, uint8_t kind);

bool rt_has_guest_code(TolvercastImageIdentity identity, uint32_t address);
// True when the identity is current and the CPU's pc equals `pc`.
bool rt_is_resume_point(const rt_context* ctx, TolvercastImageIdentity identity, uint32_t pc);

// ---- CPU state blob (savestates) ---------------------------------------------------

size_t rt_state_blob_size(void);
// 0, or -1 for a null buffer or a size below the blob's.
int rt_state_blob_save(void* buffer, size_t size);
// 0, or -1 for a null buffer, a size other than the blob's, or a state no
// 68000 can be in. Guest time keeps running on from where it was.
int rt_state_blob_load(const void* buffer, size_t size);

// ---- Queries and controls ---------------------------------------------------------

uint32_t rt_get_pc(void);
uint32_t rt_get_last_insn(void);
uint32_t rt_get_active_call_address(void);
// Copies d0-d7, a0-a7, pc and sr into whichever outputs are non-null.
void rt_cpu_registers(uint32_t* d, uint32_t* a, uint32_t* pc, uint16_t* sr);

bool rt_set_breakpoint(uint32_t pc);
bool rt_clear_breakpoint(uint32_t pc);
void rt_clear_breakpoints(void);
int rt_breakpoints(uint32_t* out, int count);
int rt_breakpoint_capacity(void);

// Guest time: cycles spent outside the CPU plus the CPU's own, never less
// than a value returned before.
uint64_t rt_get_guest_cycles(void);
// Adds cycles spent by the host on the guest's behalf (waits, blits).
void rt_add_guest_cycles(uint64_t n);
// Guest time less the CPU's counter, modulo 2^64 (a state load ahead of the
// current time takes it below zero).
uint64_t rt_get_cycle_base(void);
uint64_t rt_get_cycles_elapsed(void);
uint64_t rt_get_executed_instructions(void);

// The last min(count, 256, executed) instruction pcs, oldest first.
int rt_insn_ring_snapshot(uint32_t* pcs, int count);
// The same, with their opcodes when `opcodes` is non-null.
int rt_insn_ring_entries(uint32_t* pcs, uint16_t* opcodes, int count);
// The last min(count, 64, calls made) rt_call addresses, oldest first.
int rt_recent_snapshot(uint32_t* out, int count);

// Kept for callers of the call-stack and chip-watch diagnostics; they do nothing.
void rt_reset_callstack(void);
void rt_chip_watch_add(void);
void rt_chip_watch_clear(void);
void rt_chip_rwatch_add(void);
void rt_chip_rwatch_clear(void);

// ---- Running guest code -------------------------------------------------------------
// Every entry point refreshes a non-null context first; those taking an
// identity refuse a stale one.

// Runs the guest from `address` until it returns, hands off to the host,
// faults, halts or its image is replaced. Inside a native function, a call of
// the function's own address runs the routine the way the guest entered it;
// any other address comes back to the function. Always 0.
int rt_call(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address);
// rt_call, used to restart the guest flow at a saved pc.
int rt_resume(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address);
// 1 when the calling thread's last finished rt_call or rt_resume ended on a guest fault (a memory
// fault, an exception, a halt, a native override that left its boundary unfinished), also one in a
// call a native function made inside it, which ends every call around it; else 0.
int rt_last_call_faulted(void);
// The address of the instruction the calling thread's last faulting call stopped on (the newest in
// the instruction ring at the fault, not the exception vector's target); 0 before any fault.
uint32_t rt_last_fault_pc(void);
// Runs an interrupt handler from the current state to its RTE. The caller
// saves and restores the registers it cares about.
void rt_call_interrupt(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address);

// Inside a native function only: how the guest goes on once it returns.
// Continue at `target` within the same guest call.
void rt_jump(rt_context* ctx, TolvercastImageIdentity identity, uint32_t target);
// Run the guest's own instruction at the function's address, once.
void rt_continue_original(rt_context* ctx, TolvercastImageIdentity identity);
// End this guest call, and every enclosing one on this thread, with return-to-host.
void rt_exit_to_host(rt_context* ctx);

// Performs an RTS for the current subroutine: 0, or -1 (logged) when the
// return address cannot be read or is no valid pc.
int rt_return_from_native(rt_context* ctx);
