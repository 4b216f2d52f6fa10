// What the run diagnostics call in components not built into this room: the input latches of
// host input. The program links them; the tests supply stand-ins.
#pragma once

void hw_set_fire(int flag);
// Sets both the raw and the effective left mouse button.
void hw_set_mouse_lmb(int flag);
