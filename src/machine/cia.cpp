// The two CIAs as far as the game uses them: CIA-A's port byte (fire and mouse buttons) and
// CIA-B's timer A registers and interrupt control, which hold values but never count.
#include <cstdint>

#include "app/game_log.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers_internal.h"
#include "runtime/rt.h"

namespace {

using namespace hw;

constexpr int kPortTraceMax = 64;

uint32_t s_port_trace_pcs[kPortTraceMax];
int s_port_trace_count = 0;
uint8_t s_logged_cra = 0xFF;
uint16_t s_logged_latch = 0xFFFF;

int cia_register(uint32_t address) { return static_cast<int>((address >> 8) & 0xF); }
bool is_cia_b(uint32_t address) { return address <= kCiaBLast; }

// In gameplay, the first port read from each guest PC is traced (up to 64 PCs).
void trace_port_read(uint8_t value, int fire) {
    if (g_state.mode != 2 || s_port_trace_count >= kPortTraceMax) return;
    // The pc of the instruction doing the read (the CPU moves it on only once the instruction is
    // done), not the end of the last guest call: the game thread's flow is one long call.
    uint32_t pc = rt_get_pc();
    for (int i = 0; i < s_port_trace_count; ++i) {
        if (s_port_trace_pcs[i] == pc) return;
    }
    s_port_trace_pcs[s_port_trace_count++] = pc;
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "cia", "$BFE001 -> %02X from guest pc=$%06X fire=%d", value, pc, fire);
}

uint16_t cia_a_read(int reg) {
    if (reg != kCiaPra) return 0xFF;
    HwInputLatches in = hw_host_inputs();
    uint8_t value = in.fire ? 0x3E : in.lmb ? 0x7F : 0xFF;
    trace_port_read(value, in.fire);
    return value;
}

uint16_t cia_b_read(int reg) {
    switch (reg) {
    case kCiaTalo: return g_state.ciab_ta_counter & 0xFF;
    case kCiaTahi: return g_state.ciab_ta_counter >> 8;
    case kCiaIcr: {
        uint8_t data = g_state.ciab_icr;
        uint8_t value = (data & g_state.ciab_icr_mask) ? static_cast<uint8_t>(data | kCiaIcrData) : data;
        g_state.ciab_icr = 0;
        return value;
    }
    default: return 0xFF;
    }
}

void log_timer_if_changed(void) {
    uint16_t latch = g_state.ciab_ta_latch;
    uint8_t cra = g_state.ciab_cra;
    if (latch == s_logged_latch && cra == s_logged_cra) return;
    s_logged_latch = latch;
    s_logged_cra = cra;
    double per_frame = latch ? 14187.58 / latch : 0.0;
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "ciab", "timer A cra=$%02X latch=%u -> %.2f per PAL frame (frame %u)",
                         cra, latch, per_frame, hw_host_game_frame_num());
}

void cia_b_write(int reg, uint8_t value) {
    switch (reg) {
    case kCiaTalo: g_state.ciab_ta_latch = static_cast<uint16_t>((g_state.ciab_ta_latch & 0xFF00) | value); break;
    case kCiaTahi:
        g_state.ciab_ta_latch = static_cast<uint16_t>((g_state.ciab_ta_latch & 0x00FF) | value << 8);
        if (!(g_state.ciab_cra & kCiaCraStart)) g_state.ciab_icr |= kCiaIcrTa;
        break;
    case kCiaIcr:
        if (value & kCiaIcrSetClr) {
            g_state.ciab_icr_mask |= value & ~kCiaIcrSetClr;
        } else {
            g_state.ciab_icr_mask &= static_cast<uint8_t>(~(value & ~kCiaIcrSetClr));
        }
        break;
    case kCiaCra:
        g_state.ciab_cra = value;
        if (value & kCiaCraLoad) g_state.ciab_ta_counter = g_state.ciab_ta_latch;
        log_timer_if_changed();
        break;
    default: break;
    }
}

}  // namespace

uint16_t hw_cia_read(uint32_t address) {
    int reg = cia_register(address);
    return is_cia_b(address) ? cia_b_read(reg) : cia_a_read(reg);
}

void hw_cia_write(uint32_t address, uint8_t value) {
    if (is_cia_b(address)) cia_b_write(cia_register(address), value);
}
