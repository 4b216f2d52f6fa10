// The sound output: one SDL audio stream on the default playback device, 22,050 Hz signed 16-bit
// stereo, fed a frame at a time from the main thread (no callback). SDL's audio thread drains it.
#pragma once

#include <cstdint>

// More than this many queued bytes is a backlog: it is dropped, not delayed. Six audio frames: the
// lead's two below, and the four frames of room above it that the stream had before it kept a lead
// (with only two, a device a little slower than the game drops a backlog three times as often).
inline constexpr int kAudioBacklogBytes = 10584;

// The lead: when the stream has run dry (nothing left but the resampler's tail, as at the start or
// after the device ran out, when it plays silence anyway), silence fills it up to two audio frames
// before the next frame goes in, so a frame up to 40 ms late still finds sound queued instead of an
// empty device. It adds 40 ms of latency, which stays while frames come at the device's pace. A
// stream that still holds sound gets none: silence there would be a gap of its own.
inline constexpr int kAudioLeadBytes = 3528;
inline constexpr int kAudioDryBytes = 128;
// Bytes of silence to put before a frame when the stream holds queued_bytes: the lead's top-up.
int hw_audio_silence_before(int queued_bytes);

int hw_audio_open(void);  // 0, or -1 with a warning: the game runs silent
void hw_audio_close(void);
// Pushes count interleaved stereo frames; does nothing without a stream.
void hw_audio_queue(const int16_t* frames, int count);
// Bytes the stream holds now (0 without one).
int hw_audio_queued_bytes(void);
