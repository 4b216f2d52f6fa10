// Puts the emulated machine behind the guest runtime: the machine's register functions serve the
// custom-register and CIA windows, and the crash and watchdog reports get the machine's facts.
// The program's bring-up and the tests that run guest code against the chips both call it.
#pragma once

// Installs hw_read8 ... hw_write32 as the runtime's register hooks (the runtime's other hooks
// stay as they are) and attaches the machine's probe to the guest state report. The probe reads
// only globals that live for the whole process, so it never needs detaching.
void hw_attach_machine(void);
