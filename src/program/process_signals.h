// The process-wide signal dispositions main sets.
#pragma once

// Set before anything else runs. Ignores SIGXFSZ: over a file-size limit a write then fails with EFBIG, the player's
// old file stays and the program says so, instead of the process ending with half a temporary file beside it.
// Ignores SIGPIPE: a reader of the log that went away (`2>&1 | head -1`) makes a line fail with EPIPE, and the line is
// dropped while the game goes on; a peer gone from a socket or a pipe is an error of that write alone.
void program_process_signals(void);

// Set once the start is past the disk setup. SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT each ask for
// the program's end, which the main thread runs as every other end (the files drained, the status the end decided);
// a second of them ends the process at once with that status.
void program_stop_signals(void);
