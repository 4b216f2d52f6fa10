// The Paula channels and native voices mixed into stereo frames, and the optional dump file.
#include "machine/paula_mixer.h"

#include <algorithm>
#include <cstdio>

#include "app/pc_config.h"
#include "machine/machine_state.h"
#include "machine/paula_mixer_internal.h"
#include "machine/register_map.h"
#include "machine/registers.h"

namespace {

using namespace hw;

// The PAL Paula clock: a channel advances one byte every period ticks of it.
constexpr uint64_t kPaulaClock = 3546895;
// Highest guest byte a sample may come from; above it a voice reads silence and a channel stops.
constexpr uint32_t kGuestTop = 0x7FFFFF;
// A channel the registers started never has more byte steps pending than its longest pass holds;
// a phase beyond that (only a crafted savestate carries one) is folded rather than stepped off one
// byte at a time, so no value makes a mix call spin.
constexpr uint64_t kMaxPendingSteps = 2u * 0x10000u;
// Guest bytes the game layer sets while a native voice owns Paula channel 0 or 1.
constexpr uint32_t kVoiceGate[2] = {0x57FE4E, 0x57FE4F};

// A voice plays remaining bytes from address, then restarts at loop_start for loop_length bytes,
// or stops when loop_length is 0; phase counts Paula clock ticks against period * kAudioRate, as
// the channels do.
struct sfx_voice {
    uint8_t active;
    uint32_t address;
    uint32_t remaining;
    uint32_t loop_start;
    uint32_t loop_length;
    uint32_t period;
    uint8_t volume;
    uint64_t phase;
};

// Voice i shares its index with Paula channel i and writes frames[2 * f + i], so voice 0 is heard
// on the left and voice 1 on the right.
sfx_voice s_voices[2];
bool s_settings_read = false;
// Only 0-3 selects a single channel; any other value mixes all four.
int s_channel_only = -1;
bool s_sfx_only = false;

// Out-of-range addresses and absent guest memory both give 0, so a stray pointer plays silence
// rather than reading past the buffer.
int8_t guest_sample(uint32_t address) {
    if (address > kGuestTop || g_chip == nullptr) return 0;
    return static_cast<int8_t>(g_chip[address]);
}

// Clamps instead of wrapping: 32000 + 1270 gives 32767, not a negative sample.
void add_saturating(int16_t& sample, int32_t value) {
    sample = static_cast<int16_t>(std::clamp<int32_t>(sample + value, -32768, 32767));
}

// Custom words are indexed by byte offset / 2; e.g. channel 2's period is ($0A0 + $20 + 6) >> 1 =
// word $63.
uint16_t aud_shadow(int channel, uint32_t sub) {
    return g_state.custom[(kAudFirst + kAudChannelBytes * static_cast<uint32_t>(channel) + sub) >> 1];
}

// Each frame adds the current byte, then advances phase by one output frame of Paula clock and
// steps every whole byte that fits; period 428 gives a step of 9,437,400, so about 0.376 bytes per
// frame (8287 Hz).
void mix_voice(int index, int16_t* frames, int count) {
    sfx_voice& v = s_voices[index];
    const uint64_t step = static_cast<uint64_t>(v.period) * kAudioRate;
    for (int f = 0; f < count && v.active; ++f) {
        add_saturating(frames[2 * f + index], guest_sample(v.address) * v.volume);
        v.phase += kPaulaClock;
        while (v.phase >= step) {
            v.phase -= step;
            ++v.address;
            // The break leaves only the while; the for condition then sees active 0 and skips the
            // rest of the buffer.
            if (--v.remaining == 0) {
                if (v.loop_length == 0) {
                    v.active = 0;
                    break;
                }
                v.address = v.loop_start;
                v.remaining = v.loop_length;
            }
        }
    }
}

// Period and volume come from the register shadows on every call, so guest writes take effect at
// the next mix; a byte step happens before the sample is added, and after 2 * length bytes the
// channel reloads location and length from the shadows.
void mix_channel(int index, int16_t* frames, int count) {
    paula_channel& ch = g_state.audio[index];
    if (!ch.active) return;
    if (ch.length == 0) {
        ch.active = 0;
        return;
    }
    // AUDxPER 0 counts as 1, which keeps step non-zero so the while below ends.
    const uint64_t step = static_cast<uint64_t>(std::max<uint16_t>(aud_shadow(index, kAudPer), 1)) * kAudioRate;
    // $7F and $40 both give 64, $3F gives 63.
    const int32_t volume = std::min(aud_shadow(index, kAudVol) & 0x7F, 64);
    // Folding keeps phase below step while keeping its remainder, so the loop below runs at most a
    // few steps per frame.
    if (ch.phase / step > kMaxPendingSteps) ch.phase %= step;
    // Channels 0 and 3 go left, 1 and 2 right.
    const int side = (index == 0 || index == 3) ? 0 : 1;
    for (int f = 0; f < count; ++f) {
        ch.phase += kPaulaClock;
        while (ch.phase >= step) {
            ch.phase -= step;
            // Length counts words: LEN $10 plays 32 bytes before the reload.
            if (++ch.byte_index >= 2u * ch.length) {
                ch.location =
                    (static_cast<uint32_t>(aud_shadow(index, kAudLch)) << 16 | aud_shadow(index, kAudLcl)) & 0xFFFFFF;
                ch.byte_index = 0;
                ch.length = aud_shadow(index, kAudLen);
                // A reload that finds LEN 0 stops the channel for this and later mixes.
                if (ch.length == 0) {
                    ch.active = 0;
                    return;
                }
            }
        }
        const uint32_t address = ch.location + ch.byte_index;
        // A pass that runs past the top of guest memory stops the channel instead of reading
        // silence.
        if (address > kGuestTop) {
            ch.active = 0;
            return;
        }
        add_saturating(frames[2 * f + side], guest_sample(address) * volume);
    }
}

// Each side keeps 26/32 of itself and takes 6/32 of the other: L 3200, R 0 becomes L 2600, R 600;
// the weights sum to 32, so the result stays in int16 range.
void cross_mix(int16_t* frames, int count) {
    for (int f = 0; f < count; ++f) {
        const int32_t l = frames[2 * f];
        const int32_t r = frames[2 * f + 1];
        frames[2 * f] = static_cast<int16_t>((26 * l + 6 * r) / 32);
        frames[2 * f + 1] = static_cast<int16_t>((26 * r + 6 * l) / 32);
    }
}

}  // namespace

// Zeroing the voices clears active, so nothing plays until hw_audio_sfx_play starts a voice again.
void paula_mixer_reset(void) {
    s_settings_read = false;
    s_voices[0] = {};
    s_voices[1] = {};
}

// The settings are cached on the first call and reread only after paula_mixer_reset.
void hw_audio_mix(int16_t* frames, int count) {
    if (frames == nullptr || count <= 0) return;
    if (!s_settings_read) {
        s_settings_read = true;
        s_channel_only = pc_cfg_int("audio_channel_only", -1);
        s_sfx_only = pc_cfg_bool("audio_sfx_only", 0) != 0;
    }
    const bool only_one = s_channel_only >= 0 && s_channel_only <= 3;
    for (int i = 0; i < 4; ++i) {
        if (only_one && i != s_channel_only) continue;
        if (i < 2) {
            // For channels 0 and 1, a set gate byte with an active voice replaces the Paula
            // channel for this whole call; a clear gate drops the voice, so it cannot resume when
            // the gate is set again.
            const bool gated = g_chip != nullptr && g_chip[kVoiceGate[i]] != 0;
            if (gated && s_voices[i].active) {
                mix_voice(i, frames, count);
                continue;
            }
            if (!gated) s_voices[i].active = 0;
        }
        // audio_sfx_only mutes all four Paula channels and leaves only the voices.
        if (!s_sfx_only) mix_channel(i, frames, count);
    }
    // The cross-mix runs once, on the summed buffer.
    cross_mix(frames, count);
}

// The dump setting is looked up on every call; each call opens the file, appends the raw
// interleaved int16 frames in host byte order with no header, and closes it again.
void hw_audio_render(int16_t* frames, int count) {
    if (frames == nullptr || count <= 0) return;
    std::fill(frames, frames + 2 * count, int16_t{0});
    hw_audio_mix(frames, count);
    char path[512];
    // A failed lookup or an empty path turns dumping off.
    if (pc_cfg_string("audio_dump", "", path, sizeof path) == 0 || path[0] == '\0') return;
    FILE* file = std::fopen(path, "ab");
    if (file == nullptr) return;
    std::fwrite(frames, sizeof(int16_t), 2 * static_cast<size_t>(count), file);
    std::fclose(file);
}

void hw_audio_callback(void* context, uint8_t* buffer, int bytes) {
    (void)context;
    if (buffer == nullptr || bytes < 4) return;
    // Four bytes make one stereo frame; a trailing partial frame is left untouched.
    hw_audio_render(reinterpret_cast<int16_t*>(buffer), bytes / 4);
}

// Replaces whatever the voice was playing and restarts its phase at 0; loop_start and loop_length
// are stored unchecked.
void hw_audio_sfx_play(int voice, uint32_t start, int32_t length, int32_t period, int volume, uint32_t loop_start,
                       uint32_t loop_length) {
    if (voice < 0 || voice > 1 || length <= 0) return;
    sfx_voice& v = s_voices[voice];
    v.active = 1;
    v.address = start;
    v.remaining = static_cast<uint32_t>(length);
    v.loop_start = loop_start;
    v.loop_length = loop_length;
    v.period = period <= 0 ? 1u : static_cast<uint32_t>(period);
    v.volume = static_cast<uint8_t>(std::clamp(volume, 0, 64));
    v.phase = 0;
}

void hw_audio_sfx_stop(int voice) {
    if (voice < 0 || voice > 1) return;
    s_voices[voice].active = 0;
}

// Rebuilds the channel states from the shadows alone: a channel with a non-zero LEN restarts at
// byte 0 of AUDxLC with phase 0, so any progress through its sample is discarded.
void hw_audio_resync(void) {
    for (int channel = 0; channel < 4; ++channel) {
        if (aud_shadow(channel, kAudLen) != 0)
            hw_audio_trigger(channel);
        else
            g_state.audio[channel].active = 0;
    }
}
