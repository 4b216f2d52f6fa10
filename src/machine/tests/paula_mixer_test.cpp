// The sound mix on numbers: byte consumption per period, the known sample values and the
// cross-mix, reloads from the shadow at the end of a pass, channel stops, the channel filter and
// the native voices with their gate bytes and loops.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/pc_config.h"
#include "machine/paula_mixer.h"
#include "machine/paula_mixer_internal.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

constexpr uint32_t kCustom = 0xDFF000;

class Mixer : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        g_chip = g_mem;
        paula_mixer_reset();
    }
    void TearDown() override {
        pc_cfg_set("audio_channel_only", nullptr);
        pc_cfg_set("audio_sfx_only", nullptr);
        pc_cfg_set("audio_dump", nullptr);
        paula_mixer_reset();
        g_chip = nullptr;
        MachineTest::TearDown();
    }
    static void poke(uint32_t address, std::initializer_list<int> bytes) {
        for (int b : bytes) g_chip[address++] = static_cast<uint8_t>(b);
    }
    static void set_location(int channel, uint32_t location) {
        const uint32_t reg = kCustom + 0xA0 + 0x10 * static_cast<uint32_t>(channel);
        hw_write16(reg + 0, static_cast<uint16_t>(location >> 16));
        hw_write16(reg + 2, static_cast<uint16_t>(location));
    }
    // Starts a channel the way the game does: location, period and volume, then the length.
    static void start(int channel, uint32_t location, uint16_t length, uint16_t period, uint16_t volume) {
        const uint32_t reg = kCustom + 0xA0 + 0x10 * static_cast<uint32_t>(channel);
        set_location(channel, location);
        hw_write16(reg + 6, period);
        hw_write16(reg + 8, volume);
        hw_write16(reg + 4, length);
    }
    static std::vector<int16_t> mix(int count) {
        std::vector<int16_t> out(2 * static_cast<size_t>(count), 0);
        hw_audio_mix(out.data(), count);
        return out;
    }
    static std::vector<int> left(const std::vector<int16_t>& frames) {
        std::vector<int> l;
        for (size_t i = 0; i < frames.size(); i += 2) l.push_back(frames[i]);
        return l;
    }
};

TEST_F(Mixer, BytesConsumedPerAudioFrameFollowThePeriod) {
    // 441 frames x 3,546,895 clock ticks / (period x 22,050), rounded down.
    struct Case {
        uint16_t period;
        uint32_t bytes;
    } cases[] = {{124, 572}, {428, 165}, {1, 70937}, {0, 70937}};
    for (const Case& c : cases) {
        g_state.audio[0] = {};
        start(0, 0x10000, 0xFFFF, c.period, 64);
        mix(441);
        EXPECT_EQ(g_state.audio[0].byte_index, c.bytes) << "period " << c.period;
        EXPECT_EQ(g_state.audio[0].active, 1);
    }
}

TEST_F(Mixer, KnownSampleValuesAndTheCrossMix) {
    // channel 0 and 3 left, 1 and 2 right; L' = (26L + 6R) / 32, R' = (26R + 6L) / 32.
    struct Case {
        int channel;
        int byte;
        uint16_t volume;
        int16_t l, r;
    } cases[] = {
        {0, 0x7F, 0x40, 6604, 1524},   // 8,128 left before the cross-mix
        {0, 125, 8, 812, 187},         // a lone 1,000
        {3, 125, 8, 812, 187},         //
        {1, 125, 8, 187, 812},         //
        {2, -125, 8, -187, -812},      // truncation toward zero
        {0, 0x7F, 0x7F, 6604, 1524},   // volume above 64 counts as 64
        {1, 0x7F, 0x80 | 2, 47, 206},  // bit 7 of the volume ignored: 254 right
    };
    for (const Case& c : cases) {
        std::memset(&g_state.audio, 0, sizeof g_state.audio);
        for (int i = 0; i < 256; ++i) g_chip[0x20000 + i] = static_cast<uint8_t>(c.byte);
        start(c.channel, 0x20000, 128, 124, c.volume);
        std::vector<int16_t> out = mix(4);
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(out[2 * f], c.l) << "channel " << c.channel << " frame " << f;
            EXPECT_EQ(out[2 * f + 1], c.r) << "channel " << c.channel << " frame " << f;
        }
    }
}

TEST_F(Mixer, FourFullChannelsSumPerSide) {
    for (int i = 0; i < 256; ++i) g_chip[0x20000 + i] = 0x7F;
    for (int ch = 0; ch < 4; ++ch) start(ch, 0x20000, 128, 124, 64);
    std::vector<int16_t> out = mix(1);
    // 16,256 each side before the cross-mix.
    EXPECT_EQ(out[0], 16256);
    EXPECT_EQ(out[1], 16256);
}

TEST_F(Mixer, EndOfPassReloadsFromTheShadow) {
    // Period 161 advances one byte per frame after the first (3,550,050 ticks per byte).
    poke(0x30000, {10, 20});
    poke(0x30100, {30, 40});
    start(0, 0x30000, 1, 161, 32);
    set_location(0, 0x30100);  // shadow only: the pass in progress keeps its location
    EXPECT_EQ(left(mix(7)), (std::vector<int>{260, 520, 780, 1040, 780, 1040, 780}));
    EXPECT_EQ(g_state.audio[0].location, 0x30100u);
    EXPECT_EQ(g_state.audio[0].start_location, 0x30000u);

    // A length of 1 at period 124 keeps playing its two bytes.
    g_state.audio[0] = {};
    start(0, 0x30000, 1, 124, 32);
    set_location(0, 0x30000);
    for (int v : left(mix(441))) ASSERT_TRUE(v == 260 || v == 520) << v;
    EXPECT_EQ(g_state.audio[0].active, 1);
}

TEST_F(Mixer, ChannelStops) {
    // A reloaded length of 0 stops the channel at the end of its pass.
    poke(0x30000, {10, 20});
    start(0, 0x30000, 1, 161, 32);
    hw_write16(kCustom + 0xA4, 0);
    EXPECT_EQ(left(mix(4)), (std::vector<int>{260, 520, 0, 0}));
    EXPECT_EQ(g_state.audio[0].active, 0);

    // Past the top of guest memory.
    start(1, 0x7FFFFF, 4, 161, 64);
    mix(2);
    EXPECT_EQ(g_state.audio[1].active, 0);

    // A DMACON CLR stops it; a started channel of length 0 is dropped by the mix.
    start(2, 0x30000, 1, 161, 64);
    hw_write16(kCustom + 0x96, 0x0004);
    EXPECT_EQ(g_state.audio[2].active, 0);
    g_state.audio[3].active = 1;
    g_state.audio[3].length = 0;
    mix(1);
    EXPECT_EQ(g_state.audio[3].active, 0);
}

TEST_F(Mixer, APhaseFromNowhereIsFoldedAndAReachableOneIsSteppedOff) {
    // Period 1 (22,050 per byte step) over one whole-length pass.
    constexpr uint64_t kStep = 22050;
    struct Case {
        const char* name;
        uint64_t phase;
        uint32_t byte_index;  // after one frame
        uint64_t phase_after;
    } cases[] = {
        // 131,072 steps pending: a pass of 131,070 bytes and 162 more, all stepped off.
        {"at the limit", 131072 * kStep, 162, 3546895 - 160 * kStep},
        // Only a crafted state holds these: folded, then one frame's 160 steps.
        {"2^50", 1ull << 50, static_cast<uint32_t>(((1ull << 50) % kStep + 3546895) / kStep),
         ((1ull << 50) % kStep + 3546895) % kStep},
        {"2^63", 1ull << 63, static_cast<uint32_t>(((1ull << 63) % kStep + 3546895) / kStep),
         ((1ull << 63) % kStep + 3546895) % kStep},
        {"all ones", ~0ull, static_cast<uint32_t>((~0ull % kStep + 3546895) / kStep),
         (~0ull % kStep + 3546895) % kStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_state.audio[0] = {};
        start(0, 0x10000, 0xFFFF, 1, 64);
        g_state.audio[0].phase = c.phase;
        mix(1);
        EXPECT_EQ(g_state.audio[0].byte_index, c.byte_index);
        EXPECT_EQ(g_state.audio[0].phase, c.phase_after);
        EXPECT_EQ(g_state.audio[0].active, 1);
    }
}

TEST_F(Mixer, SquareWavePitchByZeroCrossings) {
    // Two bytes +100 / -100: one cycle per two bytes, 3,546,895 / (2 x period) Hz.
    poke(0x40000, {100, -100});
    for (uint16_t period : {856, 428, 254}) {
        g_state.audio[0] = {};
        start(0, 0x40000, 1, period, 64);
        std::vector<int> l = left(mix(22050));
        int crossings = 0;
        for (size_t i = 1; i < l.size(); ++i) crossings += (l[i] > 0) != (l[i - 1] > 0);
        const double expected = 3546895.0 / (2.0 * period);
        EXPECT_NEAR(crossings / 2.0, expected, 1.0) << "period " << period;
    }
}

TEST_F(Mixer, OnlyTheChosenChannelOrTheVoices) {
    for (int i = 0; i < 256; ++i) g_chip[0x20000 + i] = 125;
    pc_cfg_set("audio_channel_only", "2");
    paula_mixer_reset();
    for (int ch = 0; ch < 4; ++ch) start(ch, 0x20000, 128, 124, 8);
    std::vector<int16_t> out = mix(1);
    EXPECT_EQ(out[0], 187);
    EXPECT_EQ(out[1], 812);

    pc_cfg_set("audio_channel_only", nullptr);
    pc_cfg_set("audio_sfx_only", "1");
    paula_mixer_reset();
    out = mix(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST_F(Mixer, NativeVoices) {
    // A voice plays its byte, then advances: at period 161 the first byte sounds twice.
    poke(0x50000, {10, 20, 30});
    for (int i = 0; i < 256; ++i) g_chip[0x20000 + i] = 100;
    struct Case {
        const char* name;
        int voice;
        int gate;
        uint32_t loop_start, loop_length;
        std::vector<int> heard;  // on the voice's side, volume 32: 26 x byte
    } cases[] = {
        {"no loop", 0, 1, 0, 0, {260, 260, 520, 780, 0, 0, 0}},
        {"loop", 0, 1, 0x50001, 2, {260, 260, 520, 780, 520, 780, 520}},
        {"voice 1", 1, 1, 0, 0, {260, 260, 520, 780, 0, 0, 0}},
        {"gate clear", 0, 0, 0, 0, {2600, 2600, 2600, 2600, 2600, 2600, 2600}},
    };
    for (const Case& c : cases) {
        paula_mixer_reset();
        std::memset(&g_state.audio, 0, sizeof g_state.audio);
        g_chip[0x57FE4E] = 0;
        g_chip[0x57FE4F] = 0;
        g_chip[0x57FE4E + c.voice] = static_cast<uint8_t>(c.gate);
        start(c.voice, 0x20000, 128, 124, 32);  // the Paula channel the voice stands in for
        hw_audio_sfx_play(c.voice, 0x50000, 3, 161, 32, c.loop_start, c.loop_length);
        std::vector<int16_t> out = mix(7);
        std::vector<int> side;
        for (int f = 0; f < 7; ++f) side.push_back(out[2 * f + c.voice]);
        EXPECT_EQ(side, c.heard) << c.name;
    }
    // Gate clear: the voice was made inactive and stays so when the gate is set again.
    g_chip[0x57FE4E] = 1;
    EXPECT_EQ(left(mix(1)), std::vector<int>{2600});
}

TEST_F(Mixer, VoiceArgumentRules) {
    poke(0x50000, {10});
    g_chip[0x57FE4E] = 1;
    hw_audio_sfx_play(0, 0x50000, 0, 161, 32, 0, 0);  // length 0: ignored
    hw_audio_sfx_play(2, 0x50000, 1, 161, 32, 0, 0);  // no voice 2
    EXPECT_EQ(left(mix(1)), std::vector<int>{0});
    hw_audio_sfx_play(0, 0x50000, 1, 0, 200, 0, 0);  // period 1, volume 64
    EXPECT_EQ(left(mix(1)), std::vector<int>{520});
    hw_audio_sfx_play(0, 0x50000, 100, 161, 32, 0, 0);
    hw_audio_sfx_stop(0);
    EXPECT_EQ(left(mix(1)), std::vector<int>{0});
}

TEST_F(Mixer, RenderZeroesAndAppendsTheDump) {
    poke(0x30000, {10, 20});
    start(0, 0x30000, 1, 161, 32);
    pc_cfg_set("audio_dump", "dump.raw");
    std::vector<int16_t> out(8, 1234);
    hw_audio_render(out.data(), 2);
    hw_audio_render(out.data() + 4, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{260, 60, 520, 120, 260, 60, 520, 120}));
    std::string dump = read_text("dump.raw");
    ASSERT_EQ(dump.size(), 16u);
    EXPECT_EQ(std::memcmp(dump.data(), out.data(), 16), 0);
}

TEST_F(Mixer, ResyncRestartsChannelsWithALength) {
    start(0, 0x30000, 1, 161, 32);
    g_state.audio[0].byte_index = 1;
    g_state.audio[1].active = 1;  // AUD1LEN shadow 0
    hw_audio_resync();
    EXPECT_EQ(g_state.audio[0].active, 1);
    EXPECT_EQ(g_state.audio[0].byte_index, 0u);
    EXPECT_EQ(g_state.audio[1].active, 0);
}

}  // namespace
