// The SDL audio stream the mixer's frames are queued into, and the controller that keeps the
// queue near its target while the game's clock and the device's drift apart.
#include "host/audio_stream.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "app/game_log.h"

namespace {

constexpr int kBytesPerFrame = 4;
// A frame that comes this long after the one before it, or five frames this long behind the
// game's clock together, are late: a stream that ran dry then ran dry because the game stalled.
constexpr int64_t kLateNs = 30'000'000;
constexpr int64_t kFrameNs = 20'000'000;
// A cut's length further from what was asked costs this much mismatch per stereo frame.
constexpr int kLengthCost = 8;
constexpr int kSpliceMaxIn = 1024;

SDL_AudioStream* s_stream = nullptr;
AudioQueueControl s_control;
uint64_t s_opened_ns = 0;

int frames_of(int bytes) { return std::max(bytes, 0) / kBytesPerFrame; }

}  // namespace

int hw_audio_lead_before(int queued_bytes) {
    if (queued_bytes >= kAudioDryBytes) return 0;
    return kAudioLeadBytes - std::max(queued_bytes, 0);
}

void AudioQueueControl::restart(int level) {
    std::fill_n(window_, kWindow, level);
    smoothed_ = kAudioTargetFrames;
}

void AudioQueueControl::shift(int frames) {
    for (int& level : window_) level += frames;
    smoothed_ += frames;
}

AudioQueuePlan AudioQueueControl::plan(int queued_bytes, int count, int64_t now_ns) {
    AudioQueuePlan p;
    int level = frames_of(queued_bytes);
    // Late: this frame came long after the last one, or the last few came slower than the game's
    // clock by as much.
    const int64_t oldest = put_ns_[next_put_];
    const bool late = started_ && (now_ns - put_ns_[(next_put_ + kPutTimes - 1) % kPutTimes] > kLateNs ||
                                   (oldest != 0 && now_ns - oldest > kPutTimes * kFrameNs + kLateNs));
    put_ns_[next_put_] = now_ns;
    next_put_ = (next_put_ + 1) % kPutTimes;
    lead_ = 0;
    counts_.frames_made += std::max(count, 0);
    if (const int lead = hw_audio_lead_before(queued_bytes); lead > 0) {
        // Dry: the device is playing silence already. Start again from the lead.
        if (started_) {
            ++counts_.underruns;
            if (late) ++counts_.late_underruns;
        }
        started_ = true;
        p.lead_frames = lead_ = lead / kBytesPerFrame;
        level += p.lead_frames;
        restart(level);
    } else if (!started_) {
        started_ = true;
        restart(level);
    }
    // Over the backlog a frame is cut by the excess and more; when that leaves too little of it to
    // join, it is left out.
    const int excess = (queued_bytes - kAudioBacklogBytes) / kBytesPerFrame;
    if (queued_bytes > kAudioBacklogBytes && excess + kAudioCutMaxFrames > count - 2) {
        p.drop = true;
        ++counts_.drops;
    }

    window_[next_] = level;
    next_ = (next_ + 1) % kWindow;
    // The first plan restarted the window, so all of it holds levels.
    const int floor = *std::min_element(window_, window_ + kWindow);
    // About a third of a second to follow a change: the block-sized saw is smoothed away.
    smoothed_ += (floor - smoothed_) / 16.0;

    if (!p.drop && p.lead_frames == 0) {
        if (floor > kAudioCutAboveFrames) {
            p.cut_frames = std::clamp(floor - kAudioTargetFrames, kAudioCutMinFrames, kAudioCutMaxFrames);
        } else if (floor < kAudioRepeatBelowFrames) {
            p.repeat_frames = std::clamp(kAudioTargetFrames - floor, kAudioCutMinFrames, kAudioCutMaxFrames);
        }
        if (queued_bytes > kAudioBacklogBytes) {
            p.repeat_frames = 0;
            p.cut_frames = excess + kAudioCutMaxFrames;
        }
        // A frame too short to splice plays as it is.
        if (count < 2 * kAudioCutMaxFrames + 2 || count > kSpliceMaxIn) p.cut_frames = p.repeat_frames = 0;
    }
    const double off = (smoothed_ - kAudioTargetFrames) / kAudioNudgeSpanFrames;
    p.ratio = 1.0 + std::clamp(off * kAudioMaxNudge, -kAudioMaxNudge, kAudioMaxNudge);
    counts_.lowest_ratio = std::min(counts_.lowest_ratio, p.ratio);
    counts_.highest_ratio = std::max(counts_.highest_ratio, p.ratio);
    return p;
}

void AudioQueueControl::put(int count, int put_frames, int queued_bytes_after) {
    if (put_frames == 0) return;  // dropped
    // The queue now holds that much more or less than the levels before it say (the lead is in
    // them already, as planned).
    const int change = put_frames - count - lead_;
    if (lead_ == 0 && change < 0) {
        ++counts_.cuts;
        counts_.cut_frames -= change;
    } else if (lead_ == 0 && change > 0) {
        ++counts_.repeats;
        counts_.repeat_frames += change;
    }
    shift(change);
    counts_.most_queued_frames = std::max(counts_.most_queued_frames, frames_of(queued_bytes_after));
}

namespace {

// The best join for playing frames [at, at + len) of in again or leaving them out, len between lo
// and hi and near want, at + len < count. Cutting joins in[at - 1] to in[at + len]; repeating joins
// in[at + len - 1] to in[at]. Either is smooth where in[at + len] is close to in[at] and
// in[at + len - 1] to in[at - 1]: the sound a length further on looks like the sound here.
void find_join(const int16_t* in, int count, int lo, int hi, int want, int* best_at, int* best_len) {
    long best = -1;
    *best_at = 1;
    *best_len = want;
    for (int len = lo; len <= hi; ++len) {
        const long length_cost = static_cast<long>(kLengthCost) * std::abs(len - want);
        if (best >= 0 && length_cost >= best) continue;
        for (int at = 1; at + len < count; ++at) {
            const int16_t* a = in + 2 * at;
            const int16_t* b = in + 2 * (at + len);
            const long cost = length_cost + std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[-2] - b[-2]) +
                              std::abs(a[-1] - b[-1]);
            if (best < 0 || cost < best) {
                best = cost;
                *best_at = at;
                *best_len = len;
            }
        }
    }
}

// out := in with frames [at, at + len) played twice.
int repeat_part(const int16_t* in, int count, int at, int len, int16_t* out) {
    const size_t head = static_cast<size_t>(at) * 2;
    const size_t part = static_cast<size_t>(len) * 2;
    std::copy(in, in + head + part, out);
    std::copy(in + head, in + static_cast<size_t>(count) * 2, out + head + part);
    return count + len;
}

// out := in without frames [at, at + len).
int cut_part(const int16_t* in, int count, int at, int len, int16_t* out) {
    const size_t head = static_cast<size_t>(at) * 2;
    std::copy(in, in + head, out);
    std::copy(in + head + static_cast<size_t>(len) * 2, in + static_cast<size_t>(count) * 2, out + head);
    return count - len;
}

}  // namespace

int hw_audio_splice(const int16_t* in, int count, int want, bool repeat, int16_t* out) {
    if (in == nullptr || out == nullptr || count <= 0) return 0;
    // A cut longer than the longest ordinary one (a backlog's) is at least want less that range.
    const int lo =
        repeat ? kAudioCutMinFrames : std::max(kAudioCutMinFrames, want - (kAudioCutMaxFrames - kAudioCutMinFrames));
    const int hi = std::min(repeat ? kAudioCutMaxFrames : std::max(kAudioCutMaxFrames, want), count - 2);
    if (hi < lo) {
        std::copy(in, in + static_cast<size_t>(count) * 2, out);
        return count;
    }
    int at = 1;
    int len = lo;
    find_join(in, count, lo, hi, std::clamp(want, lo, hi), &at, &len);
    return repeat ? repeat_part(in, count, at, len, out) : cut_part(in, count, at, len, out);
}

int hw_audio_stretch(const int16_t* in, int count, int want, int16_t* out) {
    if (in == nullptr || out == nullptr || count <= 0) return 0;
    std::copy(in, in + static_cast<size_t>(count) * 2, out);
    const int lo = kAudioCutMaxFrames;
    const int hi = count - 2;
    if (hi < lo || count > kSpliceMaxIn) return count;
    want = std::min(want, 2 * count);
    // Each pass plays a stretch of what the frame holds again: the joins are looked for in its
    // first count frames, which a repeat leaves as they were up to the join.
    static int16_t pass[2 * 3 * kSpliceMaxIn];
    int n = count;
    while (n - count < want && n + hi <= 3 * count) {
        int at = 1;
        int len = lo;
        find_join(out, count, lo, hi, std::clamp(want - (n - count), lo, hi), &at, &len);
        std::copy(out, out + static_cast<size_t>(n) * 2, pass);
        n = repeat_part(pass, n, at, len, out);
    }
    return n;
}

int hw_audio_open(void) {
    if (s_stream != nullptr) return 0;
    const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 22050};
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (s_stream == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "audio", "not available: %s", SDL_GetError());
        return -1;
    }
    s_control = AudioQueueControl{};
    s_opened_ns = SDL_GetTicksNS();
    SDL_ResumeAudioStreamDevice(s_stream);
    SDL_AudioSpec out{};
    SDL_GetAudioStreamFormat(s_stream, nullptr, &out);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "audio", "opened: %d Hz %d channels", out.freq, out.channels);
    return 0;
}

void hw_audio_close(void) {
    if (s_stream == nullptr) return;
    const AudioQueueCounts& c = s_control.counts();
    const auto ms = [](int64_t frames) { return static_cast<long long>(frames * 1000 / 22050); };
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "audio",
                         "closed: %lld ms of sound in %lld ms; %d underruns (%d after a late frame), %d cuts of %lld "
                         "ms, %d repeats of %lld ms, %d frames dropped; queue up to %lld ms; rate %.4f to %.4f",
                         ms(c.frames_made), static_cast<long long>((SDL_GetTicksNS() - s_opened_ns) / 1'000'000),
                         c.underruns, c.late_underruns, c.cuts, ms(c.cut_frames), c.repeats, ms(c.repeat_frames),
                         c.drops, ms(c.most_queued_frames), c.lowest_ratio, c.highest_ratio);
    SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
}

void hw_audio_queue(const int16_t* frames, int count) {
    if (s_stream == nullptr || frames == nullptr || count <= 0) return;
    const AudioQueuePlan p =
        s_control.plan(SDL_GetAudioStreamQueued(s_stream), count, static_cast<int64_t>(SDL_GetTicksNS()));
    SDL_SetAudioStreamFrequencyRatio(s_stream, static_cast<float>(p.ratio));
    if (p.drop) {
        s_control.put(count, 0, 0);
        return;
    }
    const int16_t* data = frames;
    int put = count;
    static int16_t spliced[2 * 3 * kSpliceMaxIn];
    if (count <= kSpliceMaxIn && p.lead_frames > 0) {
        put = hw_audio_stretch(frames, count, p.lead_frames, spliced);
        data = spliced;
    } else if (count <= kSpliceMaxIn && (p.cut_frames > 0 || p.repeat_frames > 0)) {
        put = hw_audio_splice(frames, count, std::max(p.cut_frames, p.repeat_frames), p.repeat_frames > 0, spliced);
        data = spliced;
    }
    SDL_PutAudioStreamData(s_stream, data, put * kBytesPerFrame);
    s_control.put(count, put, SDL_GetAudioStreamQueued(s_stream));
}

int hw_audio_queued_bytes(void) {
    if (s_stream == nullptr) return 0;
    const int queued = SDL_GetAudioStreamQueued(s_stream);
    return queued < 0 ? 0 : queued;
}
