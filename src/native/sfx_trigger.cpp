// The gameplay sound-effect request, played on native voice 0 by priority.
#include <cstdint>

#include "app/game_log.h"
#include "machine/host_hooks.h"
#include "machine/paula_mixer.h"
#include "machine/registers.h"
#include "native/guest_ram_writes.h"
#include "native/title_menu.h"

namespace {

// The active sound: its flag, a copy of its descriptor, its sample address.
constexpr uint32_t kActiveByte = 0x57FE4E;
// The copy keeps the request's layout: volume at +6 and priority at +16, the offsets read_request
// uses.
constexpr uint32_t kActiveCopy = 0x57FE50;
constexpr uint32_t kActiveVolume = kActiveCopy + 6;
constexpr uint32_t kActivePriority = kActiveCopy + 16;
constexpr uint32_t kActiveSample = 0x57FE78;
constexpr uint32_t kSoundStartWord = 0x586610;
constexpr uint32_t kDescriptorBytes = 20;

struct SoundRequest {
    uint32_t sample;
    uint16_t period;
    uint16_t volume;
    uint16_t n;
    uint16_t blocks;
    uint16_t loop_offset;
    uint16_t priority;
    uint16_t loop_blocks;
};

// Offsets 0 to 18 of the 20-byte request at a3, leaving +8 unread; the whole 20 bytes are copied
// on play.
SoundRequest read_request(int64_t at) {
    return {guest_ram_read32(at),      guest_ram_read16(at + 4),  guest_ram_read16(at + 6),  guest_ram_read16(at + 10),
            guest_ram_read16(at + 12), guest_ram_read16(at + 14), guest_ram_read16(at + 16), guest_ram_read16(at + 18)};
}

// Block counts times block sizes reach 2^34; a sample longer than guest RAM plays no further.
int32_t sample_bytes(uint32_t blocks, uint32_t block_size) {
    const uint64_t bytes = uint64_t{blocks} * block_size;
    return static_cast<int32_t>(bytes < kRtGuestRamSize ? bytes : kRtGuestRamSize);
}

}  // namespace

// A request is refused only while a sound is active, when its priority is lower, or equal with a
// lower volume. For an active sound at priority 3, volume 40, a request at 3 and 40 replaces it,
// while one at 3 and 39 is refused.
void native_sfx_trigger(rt_context* ctx) {
    const unsigned long request = static_cast<unsigned long>(++g_native_sfx_trigger_hits);
    const uint32_t a3 = ctx->a[3];
    const SoundRequest sound = read_request(a3);
    const uint32_t frame = hw_host_game_frame_num();
    if (guest_ram_read8(kActiveByte) != 0) {
        const uint16_t active_priority = guest_ram_read16(kActivePriority);
        const uint16_t active_volume = guest_ram_read16(kActiveVolume);
        if (sound.priority < active_priority || (sound.priority == active_priority && sound.volume < active_volume)) {
            tolvercast_log_write(TOLVERCAST_LOG_TRACE, "audio",
                                 "[native-sfx] f%u #%lu a3=$%06X pri=%u vol=%u REJECTED (active pri=%u)\n", frame,
                                 request, a3, sound.priority, sound.volume, active_priority);
            return;
        }
    }
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "audio", "[native-sfx] f%u #%lu a3=$%06X pri=%u vol=%u PLAY", frame,
                         request, a3, sound.priority, sound.volume);
    // The active flag and descriptor copy are set before playback, so the next request compares
    // against this sound.
    guest_ram_write16(kSoundStartWord, 0);
    guest_ram_write32(kActiveSample, sound.sample);
    for (uint32_t i = 0; i < kDescriptorBytes; ++i) guest_ram_write8(kActiveCopy + i, guest_ram_read8(int64_t{a3} + i));
    guest_ram_write8(kActiveByte, 0xFF);
    hw_write16(0xDFF096, 0x0001);  // DMACON: audio channel 0 off
    // A block is 4*n+4 bytes: with n = 7 it is 32 bytes, so 10 blocks play 320 bytes. A loop
    // offset of 0 means no loop. Otherwise the loop starts that many bytes into the sample and
    // runs loop_blocks blocks. Only the volume's low byte reaches the mixer.
    const uint32_t block_size = 4u * sound.n + 4;
    const bool loops = sound.loop_offset != 0;
    hw_audio_sfx_play(0, sound.sample, sample_bytes(sound.blocks, block_size), sound.period, sound.volume & 0xFF,
                      loops ? sound.sample + sound.loop_offset : 0,
                      loops ? static_cast<uint32_t>(sample_bytes(sound.loop_blocks, block_size)) : 0);
}
