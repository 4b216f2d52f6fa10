// Listings of the guest's most recently retired instructions (the runtime's ring of up to 256
// PCs with their opcodes, oldest first), and the phase log that marks each change of the game's
// copper list with the hot PCs of the screen that just ended.
#pragma once

#include "native/trap_guard.h"  // pc_log_retired_instructions, pc_trap_vector_execution

// Lines of eight "PC/opcode" entries at info level under the category; nothing for an empty ring.
// (Declared in native/trap_guard.h.)

// One "PC opcode" line per entry while at least 16 characters of room remain: the characters
// written; 0 for an empty ring or a size of 16 or less.
int pc_format_retired_instructions(char* buffer, int size);

// Once per presented frame: on a change of COP1LC, a "phase" line, the profile as a "hot" line,
// then the profile cleared.
void pc_note_frame_phase(void);
