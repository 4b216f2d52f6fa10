// Prints the gaps (stretches of at least 2 ms of silence inside the sound) that SDL's disk audio
// driver wrote while audio frames were queued at a 20 ms pace with busy threads loading the
// machine and every few frames coming late.
// Usage: audio_gaps_bench [frames=250] [late_every=5] [late_ms=25] [busy_threads=6]
#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/audio_stream.h"

namespace {

// 441 samples per channel per frame at the 20 ms pace; if the device runs at 22050 Hz, 441 samples
// are exactly 20 ms of sound, so the producer neither starves nor floods it.
constexpr int kFrame = 441;
constexpr auto kPeriod = std::chrono::milliseconds(20);

// An argument that is not a number reads as 0 through atoi. A late_every of 0 turns late frames
// off, because the check before the extra sleep requires it to be above 0.
int arg(int argc, char** argv, int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
    const int frames = arg(argc, argv, 1, 250);
    const int late_every = arg(argc, argv, 2, 5);
    const int late_ms = arg(argc, argv, 3, 25);
    const int busy_threads = arg(argc, argv, 4, 6);

    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tolvercast_audio_gaps_" + std::to_string(getpid()) + ".raw");
    // Both hints are set before the audio subsystem starts, so the disk driver is the one chosen
    // and it writes into this run's own file in the temp folder.
    SDL_SetHintWithPriority("SDL_AUDIO_DISK_OUTPUT_FILE", out.string().c_str(), SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO) || hw_audio_open() != 0) {
        std::fprintf(stderr, "no disk audio driver: %s\n", SDL_GetError());
        return 1;
    }

    // The load threads spin on a volatile counter until this flag drops. They only add CPU
    // pressure and share nothing else with the producer loop.
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < busy_threads; ++i) {
        load.emplace_back([&busy] {
            volatile uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }

    // A tone that never reaches zero, so every zero sample is the device running dry.
    std::vector<int16_t> tone(2 * kFrame);
    for (int f = 0; f < kFrame; ++f) {
        tone[2 * f] = static_cast<int16_t>(f % 50 < 25 ? 8000 : 4000);
        tone[2 * f + 1] = -4000;
    }
    int drops = 0;  // frames dropped over the backlog: the device took less than was made
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        // The due time advances from the schedule, not from when the last frame was actually
        // queued. After a late frame, sleep_until returns at once and the loop catches up instead
        // of drifting.
        due += kPeriod;
        std::this_thread::sleep_until(due);
        // With late_every 5, frames 4, 9, 14 and so on are held back an extra late_ms after their
        // tick.
        if (late_every > 0 && i % late_every == late_every - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
        }
        // The frame is counted when the queue is already over kAudioBacklogBytes before it is
        // handed on. What hw_audio_queue does with it is its own affair.
        if (hw_audio_queued_bytes() > kAudioBacklogBytes) ++drops;
        hw_audio_queue(tone.data(), kFrame);
    }
    while (hw_audio_queued_bytes() > 64) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After the queue is nearly empty, the wait lets the device write out what remains. The
    // silence it then writes is trimmed off below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    busy = false;
    for (std::thread& t : load) t.join();
    SDL_AudioSpec spec{};
    // The format is read while the device is still open, because its rate turns sample counts into
    // milliseconds below.
    SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr);
    hw_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    // The file holds interleaved 16-bit stereo samples, so count is the number of stereo frames
    // and only the left channel is examined.
    std::vector<int16_t> played(bytes.size() / 2);
    std::copy_n(reinterpret_cast<const int16_t*>(bytes.data()), played.size(), played.data());
    const size_t count = played.size() / 2;
    // Leading and trailing zeros are the time before the first frame and after the last. Trimming
    // them keeps those stretches from counting as gaps.
    size_t first = 0;
    while (first < count && played[2 * first] == 0) ++first;
    size_t last = count;
    while (last > first && played[2 * (last - 1)] == 0) --last;

    // 22050 is used only when the format query gave no rate.
    const double rate = spec.freq > 0 ? spec.freq : 22050;
    // At 44100 Hz a gap must be at least 88 zero frames; at 22050 Hz it must be at least 44.
    const size_t min_gap = static_cast<size_t>(rate * 0.002);
    int gaps = 0;
    double gap_ms = 0;
    double longest_ms = 0;
    for (size_t f = first; f < last;) {
        if (played[2 * f] != 0) {
            ++f;
            continue;
        }
        size_t end = f;
        while (end < last && played[2 * end] == 0) ++end;
        // The tone's left channel is 8000 or 4000 and never 0, so every zero run here is the
        // device running dry. Runs shorter than min_gap are skipped.
        if (end - f >= min_gap) {
            const double ms = 1000.0 * static_cast<double>(end - f) / rate;
            ++gaps;
            gap_ms += ms;
            longest_ms = std::max(longest_ms, ms);
        }
        f = end;
    }
    std::printf(
        "frames %d, late every %d by %d ms, %d busy threads, device %d Hz: %.0f ms of sound, %d gaps, "
        "%.1f ms of gaps, longest %.1f ms; %d frames dropped over the backlog\n",
        frames, late_every, late_ms, busy_threads, spec.freq, 1000.0 * static_cast<double>(last - first) / rate, gaps,
        gap_ms, longest_ms, drops);
    return 0;
}
