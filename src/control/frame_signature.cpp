/*
 * Logs a debug "sig" line for each presented frame whose palette or audio state differs from the
 * last one logged. copper_palette_hash folds the colour writes of the current copper list into an
 * FNV-1a hash, and sound_registers copies each channel's location, period and volume from
 * g_state.custom. pc_note_frame_signature compares both with a static copy of the last logged
 * frame.
 */
#include <cstring>

#include "app/game_log.h"
#include "control/run_diagnostics.h"
#include "frame/frame_accounting.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace tolvercast::diag {

namespace {
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr int kCopperInstructions = 1024;
}  // namespace

uint32_t copper_palette_hash(void) {
    uint32_t h = kFnvBasis;
    // COP1LC is masked to 24 bits, the guest's address space; an address of 0 means no list and
    // returns the bare basis.
    uint32_t address = hw_get_cop1lc() & 0xFFFFFF;
    if (address == 0 || g_mem == nullptr) return h;
    for (int i = 0; i < kCopperInstructions; ++i, address += 4) {
        if (address + 4 > kRtGuestRamSize) break;
        const uint16_t first = guest_get16(g_mem + address);
        const uint16_t second = guest_get16(g_mem + address + 2);
        // A first word of $FFFF ends the list; an odd first word is a WAIT or SKIP, not a MOVE,
        // and is passed over.
        if (first == 0xFFFF) break;
        if ((first & 1) != 0) continue;
        const uint32_t reg = first & 0x1FE;
        // Only MOVEs to $180-$1BE, the 32 colour registers, count: $0180,$0FFF hashes 0x180 then
        // 0xFFF, while $0100,$1200 is skipped.
        if (reg < 0x180 || reg > 0x1BE) continue;
        h = (h ^ reg) * kFnvPrime;
        h = (h ^ (second & 0xFFFu)) * kFnvPrime;
    }
    return h;
}

SoundRegisters sound_registers(void) {
    SoundRegisters s{};
    for (int ch = 0; ch < 4; ++ch) {
        const uint32_t base = hw::kAudFirst + static_cast<uint32_t>(ch) * hw::kAudChannelBytes;
        // custom holds 16-bit words, so each register's byte offset is halved to index it.
        const uint16_t* custom = g_state.custom;
        s.location[ch] =
            (static_cast<uint32_t>(custom[(base + hw::kAudLch) >> 1]) << 16 | custom[(base + hw::kAudLcl) >> 1]) &
            0xFFFFFF;
        s.period[ch] = custom[(base + hw::kAudPer) >> 1];
        s.volume[ch] = custom[(base + hw::kAudVol) >> 1];
    }
    s.dmacon = g_state.dmacon;
    return s;
}

}  // namespace tolvercast::diag

using tolvercast::diag::SoundRegisters;

void pc_note_frame_signature(void) {
    struct Signature {
        uint32_t palette;
        uint32_t adma;
        SoundRegisters sound;
    };
    static Signature s_last{};  // all zero: the first frame always differs
    Signature now{};
    now.palette = tolvercast::diag::copper_palette_hash();
    now.sound = tolvercast::diag::sound_registers();
    // For example, DMACON $0381 keeps $201: channel 0 and the master enable.
    now.adma = now.sound.dmacon & 0x20F;
    now.sound.dmacon = now.adma;  // only the audio and master enables count
    // Unchanged frames return here, so a line is logged only on a change.
    if (std::memcmp(&now, &s_last, sizeof now) == 0) return;
    s_last = now;
    const SoundRegisters& s = now.sound;
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "sig",
                         "frame=%u pal=%08X alc=%06X,%06X,%06X,%06X aper=%u,%u,%u,%u avol=%u,%u,%u,%u adma=%03X",
                         pc_presented_frame_num(), now.palette, s.location[0], s.location[1], s.location[2],
                         s.location[3], s.period[0], s.period[1], s.period[2], s.period[3], s.volume[0], s.volume[1],
                         s.volume[2], s.volume[3], now.adma);
}
