// The audio frame: the level-6 music handler runs three times per 20 ms, between slices of the mix,
// so the music keeps its 150 Hz tick in game time.
#include "frame/audio_frame.h"

#include "frame/game_thread.h"
#include "host/audio_stream.h"
#include "host/presentation.h"
#include "machine/machine_state.h"
#include "machine/paula_mixer.h"
#include "machine/registers.h"

namespace {

constexpr uint16_t kIntenaMusic = 0x6000;  // master enable and the level-6 source
constexpr uint32_t kLevel6Vector = 0x78;

int16_t s_frame[2 * kAudioFrameSamples];

bool music_mode(void) { return g_state.mode >= 1 && g_state.mode <= 3; }

}  // namespace

void pc_audio_frame(void) {
    if (!hw_audio_frame_due()) return;
    if (music_mode()) {
        for (int slice = 0; slice < 3; ++slice) {
            if (!g_mute_music && music_mode() && (g_state.intena & kIntenaMusic) == kIntenaMusic) {
                const uint32_t handler = guest_vector_handler(kLevel6Vector);
                if (handler != 0) coro_call_vector_as(PC_OWNER_LEVEL6, handler);
            }
            hw_audio_render(s_frame + 2 * kAudioSliceSamples * slice, kAudioSliceSamples);
        }
    } else {
        hw_audio_render(s_frame, kAudioFrameSamples);
    }
    hw_audio_queue(s_frame, kAudioFrameSamples);
}
