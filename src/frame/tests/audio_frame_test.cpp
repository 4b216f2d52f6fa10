// The audio frame's music handler calls, counted through stand-ins of the interrupt call and of
// the audio cadence; the mix and the stream are the real ones (no stream: nothing is queued).
#include <gtest/gtest.h>

#include <cstring>

#include "frame/audio_frame.h"
#include "frame/game_thread.h"
#include "host/presentation.h"
#include "machine/machine_state.h"
#include "testing/fresh_runtime.h"

namespace {

int s_due = 1;
int s_calls = 0;
uint32_t s_last_handler = 0;
PcOwner s_last_owner = PC_OWNER_FLOW;

}  // namespace

int g_mute_music = 0;
int hw_audio_frame_due(void) { return s_due; }
void coro_call_vector_as(PcOwner owner, uint32_t handler) {
    ++s_calls;
    s_last_owner = owner;
    s_last_handler = handler;
}

namespace {

class AudioFrame : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        g_chip = g_mem;
        std::memset(&g_state, 0, sizeof g_state);
        s_due = 1;
        s_calls = 0;
        g_mute_music = 0;
    }
    void TearDown() override {
        g_chip = nullptr;
        rt_fini();
    }
};

TEST_F(AudioFrame, MusicHandlerCallsPerFrame) {
    struct Case {
        uint32_t mode;
        uint16_t intena;
        int mute;
        uint32_t vector;
        int due;
        int calls;
    } cases[] = {
        {1, 0x6000, 0, 0x12340, 1, 3}, {2, 0xE020, 0, 0x12340, 1, 3},
        {3, 0x6000, 0, 0x12340, 1, 3}, {0, 0x6000, 0, 0x12340, 1, 0},  // boot flow: no music
        {2, 0x4000, 0, 0x12340, 1, 0},                                 // level 6 disabled
        {2, 0x2000, 0, 0x12340, 1, 0},                                 // master disabled
        {2, 0x6000, 1, 0x12340, 1, 0},                                 // mute_music
        {2, 0x6000, 0, 0, 1, 0},                                       // no handler
        {2, 0x6000, 0, 0x12340, 0, 0},                                 // no audio frame due
        {4, 0x6000, 0, 0x12340, 1, 0},
    };
    for (const Case& c : cases) {
        s_calls = 0;
        s_due = c.due;
        g_mute_music = c.mute;
        g_state.mode = c.mode;
        g_state.intena = c.intena;
        g_mem[0x78] = static_cast<uint8_t>(c.vector >> 24);
        g_mem[0x79] = static_cast<uint8_t>(c.vector >> 16);
        g_mem[0x7A] = static_cast<uint8_t>(c.vector >> 8);
        g_mem[0x7B] = static_cast<uint8_t>(c.vector);
        pc_audio_frame();
        EXPECT_EQ(s_calls, c.calls) << "mode " << c.mode << " intena " << std::hex << c.intena << " mute " << c.mute;
        if (c.calls > 0) {
            EXPECT_EQ(s_last_owner, PC_OWNER_LEVEL6);
            EXPECT_EQ(s_last_handler, c.vector);
        }
    }
}

}  // namespace
