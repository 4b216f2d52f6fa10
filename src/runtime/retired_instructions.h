// Listings of the guest's most recently retired instructions: the runtime's ring of up to 256
// PCs with their opcodes, oldest first.
#pragma once

// Lines of eight "PC/opcode" entries at info level under the category; nothing for an empty ring.
void pc_log_retired_instructions(const char* category);

// One "PC opcode" line per entry while at least 16 characters of room remain: the characters
// written; 0 for an empty ring or a size of 16 or less.
int pc_format_retired_instructions(char* buffer, int size);
