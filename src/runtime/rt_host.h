// What the guest runtime calls outside itself: the chip registers behind the
// custom-register and CIA windows, the debugger's breakpoint stop and hold,
// and the frame watchdog around a hold.
//
// Until the emulated machine attaches its hw_ register functions, register
// reads give 0 and writes go nowhere; without a debugger a breakpoint records
// nothing and never holds. The watchdog functions are the frame watchdog's.
#pragma once

#include <cstdint>

// The register windows the hooks serve: the custom registers and the two CIAs.
inline constexpr uint32_t kRtCustomWindowFirst = 0xDFF000;
inline constexpr uint32_t kRtCustomWindowBytes = 0x1000;
inline constexpr uint32_t kRtCiaWindowFirst = 0xBFD000;
inline constexpr uint32_t kRtCiaWindowBytes = 0x2000;

struct rt_host_hooks {
    // Register window accesses, with the full guest address.
    uint8_t (*read8)(uint32_t address);
    uint16_t (*read16)(uint32_t address);
    uint32_t (*read32)(uint32_t address);
    void (*write8)(uint32_t address, uint8_t value);
    void (*write16)(uint32_t address, uint16_t value);
    void (*write32)(uint32_t address, uint32_t value);
    // A breakpoint stopped the guest at `pc`; records the stop and may hold the game.
    void (*breakpoint_reached)(uint32_t at, uint32_t pc);
    // Nonzero while the control channel holds the game.
    int (*control_paused)(void);
    void (*watchdog_disarm)(void);
    void (*watchdog_rearm)(void);
};

// Replaces the hooks; a null member, or a null argument for all of them,
// restores the default. Set before guest code runs (no locks).
void rt_set_host_hooks(const rt_host_hooks* hooks);

// The hooks in effect, every member non-null.
const rt_host_hooks& rt_host(void);

// True when every register-window member is one the caller installed: the emulated machine is
// attached and guest register accesses reach it rather than the do-nothing defaults.
bool rt_host_registers_attached(void);
