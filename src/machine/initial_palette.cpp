// The palette the machine starts with, before the game writes its own colours. A file of its
// own: the presentation host calls it at start-up, and tests of the host keep their stand-in.
#include "machine/machine_state.h"
#include "machine/registers.h"

void hw_load_initial_palette(void) {
    for (int i = 0; i < 16; ++i) hw_set_color(i, static_cast<uint16_t>(0x111 * i));
    for (int i = 0; i < 15; ++i) hw_set_color(16 + i, static_cast<uint16_t>(0x110 * (i + 1) + i));
    hw_set_color(31, 0x10F);
}
