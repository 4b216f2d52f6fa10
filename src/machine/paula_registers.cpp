// Paula channel starts and stops driven by the audio and DMACON registers, and the optional
// sound-effect trace "logs/sfx_pc.txt".
#include <algorithm>
#include <cstdio>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/diag_file.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "machine/registers_internal.h"
#include "runtime/rt.h"

namespace {

using namespace hw;

// Opened on the first traced start and kept open for later traces.
FILE* s_sfx_file = nullptr;

uint16_t aud_shadow(int channel, uint32_t sub) {
    return g_state.custom[(kAudFirst + kAudChannelBytes * static_cast<uint32_t>(channel) + sub) >> 1];
}

// Joins LCH:LCL and keeps 24 bits: LCH $FF12, LCL $3456 gives $123456.
uint32_t aud_location(int channel) {
    return (static_cast<uint32_t>(aud_shadow(channel, kAudLch)) << 16 | aud_shadow(channel, kAudLcl)) & 0xFFFFFF;
}

// Snapshots AUDxLC, LEN, PER and VOL into the channel and restarts from byte 0 with phase 0;
// start_location keeps where this pass began.
void load_channel(int channel) {
    paula_channel& ch = g_state.audio[channel];
    ch.location = aud_location(channel);
    ch.start_location = ch.location;
    ch.length = aud_shadow(channel, kAudLen);
    ch.period = aud_shadow(channel, kAudPer);
    // Same volume rule as the mixer: the low 7 bits, capped at 64.
    ch.volume = static_cast<uint8_t>(std::min(aud_shadow(channel, kAudVol) & 0x7F, 64));
    ch.active = 1;
    ch.byte_index = 0;
    ch.phase = 0;
}

// Writes one line for each channel bit set in value, flushing each so the trace survives a crash.
void trace_sfx_starts(uint16_t value) {
    if (!s_sfx_file) s_sfx_file = hw_open_diag_file("logs/sfx_pc.txt");
    if (!s_sfx_file) return;
    for (int channel = 0; channel < 4; ++channel) {
        if (!(value & (1u << channel))) continue;
        std::fprintf(s_sfx_file, "f=%u ch%d LC=%06X LEN=%04X PER=%04X VOL=%02X fn=%06X\n", hw_host_game_frame_num(),
                     channel, aud_location(channel), aud_shadow(channel, kAudLen), aud_shadow(channel, kAudPer),
                     aud_shadow(channel, kAudVol) & 0x7F, rt_get_active_call_address());
        std::fflush(s_sfx_file);
    }
}

}  // namespace

void hw_audio_dma_kick(int channel) {
    if (channel < 0 || channel > 3) return;
    // A channel already playing keeps going and only picks up a new LEN at its next reload in the
    // mixer.
    if (g_state.audio[channel].active || aud_shadow(channel, kAudLen) == 0) return;
    load_channel(channel);
}

void hw_audio_trigger(int channel) {
    if (channel < 0 || channel > 3) return;
    load_channel(channel);
}

// Only a clear write stops channels; a set write starts nothing here, since channels start on LEN
// and DAT writes. The caller has already applied value to g_state.dmacon, which the trace reports.
void hw_paula_dmacon_written(uint16_t value) {
    uint32_t audio_bits = value & kDmaconAudioBits;
    if (audio_bits == 0) return;
    bool set = value & kSetClr;
    if (!set) {
        for (int channel = 0; channel < 4; ++channel) {
            if (audio_bits & (1u << channel)) g_state.audio[channel].active = 0;
        }
    }
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "audio", "frame=%u DMACON %s aud=$%X (active aud=$%X)",
                         hw_host_game_frame_num(), set ? "SET" : "CLR", audio_bits, g_state.dmacon & kDmaconAudioBits);
    if (set && pc_cfg_bool("sfx_trace", 0)) trace_sfx_starts(value);
}

void hw_paula_channel_reg_written(uint32_t reg, uint16_t old_value, uint16_t value) {
    // kAudFirst is a multiple of 16, so the remainder is the place within the channel: $0C4 gives
    // channel 2, LEN.
    int channel = static_cast<int>((reg - kAudFirst) / kAudChannelBytes);
    uint32_t sub = reg % kAudChannelBytes;
    const char* name = nullptr;
    switch (sub) {
    case kAudLen:
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "audio", "channel %d LEN=$%04X", channel, value);
        hw_audio_dma_kick(channel);
        return;
    // A DAT write restarts the channel even when it is already playing.
    case kAudDat: hw_audio_trigger(channel); return;
    case kAudLch: name = "LCH"; break;
    case kAudLcl: name = "LCL"; break;
    case kAudPer: name = "PER"; break;
    case kAudVol: name = "VOL"; break;
    default: return;  // +$C and +$E: shadow only
    }
    // Logs only real changes, and only when the audio_trace setting is on.
    if (value != old_value && pc_cfg_bool("audio_trace", 0)) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "audio", "frame %u ch%d %s $%04X -> $%04X from pc $%06X owner %u",
                             hw_host_game_frame_num(), channel, name, old_value, value, rt_get_pc(),
                             hw_host_running_owner());
    }
}
