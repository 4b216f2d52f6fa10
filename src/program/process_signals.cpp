#include "program/process_signals.h"

#include <signal.h>

void program_process_signals(void) { signal(SIGXFSZ, SIG_IGN); }
