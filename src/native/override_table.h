// The one table of the game's native overrides and replacements, keyed by guest address and
// image kind, registered at bring-up.
#pragma once

// Loads the configuration, registers the table's rows in order, logs the control settings, then
// registers the gameplay control set. Once, at bring-up, after the main image is loaded.
void pc_register_overrides(void);
