// The emulated machine's record: register shadow, blitter and CIA state, Paula channels and the
// game's flow requests. Saved byte for byte in savestate files, so its layout is fixed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/rt.h"

// One Paula channel as started by the register handlers and advanced by the mixer.
struct paula_channel {
    uint32_t location;        // 24-bit sample address of the current pass
    uint32_t start_location;  // the location latched at the start
    uint16_t length;          // in words
    uint16_t period;
    uint8_t volume;  // 0-64
    uint8_t active;
    uint8_t reserved0[2];
    uint32_t byte_index;  // within the current pass
    uint8_t reserved1[4];
    uint64_t phase;
};

struct MachineState {
    rt_context ctx;
    uint32_t flow_returned;
    uint8_t reserved0[4];
    uint16_t custom[512];  // word i: last value written to register offset 2i
    uint16_t dmacon;
    uint16_t intena;
    uint16_t intreq;
    uint16_t bplcon0;
    uint32_t bplpt[6];
    uint32_t sprpt[8];
    uint32_t palette[32];  // ARGB
    uint16_t diwstrt;
    uint16_t diwstop;
    uint32_t blit_done;
    uint64_t beam_frame;
    uint16_t ciab_ta_latch;
    uint16_t ciab_ta_counter;
    uint8_t ciab_cra;
    uint8_t ciab_icr;
    uint8_t ciab_icr_mask;
    uint8_t reserved1;
    paula_channel audio[4];
    uint32_t mode;  // 0 boot flow, 1 title and menus, 2 gameplay, 3 credits
    uint32_t restart_gameplay;
    uint32_t restart_poster;
    uint32_t gameplay_entry;
    uint32_t start_level;
    uint8_t reserved2[4];
};

extern MachineState g_state;

// Guest memory as the frame loop sees it (pointed at the runtime's RAM at bring-up); null before.
extern uint8_t* g_chip;

// The savestate file stores the record as it lies in memory: pin every offset.
static_assert(std::endian::native == std::endian::little, "savestates hold little-endian fields");
static_assert(std::is_standard_layout_v<MachineState> && std::is_trivially_copyable_v<MachineState>);
static_assert(sizeof(paula_channel) == 32);
static_assert(offsetof(paula_channel, location) == 0);
static_assert(offsetof(paula_channel, start_location) == 4);
static_assert(offsetof(paula_channel, length) == 8);
static_assert(offsetof(paula_channel, period) == 10);
static_assert(offsetof(paula_channel, volume) == 12);
static_assert(offsetof(paula_channel, active) == 13);
static_assert(offsetof(paula_channel, byte_index) == 16);
static_assert(offsetof(paula_channel, phase) == 24);
static_assert(sizeof(MachineState) == 1464);
static_assert(offsetof(MachineState, ctx) == 0);
static_assert(offsetof(MachineState, flow_returned) == 64);
static_assert(offsetof(MachineState, custom) == 72);
static_assert(offsetof(MachineState, dmacon) == 1096);
static_assert(offsetof(MachineState, intena) == 1098);
static_assert(offsetof(MachineState, intreq) == 1100);
static_assert(offsetof(MachineState, bplcon0) == 1102);
static_assert(offsetof(MachineState, bplpt) == 1104);
static_assert(offsetof(MachineState, sprpt) == 1128);
static_assert(offsetof(MachineState, palette) == 1160);
static_assert(offsetof(MachineState, diwstrt) == 1288);
static_assert(offsetof(MachineState, diwstop) == 1290);
static_assert(offsetof(MachineState, blit_done) == 1292);
static_assert(offsetof(MachineState, beam_frame) == 1296);
static_assert(offsetof(MachineState, ciab_ta_latch) == 1304);
static_assert(offsetof(MachineState, ciab_ta_counter) == 1306);
static_assert(offsetof(MachineState, ciab_cra) == 1308);
static_assert(offsetof(MachineState, ciab_icr) == 1309);
static_assert(offsetof(MachineState, ciab_icr_mask) == 1310);
static_assert(offsetof(MachineState, audio) == 1312);
static_assert(offsetof(MachineState, mode) == 1440);
static_assert(offsetof(MachineState, restart_gameplay) == 1444);
static_assert(offsetof(MachineState, restart_poster) == 1448);
static_assert(offsetof(MachineState, gameplay_entry) == 1452);
static_assert(offsetof(MachineState, start_level) == 1456);
