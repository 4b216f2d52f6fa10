// What the menu calls in components not built into a room yet; the program supplies them.
#pragma once

int hw_pad_count(void);              // the open gamepads
const char* pc_version(void);        // the program's version text
const char* pc_update_latest(void);  // the latest release tag the update check found
