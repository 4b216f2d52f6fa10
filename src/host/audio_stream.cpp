// The SDL audio stream the mixer's frames are queued into.
#include "host/audio_stream.h"

#include <SDL3/SDL.h>

#include <algorithm>

#include "app/game_log.h"

namespace {

SDL_AudioStream* s_stream = nullptr;

}  // namespace

int hw_audio_open(void) {
    if (s_stream != nullptr) return 0;
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 22050};
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (s_stream == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "audio", "not available: %s", SDL_GetError());
        return -1;
    }
    SDL_ResumeAudioStreamDevice(s_stream);
    SDL_AudioSpec out{};
    SDL_GetAudioStreamFormat(s_stream, nullptr, &out);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "audio", "opened: %d Hz %d channels", out.freq, out.channels);
    return 0;
}

void hw_audio_close(void) {
    if (s_stream == nullptr) return;
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
}

int hw_audio_silence_before(int queued_bytes) {
    if (queued_bytes >= kAudioDryBytes) return 0;
    return kAudioLeadBytes - std::max(queued_bytes, 0);
}

void hw_audio_queue(const int16_t* frames, int count) {
    if (s_stream == nullptr || frames == nullptr || count <= 0) return;
    const int queued = SDL_GetAudioStreamQueued(s_stream);
    if (queued > kAudioBacklogBytes) {
        SDL_ClearAudioStream(s_stream);
    } else if (const int silence = hw_audio_silence_before(queued); silence > 0) {
        // Whole stereo frames of zeros: where the device would have run dry anyway.
        static const uint8_t kSilence[kAudioLeadBytes] = {};
        SDL_PutAudioStreamData(s_stream, kSilence, silence & ~3);
    }
    SDL_PutAudioStreamData(s_stream, frames, count * 4);
}

int hw_audio_queued_bytes(void) {
    if (s_stream == nullptr) return 0;
    const int queued = SDL_GetAudioStreamQueued(s_stream);
    return queued < 0 ? 0 : queued;
}
