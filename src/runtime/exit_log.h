// The log lines written when a guest call ends.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

// Always a debug line naming the entry, address, reason, pc, instruction count
// and image; an error line with the details for an override that left its
// guest boundary unfinished, and for a fault or exception. `state` is the CPU
// state as the exit left it (an interrupt call has put the interrupted one
// back by the time it returns).
void write_exit_log(Runtime& runtime, const char* entry, std::uint32_t address, const vessimark::ExecutionExit& exit,
                    const vessimark::CpuState& state);

// The error line for a guest memory fault met by a guest call of `address`.
void write_memory_fault_log(Runtime& runtime, std::uint32_t address, const vessimark::ExecutionExit& exit);
