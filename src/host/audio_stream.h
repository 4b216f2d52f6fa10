// The sound output: one SDL audio stream on the default playback device, 22,050 Hz signed 16-bit
// stereo, fed a frame at a time from the main thread (no callback). SDL's audio thread drains it.
//
// The game's clock and the device's never quite agree, so the queue between them would grow or
// run dry. It is held near a small target instead: the stream's rate follows the queued amount by
// at most 0.6% (a change of pitch nobody hears), and where the clocks differ by more,
// a few milliseconds at a time are cut out of a frame or played twice, at the point of the frame
// where the cut joins most smoothly.
#pragma once

#include <cstdint>

// More than this many queued bytes (120 ms) is a backlog the rate and the cuts could not follow
// (a device that stalled or stopped taking sound, a burst of frames): most of the new frame is cut
// (at its best join), and with a frame more than that queued all of it, instead of delaying
// everything after it; never the queue, whose end would leave the device dry.
inline constexpr int kAudioBacklogBytes = 10584;

// The lead: when the stream has run dry (nothing left but the resampler's tail, as at the start or
// after the device ran out, when it plays silence anyway), the next frame goes in stretched by up to
// two audio frames of its own sound, so a frame up to 40 ms late still finds sound queued instead of
// an empty device. Sound and not silence: silence there would make the hole the device already
// played 40 ms longer. A stream that still holds sound gets no lead.
inline constexpr int kAudioLeadBytes = 3528;
inline constexpr int kAudioDryBytes = 128;
// Bytes of lead to put with a frame when the stream holds queued_bytes.
int hw_audio_lead_before(int queued_bytes);

// The queue's controller, in stereo frames at 22,050 Hz. It looks at the lowest amount queued
// before the last five frames (the device takes sound in blocks, so the amount before a frame saws
// up and down by a block), smooths it, and sets the rate from its distance to the target.
inline constexpr int kAudioTargetFrames = 772;     // 35 ms left when the device has taken its block
inline constexpr int kAudioNudgeSpanFrames = 221;  // 10 ms off the target: the whole nudge
// A little over half a percent, so that clocks half a percent apart need no cuts.
inline constexpr double kAudioMaxNudge = 0.006;
inline constexpr int kAudioCutAboveFrames = 1323;    // 60 ms: the nudge cannot keep up, cut
inline constexpr int kAudioRepeatBelowFrames = 331;  // 15 ms: about to run dry, repeat
inline constexpr int kAudioCutMinFrames = 44;        // cuts and repeats are 2 to 5 ms
inline constexpr int kAudioCutMaxFrames = 110;

// What to do with the next frame.
struct AudioQueuePlan {
    int lead_frames = 0;    // frames to stretch it by: the lead of a stream that ran dry
    int cut_frames = 0;     // this many frames to take out of it (a slow device)
    int repeat_frames = 0;  // this many frames of it to play twice (a fast device)
    bool drop = false;      // a backlog: the frame is not put
    double ratio = 1.0;     // the stream's rate
};

struct AudioQueueCounts {
    int64_t frames_made = 0;  // stereo frames of the game's sound given to the queue
    int underruns = 0;        // times the stream had run dry (the first frame not counted)
    // Of those, the ones after a frame came 30 ms late or the last five did together: the game
    // stalled, not the queue.
    int late_underruns = 0;
    int cuts = 0;
    int64_t cut_frames = 0;
    int repeats = 0;
    int64_t repeat_frames = 0;
    int drops = 0;
    int most_queued_frames = 0;  // after a put
    double lowest_ratio = 1.0;
    double highest_ratio = 1.0;
};

class AudioQueueControl {
public:
    // The plan for a frame of count stereo frames, put now_ns (any steady clock), with
    // queued_bytes in the stream before it.
    AudioQueuePlan plan(int queued_bytes, int count, int64_t now_ns);
    // After following the plan: put_frames of the frame's count went into the stream (fewer after a
    // cut, more after a repeat, none for a drop), which then held queued_bytes_after.
    void put(int count, int put_frames, int queued_bytes_after);
    const AudioQueueCounts& counts() const { return counts_; }

private:
    static constexpr int kWindow = 5;
    int window_[kWindow] = {};
    int next_ = 0;
    double smoothed_ = 0;
    bool started_ = false;
    static constexpr int kPutTimes = 5;
    int64_t put_ns_[kPutTimes] = {};  // of the last frames, oldest at next_put_
    int next_put_ = 0;
    int lead_ = 0;  // of the last plan
    AudioQueueCounts counts_;
    void restart(int level);
    void shift(int frames);
};

// The frame out of in's count stereo frames with len of them taken out (repeat false) or played
// twice (repeat true), len between kAudioCutMinFrames and kAudioCutMaxFrames (for a longer cut,
// from want less that range up to want, short of the whole frame) as near want as the sound allows: the join is
// put where the sound on both sides of it matches best, so a steady tone goes on without a click.
// out holds count + kAudioCutMaxFrames frames. Returns out's count; a frame too short for a cut is
// copied as it is.
int hw_audio_splice(const int16_t* in, int count, int want, bool repeat, int16_t* out);
// The frame stretched by about want stereo frames (up to two frames' worth) by playing stretches of
// it again, each joined where it matches as a splice is. out holds 3 x count frames. Returns out's
// count; a frame too short or too long (over 1,024) to stretch is copied as it is.
int hw_audio_stretch(const int16_t* in, int count, int want, int16_t* out);

int hw_audio_open(void);    // 0, or -1 with a warning: the game runs silent
void hw_audio_close(void);  // logs the controller's counts
// Pushes count interleaved stereo frames (up to 441); does nothing without a stream.
void hw_audio_queue(const int16_t* frames, int count);
// Bytes the stream holds now (0 without one).
int hw_audio_queued_bytes(void);
