/*
 * Writes runtime log lines about how a guest call ended. write_exit_log always writes a debug
 * summary, then adds an error line chosen by the exit reason. For an unterminated native override,
 * that line gives the instruction it was entered from and the return address at the stack pointer.
 * Memory faults, unsupported instructions and exceptions get a register dump. Other reasons get
 * only the summary. write_memory_fault_log separately logs the fault address and opcode, and a0
 * through a4, from the executor's current state.
 */
#include "runtime/exit_log.h"

#include "app/game_log.h"

namespace {

using vessimark::ExitReason;

// One entry is requested from the recent instructions. The zeros set first are what gets logged if
// that call leaves the outputs untouched.
void log_unterminated(Runtime& runtime, const vessimark::ExecutionExit& exit, const vessimark::CpuState& state) {
    std::uint32_t last_pc = 0;
    std::uint16_t last_opcode = 0;
    runtime.recent_instructions(&last_pc, &last_opcode, 1);
    // a7 serves as the stack pointer. The long word stored there is logged as the return address.
    const std::uint32_t sp = state.a[7];
    const vessimark::MemoryRead<std::uint32_t> at_sp = runtime.memory.read32(sp);
    // A failed read logs the return as 0 rather than an unread value.
    const std::uint32_t return_address = at_sp.status == vessimark::MemoryStatus::ok ? at_sp.value : 0;
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime",
                         "native override $%06X returned without completing its guest boundary; entered from "
                         "$%06X opcode=$%04X image=%u a7=$%08X return=$%08X continue=%d handoff=%d",
                         exit.pc, last_pc, last_opcode, exit.image.tag, sp, return_address,
                         exit.continue_execution ? 1 : 0, exit.handoff ? 1 : 0);
}

// The reason, vector and generation are cast to the widths that %u and %llu expect.
void log_stopped(const vessimark::ExecutionExit& exit, const vessimark::CpuState& state) {
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime",
                         "guest execution stopped: reason=%u pc=$%06X instructions=%u vector=%u opcode=$%04X "
                         "d0=$%08X a5=$%08X a7=$%08X sr=$%04X image=%u generation=%llu",
                         static_cast<unsigned>(exit.reason), exit.pc, exit.instructions,
                         static_cast<unsigned>(state.last_vector), exit.opcode, state.d[0], state.a[5], state.a[7],
                         state.sr, exit.image.tag, static_cast<unsigned long long>(exit.image.generation));
}

}  // namespace

void write_exit_log(Runtime& runtime, const char* entry, std::uint32_t address, const vessimark::ExecutionExit& exit,
                    const vessimark::CpuState& state) {
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "runtime",
                         "guest call exit: entry=%s($%06X) reason=%s pc=$%06X instructions=%u image=%u", entry, address,
                         vessimark::exit_reason_name(exit.reason), exit.pc, exit.instructions, exit.image.tag);
    // Only these four reasons add an error line. Every other exit reason leaves only the debug
    // summary above.
    switch (exit.reason) {
    case ExitReason::unterminated_native_override: log_unterminated(runtime, exit, state); break;
    case ExitReason::memory_fault:
    case ExitReason::unsupported_instruction:
    case ExitReason::exception: log_stopped(exit, state); break;
    default: break;
    }
}

// The registers come from the executor as it stands now, not from a passed-in state. address is
// the guest call's entry, logged as call.
void write_memory_fault_log(Runtime& runtime, std::uint32_t address, const vessimark::ExecutionExit& exit) {
    const vessimark::CpuState& state = runtime.executor.state();
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime",
                         "guest memory fault pc=$%06X address=$%08X opcode=$%04X a0=$%08X a1=$%08X a2=$%08X "
                         "a3=$%08X a4=$%08X call=$%06X",
                         exit.pc, state.fault_address, state.fault_opcode, state.a[0], state.a[1], state.a[2],
                         state.a[3], state.a[4], address);
}
