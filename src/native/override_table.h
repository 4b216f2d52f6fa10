// The one table of the game's native overrides and replacements, keyed by guest address and
// image kind, registered at bring-up.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/rt.h"

// Which registration function a row uses: its image kinds and whether it is a replacement
// (the runtime returns from the guest subroutine when the handler leaves the pc unmoved).
enum class OverrideRegistration : uint8_t {
    native_all,         // kinds 1-4 (mask $F), override
    override_any,       // kinds 1, 2, 4 (mask $B)
    override_title,     // kind 2
    override_gp,        // kind 3
    replacement_any,    // kinds 1, 2, 4
    replacement_title,  // kind 2
    replacement_gp,     // kind 3
};

struct OverrideRow {
    uint32_t address;
    OverrideRegistration registration;
    rt_native_fn handler;
};

// The rows in registration order (a later row wins over an earlier one at the same address and
// kind).
std::span<const OverrideRow> pc_override_rows(void);

// Loads the configuration, registers the rows, logs the control settings, then registers the
// gameplay control set. Once, at bring-up, after the main image is loaded.
void pc_register_overrides(void);
