// Prints microseconds per audio frame of the mix: four Paula channels at game-like periods, then
// with the two native voices standing in for channels 0 and 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine_state.h"
#include "machine/paula_mixer.h"
#include "machine/registers.h"
#include "runtime/rt.h"

namespace {

constexpr int kFrames = 20000;

void start(int channel, uint32_t location, uint16_t length, uint16_t period) {
    // Each channel's registers sit 0x10 apart from 0xDFF0A0. The location goes in as its high 16
    // bits at offset 0, then its low 16 bits at offset 2.
    const uint32_t reg = 0xDFF0A0 + 0x10 * static_cast<uint32_t>(channel);
    hw_write16(reg + 0, static_cast<uint16_t>(location >> 16));
    hw_write16(reg + 2, static_cast<uint16_t>(location));
    hw_write16(reg + 6, period);
    hw_write16(reg + 8, 48);
    hw_write16(reg + 4, length);
}

double per_frame_us(void) {
    // A static buffer is reused on every call, and each slice writes 2 * kAudioSliceSamples values
    // past the start of the previous one.
    static int16_t frame[2 * kAudioFrameSamples];
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        for (int slice = 0; slice < 3; ++slice)
            hw_audio_render(frame + 2 * kAudioSliceSamples * slice, kAudioSliceSamples);
    }
    const auto t1 = std::chrono::steady_clock::now();
    // The result is the average over kFrames = 20000 frames, each made of three render calls, in
    // microseconds.
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / kFrames;
}

}  // namespace

int main() {
    if (rt_init() != 0) return 1;
    g_chip = g_mem;
    std::memset(&g_state, 0, sizeof g_state);
    // 64 KiB of random bytes from 0x20000 serve as sample data for every channel.
    for (uint32_t i = 0; i < 0x10000; ++i) g_mem[0x20000 + i] = static_cast<uint8_t>(std::rand());
    const uint16_t periods[4] = {124, 214, 428, 856};
    // The channels start 0x4000 bytes apart (0x20000, 0x24000, 0x28000, 0x2C000), each with length
    // 0x2000 and its own period.
    for (int ch = 0; ch < 4; ++ch) start(ch, 0x20000 + 0x4000 * static_cast<uint32_t>(ch), 0x2000, periods[ch]);
    std::printf("mix, 4 channels:            %.2f us per audio frame\n", per_frame_us());
    g_mem[0x57FE4E] = 1;
    g_mem[0x57FE4F] = 1;
    // The two voices play from the same random area as channels 0 and 2, so no new sample data is
    // needed.
    hw_audio_sfx_play(0, 0x20000, 0x8000, 200, 64, 0x20000, 0x8000);
    hw_audio_sfx_play(1, 0x28000, 0x8000, 300, 64, 0x28000, 0x8000);
    std::printf("mix, 2 channels + 2 voices: %.2f us per audio frame\n", per_frame_us());
    rt_fini();
    return 0;
}
