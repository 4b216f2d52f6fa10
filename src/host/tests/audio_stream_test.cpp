// The audio stream on SDL's dummy driver (opening, the backlog rule, no stream) and on its disk
// driver, whose output file shows that the queued frames reach the device; the queue's controller
// against a simulated device that drifts from the game's clock, and the cuts it joins.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/audio_stream.h"

namespace {

constexpr int kFrame = 441;  // stereo frames per audio frame

class AudioStream : public ::testing::Test {
protected:
    void open_driver(const char* driver) {
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    }
    void TearDown() override {
        hw_audio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    static std::vector<int16_t> tone(int count, int start) {
        std::vector<int16_t> frames(2 * static_cast<size_t>(count));
        for (int f = 0; f < count; ++f) {
            frames[2 * f] = static_cast<int16_t>((start + f) % 50 < 25 ? 8000 : -8000);
            frames[2 * f + 1] = -4000;
        }
        return frames;
    }
};

TEST_F(AudioStream, ABacklogIsCutFromNewFramesNeverFromTheQueue) {
    open_driver("dummy");
    ASSERT_EQ(hw_audio_open(), 0);
    EXPECT_EQ(hw_audio_open(), 0);  // already open
    std::vector<int16_t> frames = tone(kFrame, 0);
    // Queued far faster than the device plays: the stream never holds more than the backlog
    // limit plus one frame, and a frame put over the limit is cut short or left out instead of
    // emptying the queue (which would be a hole as soon as the device caught up).
    int most = 0;
    bool dropped = false;
    for (int i = 0; i < 40; ++i) {
        const int before = hw_audio_queued_bytes();
        hw_audio_queue(frames.data(), kFrame);
        const int after = hw_audio_queued_bytes();
        most = std::max(most, after);
        if (before > kAudioBacklogBytes) {
            dropped = true;
            EXPECT_GT(after, kAudioBacklogBytes / 2);  // the device takes a block at most meanwhile
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_GT(most, kAudioBacklogBytes);
    EXPECT_LE(most, kAudioBacklogBytes + kFrame * 4);
}

// A device at a given share of the game's rate taking blocks of a given size from the queue the
// controller keeps, over three minutes of frames whose times wander by up to 4 ms. The device
// plays silence where it finds less than a block.
struct Drift {
    double rate;
    int block;  // stereo frames at 22,050 Hz the device takes at once
};

struct DriftResult {
    int starved = 0;                // blocks the device found short after the start
    double largest_ratio_step = 0;  // between one frame's rate and the next's
    AudioQueueCounts counts;
};

DriftResult simulate(const Drift& d) {
    AudioQueueControl control;
    DriftResult r;
    double queued = 0;
    const double block_ns = 1e9 * d.block / 22050.0 / d.rate;
    double next_pull = block_ns;
    double ratio = 1.0;
    uint32_t seed = 12345;
    bool started = false;
    for (int frame = 0; frame < 3 * 60 * 50; ++frame) {
        seed = seed * 1664525u + 1013904223u;
        const double at = frame * 20e6 + static_cast<double>(seed >> 8) / double(1 << 24) * 4e6;
        while (next_pull <= at) {
            const double want = d.block * ratio;
            if (started && queued < want) ++r.starved;
            queued = std::max(0.0, queued - want);
            next_pull += block_ns;
        }
        const AudioQueuePlan p = control.plan(static_cast<int>(queued) * 4, kFrame, static_cast<int64_t>(at));
        if (frame > 0) r.largest_ratio_step = std::max(r.largest_ratio_step, std::abs(p.ratio - ratio));
        ratio = p.ratio;
        int put = 0;
        if (!p.drop) put = kFrame - p.cut_frames + p.repeat_frames + p.lead_frames;
        queued += put;
        control.put(kFrame, put, static_cast<int>(queued) * 4);
        started = true;
    }
    r.counts = control.counts();
    return r;
}

TEST(AudioQueueControl, HoldsTheQueueWhileTheClocksDrift) {
    const Drift within[] = {{1.0, 512}, {0.995, 512}, {1.005, 512}, {0.995, 128}, {1.005, 1024}};
    for (const Drift& d : within) {
        const DriftResult r = simulate(d);
        SCOPED_TRACE(testing::Message() << "device at " << d.rate << " in blocks of " << d.block);
        // Within the nudge the rate alone keeps up: no hole, nothing cut or repeated.
        EXPECT_EQ(r.starved, 0);
        EXPECT_EQ(r.counts.underruns, 0);
        EXPECT_EQ(r.counts.cuts + r.counts.repeats + r.counts.drops, 0);
        EXPECT_LE(r.counts.most_queued_frames, kAudioBacklogBytes / 4 + kFrame);
        EXPECT_GE(r.counts.lowest_ratio, 1.0 - kAudioMaxNudge);
        EXPECT_LE(r.counts.highest_ratio, 1.0 + kAudioMaxNudge);
    }
    const Drift beyond[] = {{0.99, 512}, {1.01, 512}, {0.95, 512}, {1.05, 512}, {0.95, 1024}, {1.05, 1024}};
    for (const Drift& d : beyond) {
        const DriftResult r = simulate(d);
        SCOPED_TRACE(testing::Message() << "device at " << d.rate << " in blocks of " << d.block);
        // Beyond it a few milliseconds at a time go or come twice, about what the clocks differ
        // by less what the nudge takes up, and the device never runs dry.
        EXPECT_EQ(r.starved, 0);
        EXPECT_EQ(r.counts.underruns, 0);
        EXPECT_EQ(r.counts.drops, 0);
        const double drift = std::abs(1.0 - d.rate) * 3 * 60 * 22050;
        const int64_t spliced = d.rate < 1.0 ? r.counts.cut_frames : r.counts.repeat_frames;
        EXPECT_EQ(d.rate < 1.0 ? r.counts.repeats : r.counts.cuts, 0);
        EXPECT_GT(static_cast<double>(spliced), 0.8 * (drift - kAudioMaxNudge * 3 * 60 * 22050) - 2 * kFrame);
        EXPECT_LT(static_cast<double>(spliced), drift + 2 * kFrame);
        EXPECT_LE(r.counts.most_queued_frames, kAudioBacklogBytes / 4 + kFrame);
    }
}

// Over the backlog a frame is cut by the excess and by the longest ordinary cut more, so the queue goes back under
// the backlog with room to spare; a cut of the excess alone would leave it at the backlog, where the next frame finds
// it over again: a splice every frame. A frame with too little left to join after such a cut is left out.
TEST(AudioQueueControl, ABacklogIsCutByItsExcessAndAMargin) {
    struct Case {
        const char* what;
        int over_bytes;
        int cut_frames;
        bool drop;
    } cases[] = {
        {"one stereo frame over", 4, 1 + kAudioCutMaxFrames, false},
        {"400 bytes over", 400, 100 + kAudioCutMaxFrames, false},
        {"as far over as a frame can be cut", 4 * (kFrame - 2 - kAudioCutMaxFrames), kFrame - 2, false},
        {"one stereo frame further", 4 * (kFrame - 1 - kAudioCutMaxFrames), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioQueueControl control;
        const AudioQueuePlan p = control.plan(kAudioBacklogBytes + c.over_bytes, kFrame, 1'000'000'000);
        EXPECT_EQ(p.drop, c.drop);
        EXPECT_EQ(p.cut_frames, c.cut_frames);
        EXPECT_EQ(p.repeat_frames, 0);
        EXPECT_EQ(p.lead_frames, 0);
    }
}

// The rate follows the smoothed floor of the queue: however the queue jumps, one frame moves the rate by a small
// step, never by the whole nudge at once (a sudden change of pitch is heard).
TEST(AudioQueueControl, TheRateMovesBySmallStepsFromFrameToFrame) {
    AudioQueueControl control;
    int64_t at = 1'000'000'000;
    double ratio = 0;
    double largest_step = 0;
    for (int frame = 0; frame < 80; ++frame, at += 20'000'000) {
        // At the target, then short of it by the whole nudge's span from the 20th frame on.
        const int level = frame < 20 ? kAudioTargetFrames : kAudioTargetFrames - kAudioNudgeSpanFrames;
        const AudioQueuePlan p = control.plan(level * 4, kFrame, at);
        control.put(kFrame, kFrame, level * 4);
        if (frame > 0) largest_step = std::max(largest_step, std::abs(p.ratio - ratio));
        ratio = p.ratio;
    }
    EXPECT_LE(largest_step, kAudioMaxNudge / 16 * 1.001);
    EXPECT_LT(ratio, 1.0 - kAudioMaxNudge / 2) << "the rate follows the queue all the same";
    // Devices within the nudge that take their sound in blocks of up to 1024 frames saw the queue up and down by a
    // block. (Beyond the nudge each cut or repeat moves the queue, and the rate with it, by its length at once.)
    for (const Drift& d : {Drift{1.0, 1024}, Drift{0.995, 1024}, Drift{1.005, 1024}, Drift{0.995, 128}}) {
        SCOPED_TRACE(testing::Message() << "device at " << d.rate << " in blocks of " << d.block);
        EXPECT_LE(simulate(d).largest_ratio_step, kAudioMaxNudge / 8);
    }
}

// A stream found dry counts as an underrun, and as one after a late frame when the game stalled:
// one frame 30 ms late, or the last five 30 ms behind together. Dry after frames on time is the
// queue's own fault.
TEST(AudioQueueControl, TellsAGameThatStalledFromAQueueThatRanDry) {
    struct Case {
        const char* what;
        std::vector<int> gaps_ms;  // between frames after the first; the stream is dry at the last
        int late;
    } cases[] = {
        {"on time", {20, 20, 20, 20, 20, 20}, 0},
        {"one frame 40 ms late", {20, 20, 20, 20, 20, 60}, 1},
        {"one frame 10 ms late", {20, 20, 20, 20, 20, 30}, 0},
        {"five frames 8 ms late each", {20, 28, 28, 28, 28, 28}, 1},
        {"five frames 4 ms late each", {20, 24, 24, 24, 24, 24}, 0},
    };
    for (const Case& c : cases) {
        AudioQueueControl control;
        int64_t at = 1'000'000'000;
        control.plan(0, kFrame, at);  // the start: dry, not an underrun
        control.put(kFrame, 3 * kFrame, 3 * kFrame * 4);
        for (size_t i = 0; i < c.gaps_ms.size(); ++i) {
            at += c.gaps_ms[i] * 1'000'000LL;
            const bool last = i + 1 == c.gaps_ms.size();
            const AudioQueuePlan p = control.plan(last ? 0 : 2 * kFrame * 4, kFrame, at);
            control.put(kFrame, kFrame + p.lead_frames, 3 * kFrame * 4);
        }
        EXPECT_EQ(control.counts().underruns, 1) << c.what;
        EXPECT_EQ(control.counts().late_underruns, c.late) << c.what;
    }
}

// A steady tone loses or repeats whole cycles: the join is where the wave a cut's length on
// matches, so no sample steps further than the tone's own steps. So does a lead.
TEST(AudioSplice, CutsRepeatsAndLeadsJoinATonesCyclesWithoutAStep) {
    constexpr double kPeriod = 48.93;  // the gameplay tone's, in frames at 22,050 Hz
    std::vector<int16_t> in(2 * kFrame);
    int own_step = 0;
    for (int f = 0; f < kFrame; ++f) {
        in[2 * f] = static_cast<int16_t>(std::lround(5000 * std::sin(2 * M_PI * (f + 7) / kPeriod)));
        in[2 * f + 1] = static_cast<int16_t>(in[2 * f] / 5);
        if (f > 0) own_step = std::max(own_step, std::abs(in[2 * f] - in[2 * f - 2]));
    }
    struct Case {
        int want;
        bool repeat;
    } cases[] = {{44, false}, {110, false}, {60, true}, {110, true}, {1, false}, {500, true}};
    std::vector<int16_t> out(2 * (kFrame + kAudioCutMaxFrames));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.want << (c.repeat ? " repeated" : " cut"));
        const int n = hw_audio_splice(in.data(), kFrame, c.want, c.repeat, out.data());
        const int len = c.repeat ? n - kFrame : kFrame - n;
        EXPECT_GE(len, kAudioCutMinFrames);
        EXPECT_LE(len, kAudioCutMaxFrames);
        // Whole cycles: 49 or 98 frames.
        EXPECT_LE(std::abs(std::remainder(len, kPeriod)), 1.5) << len;
        for (int f = 1; f < n; ++f) {
            ASSERT_LE(std::abs(out[2 * f] - out[2 * f - 2]), own_step + 200) << "at " << f << " of " << n;
        }
    }
    // The lead of a stream that ran dry: two frames more of the tone, in a few stretches.
    std::vector<int16_t> lead(2 * 3 * kFrame);
    const int n = hw_audio_stretch(in.data(), kFrame, 2 * kFrame, lead.data());
    EXPECT_GE(n, 3 * kFrame - kAudioCutMaxFrames);
    EXPECT_LE(n, 3 * kFrame);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 2 * kAudioCutMinFrames, lead.begin()));
    for (int f = 1; f < n; ++f) ASSERT_LE(std::abs(lead[2 * f] - lead[2 * f - 2]), own_step + 200) << "at " << f;
    // A frame too short to cut or stretch is put as it is.
    EXPECT_EQ(hw_audio_splice(in.data(), 40, 44, false, out.data()), 40);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 80, out.begin()));
    EXPECT_EQ(hw_audio_stretch(in.data(), 100, 200, lead.data()), 100);
}

TEST(AudioLead, AStreamThatRanDryGetsUpToTwoFramesOfLead) {
    struct Case {
        int queued;
        int lead;
    } cases[] = {
        {0, 2 * kFrame * 4},          // the start, or a device that ran out
        {-1, 2 * kFrame * 4},         // SDL's error value counts as empty
        {4, 2 * kFrame * 4 - 4},      // the resampler's tail
        {127, 2 * kFrame * 4 - 127},  // under 32 stereo frames: dry
        {128, 0},                     // sound still queued: no lead in the middle of it
        {588, 0},                     // one slice
        {kFrame * 4, 0},              // a frame's lead is never topped up
        {kAudioBacklogBytes + 1, 0},  // a backlog is dropped instead
    };
    for (const Case& c : cases) EXPECT_EQ(hw_audio_lead_before(c.queued), c.lead) << c.queued;
}

TEST_F(AudioStream, WithoutAStreamQueueingDoesNothing) {
    open_driver("dummy");
    std::vector<int16_t> frames = tone(kFrame, 0);
    hw_audio_queue(frames.data(), kFrame);
    EXPECT_EQ(hw_audio_queued_bytes(), 0);
    ASSERT_EQ(hw_audio_open(), 0);
    hw_audio_close();
    hw_audio_close();
    hw_audio_queue(frames.data(), kFrame);
    EXPECT_EQ(hw_audio_queued_bytes(), 0);
}

TEST_F(AudioStream, NoDeviceLeavesAudioOff) {
    // Audio not initialised: the open fails and the game runs silent.
    EXPECT_EQ(hw_audio_open(), -1);
    std::vector<int16_t> frames = tone(kFrame, 0);
    hw_audio_queue(frames.data(), kFrame);
    EXPECT_EQ(hw_audio_queued_bytes(), 0);
}

TEST_F(AudioStream, QueuedFramesReachTheDevice) {
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("tolvercast_audio_" + std::to_string(SDL_GetCurrentThreadID()) + ".raw");
    std::filesystem::remove(out);
    SDL_SetHintWithPriority("SDL_AUDIO_DISK_OUTPUT_FILE", out.string().c_str(), SDL_HINT_OVERRIDE);
    open_driver("disk");
    ASSERT_EQ(hw_audio_open(), 0);
    std::vector<int16_t> sent;
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> frames = tone(kFrame, i * kFrame);
        hw_audio_queue(frames.data(), kFrame);
        sent.insert(sent.end(), frames.begin(), frames.end());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hw_audio_queued_bytes() > 64 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(hw_audio_queued_bytes(), 64);  // what the resampler holds back
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SDL_AudioSpec spec{};
    ASSERT_TRUE(SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr));
    hw_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    // The disk device writes its own format: signed 16-bit stereo at the rate it chose.
    ASSERT_EQ(spec.format, SDL_AUDIO_S16LE);
    ASSERT_EQ(spec.channels, 2);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // The 441 Hz square wave on the left: its half-periods between sign changes.
    std::vector<size_t> changes;
    int last_sign = 0;
    std::vector<int> level;
    long right_sum = 0;
    long right_count = 0;
    for (size_t f = 1; 2 * f + 1 < played.size(); ++f) {
        if (played[2 * f] != 0) level.push_back(std::abs(static_cast<int>(played[2 * f])));
        const int sign = (played[2 * f] > 0) - (played[2 * f] < 0);
        if (sign != 0 && last_sign != 0 && sign != last_sign) changes.push_back(f);
        if (sign != 0) last_sign = sign;
        if (played[2 * f + 1] < -3000) {
            right_sum += played[2 * f + 1];
            ++right_count;
        }
    }
    ASSERT_GE(changes.size(), 40u);
    // Under load the device can run dry for a moment and stretch one half-period with silence, so
    // the rate is measured on the half-periods near the median only: their mean keeps the
    // resampler's fractional length (the half-periods alternate between two whole lengths).
    std::vector<size_t> halves;
    for (size_t i = 1; i < changes.size(); ++i) halves.push_back(changes[i] - changes[i - 1]);
    std::vector<size_t> sorted = halves;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    double kept_sum = 0;
    size_t kept = 0;
    for (size_t h : halves) {
        if (std::abs(static_cast<double>(h) - median) <= 0.1 * median) {
            kept_sum += static_cast<double>(h);
            ++kept;
        }
    }
    ASSERT_GE(kept, 40u);
    EXPECT_NEAR(spec.freq / (2.0 * kept_sum / kept), 441.0, 2.0);
    // The level, as the median of the sounding samples (the resampler rings at the edges).
    std::nth_element(level.begin(), level.begin() + level.size() / 2, level.end());
    EXPECT_NEAR(level[level.size() / 2], 8000, 100);
    ASSERT_GT(right_count, 0);
    EXPECT_NEAR(static_cast<double>(right_sum) / right_count, -4000.0, 100.0);
}

}  // namespace
