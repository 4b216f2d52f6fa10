// The audio stream on SDL's dummy driver (opening, the backlog rule, no stream) and on its disk
// driver, whose output file shows that the queued frames reach the device.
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

TEST_F(AudioStream, BacklogIsDroppedBeforeTheNewFrame) {
    open_driver("dummy");
    ASSERT_EQ(hw_audio_open(), 0);
    EXPECT_EQ(hw_audio_open(), 0);  // already open
    std::vector<int16_t> frames = tone(kFrame, 0);
    // Queued far faster than the device plays: the stream never holds more than the backlog
    // limit plus one frame, and a put after an overrun leaves exactly one frame.
    int most = 0;
    bool dropped = false;
    for (int i = 0; i < 40; ++i) {
        const int before = hw_audio_queued_bytes();
        hw_audio_queue(frames.data(), kFrame);
        const int after = hw_audio_queued_bytes();
        most = std::max(most, after);
        if (before > kAudioBacklogBytes) {
            dropped = true;
            EXPECT_LE(after, kFrame * 4);
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_GT(most, kAudioBacklogBytes);
    EXPECT_LE(most, kAudioBacklogBytes + kFrame * 4);
}

TEST(AudioLead, SilenceFillsAStreamThatRanDryUpToTwoFrames) {
    struct Case {
        int queued;
        int silence;
    } cases[] = {
        {0, 2 * kFrame * 4},          // the start, or a device that ran out
        {-1, 2 * kFrame * 4},         // SDL's error value counts as empty
        {4, 2 * kFrame * 4 - 4},      // the resampler's tail
        {127, 2 * kFrame * 4 - 127},  // under 32 stereo frames: dry
        {128, 0},                     // sound still queued: no silence in the middle of it
        {588, 0},                     // one slice
        {kFrame * 4, 0},              // a frame's lead is never topped up with silence
        {kAudioBacklogBytes + 1, 0},  // a backlog is dropped instead
    };
    for (const Case& c : cases) EXPECT_EQ(hw_audio_silence_before(c.queued), c.silence) << c.queued;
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
