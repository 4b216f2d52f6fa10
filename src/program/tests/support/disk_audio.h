// A windowed, paced run of the built program whose sound goes to SDL's disk audio driver (with the
// offscreen video driver and the software renderer), the device taking sound at a given share of
// the game's rate.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "program/tests/support/program_runner.h"

namespace program_test {

// The rate SDL opens the disk device with for the program's 22,050 Hz stream.
inline constexpr int kDiskAudioHz = 44100;

// The disk device sleeps a whole number of milliseconds per block, scaled by its timescale and
// rounded; its rate is set through the block's size instead: 20 ms sleeps for blocks of
// round(882 x rate) frames. (Sleeps overshoot on a busy machine: the device is slower still.) A rate of
// 0 leaves the device as SDL opens it (blocks of 1,024 frames).
inline void use_disk_audio(ProgramRun& r, const std::string& sound_file, double device_rate = 0) {
    r.env.erase("TOLVERCAST_NO_PACE");  // paced: the disk driver takes the sound in real time
    r.unset.push_back("TOLVERCAST_NO_PACE");
    r.env["SDL_VIDEO_DRIVER"] = "offscreen";
    r.env["SDL_RENDER_DRIVER"] = "software";
    r.env["SDL_AUDIO_DRIVER"] = "disk";
    r.env["SDL_AUDIO_DISK_OUTPUT_FILE"] = sound_file;
    r.env["SDL_AUDIO_FORMAT"] = "S16LE";
    r.env["SDL_AUDIO_CHANNELS"] = "2";
    if (device_rate > 0) {
        const int block = static_cast<int>(std::lround(kDiskAudioHz / 50.0 * device_rate));
        const int whole_ms = block * 1000 / kDiskAudioHz;
        char scale[32];
        std::snprintf(scale, sizeof scale, "%.9f", 20.0 / whole_ms);
        r.env["SDL_AUDIO_DEVICE_SAMPLE_FRAMES"] = std::to_string(block);
        r.env["SDL_AUDIO_DISK_TIMESCALE"] = scale;
    }
    r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY",
                                   "SDL_AUDIO_DEVICE_SAMPLE_FRAMES", "SDL_AUDIO_DISK_TIMESCALE"});
}

}  // namespace program_test
