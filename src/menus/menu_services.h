// What the menu calls in components not built into a room yet; the program supplies them.
#pragma once

int hw_pad_count(void);  // the open gamepads
