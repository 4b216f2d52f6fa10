// The SDL 3 build from scripts/install-deps, used the way the program uses it:
// a window with the "software" renderer whose pixels read back, and an audio
// stream on the default playback device.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(SdlInstall, ReportsThe34Series) {
    const int v = SDL_GetVersion();
    EXPECT_EQ(SDL_VERSIONNUM_MAJOR(v), 3);
    EXPECT_EQ(SDL_VERSIONNUM_MINOR(v), 4);
}

TEST(SdlInstall, SoftwareRendererDrawsAndReadsBack) {
    // The overwrite flag 1 replaces any value already in the environment, and setting it before
    // SDL_Init is what makes SDL pick the offscreen driver, so no display is needed.
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("sdl install test", 64, 48, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The renderer is asked for by name, so the test fails here if the installed build has no
    // software renderer.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();

    ASSERT_TRUE(SDL_SetRenderDrawColor(renderer, 10, 20, 30, 255));
    ASSERT_TRUE(SDL_RenderClear(renderer));
    ASSERT_TRUE(SDL_SetRenderDrawColor(renderer, 200, 100, 50, 255));
    // A 16 by 12 box at (8, 4) covers x 8 to 23 and y 4 to 15, which is why the probes below check
    // (23, 15) as inside and (24, 16) as just outside.
    const SDL_FRect box{8, 4, 16, 12};
    ASSERT_TRUE(SDL_RenderFillRect(renderer, &box));

    // A null rectangle reads the whole target into a new surface, which the test destroys itself
    // further down.
    SDL_Surface* pixels = SDL_RenderReadPixels(renderer, nullptr);
    ASSERT_NE(pixels, nullptr) << SDL_GetError();
    struct Probe {
        int x, y;
        Uint8 r, g, b;
    };
    const Probe probes[] = {
        {0, 0, 10, 20, 30},      // background
        {8, 4, 200, 100, 50},    // box's first pixel
        {23, 15, 200, 100, 50},  // box's last pixel
        {24, 16, 10, 20, 30},    // just outside
    };
    for (const Probe& p : probes) {
        Uint8 r = 0, g = 0, b = 0, a = 0;
        ASSERT_TRUE(SDL_ReadSurfacePixel(pixels, p.x, p.y, &r, &g, &b, &a));
        EXPECT_EQ(r, p.r) << p.x << "," << p.y;
        EXPECT_EQ(g, p.g) << p.x << "," << p.y;
        EXPECT_EQ(b, p.b) << p.x << "," << p.y;
    }
    SDL_DestroySurface(pixels);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    // Video is shut down and SDL quit so that the audio test can call SDL_Init again under its own
    // driver setting.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

TEST(SdlInstall, AudioStreamQueuesOnDefaultPlayback) {
    // The dummy driver lets the stream open on a machine with no sound hardware.
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 22050};
    SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    // 441 frames of 2 channels give 882 samples, 1764 bytes, which is 20 ms at 22050 Hz.
    std::vector<Sint16> samples(441 * 2);
    // The result is a sawtooth from -8192 up to 7936 ((63 * 256) - 8192), well inside Sint16.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<Sint16>((i % 64) * 256 - 8192);
    const int bytes = static_cast<int>(samples.size() * sizeof(Sint16));
    ASSERT_TRUE(SDL_PutAudioStreamData(stream, samples.data(), bytes)) << SDL_GetError();
    // A device opened through SDL_OpenAudioDeviceStream starts paused, so nothing is drained
    // before this check and all the bytes just put are still queued.
    EXPECT_GE(SDL_GetAudioStreamQueued(stream), bytes);
    EXPECT_TRUE(SDL_ResumeAudioStreamDevice(stream)) << SDL_GetError();
    SDL_DestroyAudioStream(stream);
    SDL_Quit();
}

}  // namespace
