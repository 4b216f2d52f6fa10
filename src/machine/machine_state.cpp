/*
 * Defines the machine record and the guest memory pointer, null until bring-up.
 */
#include "machine/machine_state.h"

MachineState g_state;
uint8_t* g_chip = nullptr;
