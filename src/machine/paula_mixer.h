// The sound mix: the four Paula channels and the two native sound-effect voices rendered into
// 22,050 Hz interleaved stereo frames of two signed 16-bit samples (left first), then softened
// by a fixed cross-mix. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int kAudioRate = 22050;
inline constexpr int kAudioFrameSamples = 441;  // stereo frames in one 20 ms audio frame
inline constexpr int kAudioSliceSamples = 147;  // one of the three slices of an audio frame

// Adds count stereo frames of channel and voice output into frames (2 x count samples, zeroed by
// the caller) and applies the cross-mix.
void hw_audio_mix(int16_t* frames, int count);
// Zeroes and mixes count frames; appends them to the audio_dump file when that setting is set.
void hw_audio_render(int16_t* frames, int count);
// Zeroes and mixes bytes / 4 frames (an SDL-callback shape; the program queues instead).
void hw_audio_callback(void* context, uint8_t* buffer, int bytes);

// Native voices 0 and 1. A length of 0 or less is ignored; a period of 0 or less counts as 1, a
// volume above 64 as 64; a loop length of 0 means no loop.
void hw_audio_sfx_play(int voice, uint32_t start, int32_t length, int32_t period, int volume, uint32_t loop_start,
                       uint32_t loop_length);
void hw_audio_sfx_stop(int voice);
// Restarts every channel whose AUDxLEN shadow is not 0 and marks the others inactive.
void hw_audio_resync(void);
