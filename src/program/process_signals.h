// The process-wide signal dispositions main sets before anything else runs.
#pragma once

// Ignores SIGXFSZ: over a file-size limit a write then fails with EFBIG, the player's old file stays and the
// program says so, instead of the process ending with half a temporary file beside it.
void program_process_signals(void);
