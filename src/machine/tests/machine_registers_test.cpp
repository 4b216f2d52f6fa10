// Custom-chip register window: colour rule, reads with side effects, write effects, byte and
// long access, Paula channel starts, blitter set-up tracking and the sound-effect trace.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/blitter.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

// 4-bit channel values expanded to 8 bits through 5 (red, blue) and 6 (green) bits.
constexpr uint8_t kRedBlue8[16] = {0x00, 0x10, 0x21, 0x31, 0x42, 0x52, 0x63, 0x73,
                                   0x8C, 0x9C, 0xAD, 0xBD, 0xCE, 0xDE, 0xEF, 0xFF};
constexpr uint8_t kGreen8[16] = {0x00, 0x10, 0x20, 0x30, 0x45, 0x55, 0x65, 0x75,
                                 0x8A, 0x9A, 0xAA, 0xBA, 0xCF, 0xDF, 0xEF, 0xFF};

// Base of the custom-chip register window; the register offsets below are added to it.
constexpr uint32_t kCustom = 0xDFF000;

// Installs FakeHost, so input reads, profiler samples and the frame number come from it.
class Registers : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
    }
};

// Each 4-bit channel indexes its table, and the results are packed under an $FF alpha. For
// example, $888 gives red kRedBlue8[8] = $8C, green kGreen8[8] = $8A and blue $8C, so $FF8C8A8C.
TEST_F(Registers, ColourRuleForAll4096Inputs) {
    for (uint32_t rgb = 0; rgb < 0x1000; ++rgb) {
        uint32_t expected =
            0xFF000000u | kRedBlue8[rgb >> 8] << 16 | kGreen8[(rgb >> 4) & 0xF] << 8 | kRedBlue8[rgb & 0xF];
        ASSERT_EQ(hw_rgb12_to_argb(static_cast<uint16_t>(rgb)), expected) << std::hex << rgb;
    }
    EXPECT_EQ(hw_rgb12_to_argb(0xFFF), 0xFFFFFFFFu);
    EXPECT_EQ(hw_rgb12_to_argb(0x111), 0xFF101010u);
    EXPECT_EQ(hw_rgb12_to_argb(0x888), 0xFF8C8A8Cu);
    // Bits above the 12 colour bits are ignored.
    EXPECT_EQ(hw_rgb12_to_argb(0xF888), 0xFF8C8A8Cu);
}

// COLORn sits at $180 + 2n, so $1BE is COLOR31.
TEST_F(Registers, ColourWritesAndSetColourFillThePalette) {
    hw_write16(kCustom + 0x180, 0x0FFF);
    hw_write16(kCustom + 0x1BE, 0x0888);
    EXPECT_EQ(g_state.palette[0], 0xFFFFFFFFu);
    EXPECT_EQ(g_state.palette[31], 0xFF8C8A8Cu);
    EXPECT_EQ(hw_read16(kCustom + 0x180), 0x0FFF);  // write-only registers read back the shadow

    hw_set_color(5, 0x111);
    EXPECT_EQ(g_state.palette[5], 0xFF101010u);
    MachineState before = g_state;
    // Indexes outside 0 to 31 are ignored, so the snapshot compares equal.
    hw_set_color(32, 0xFFF);
    hw_set_color(-1, 0xFFF);
    EXPECT_EQ(std::memcmp(&before, &g_state, sizeof g_state), 0);
}

TEST_F(Registers, InitialPaletteIsTheGreyRampThenTheWarmRampThenColour31) {
    hw_load_initial_palette();
    const struct {
        int index;
        uint16_t rgb12;
    } cases[] = {{0, 0x000},  {1, 0x111},  {8, 0x888},  {15, 0xFFF}, {16, 0x110},
                 {17, 0x221}, {29, 0xEED}, {30, 0xFFE}, {31, 0x10F}};
    // Each expectation goes through hw_rgb12_to_argb, so this checks the 12-bit values loaded
    // rather than the conversion.
    for (const auto& c : cases) {
        EXPECT_EQ(g_state.palette[c.index], hw_rgb12_to_argb(c.rgb12)) << "COLOR" << c.index;
    }
}

// One joystick or pot read: in is loaded into FakeHost::inputs, and reg is the offset read with
// hw_read16.
struct InputRead {
    const char* name;
    HwInputLatches in;  // up, down, left, right, fire, lmb
    uint32_t reg;
    uint16_t expected;
};

// JOY0DAT and JOY1DAT give the same word. Both pot counters read $0300 with fire up and 0 with it
// held, and POTINP clears different bits for fire and the mouse button, $AFAF with both.
TEST_F(Registers, JoystickAndPotReadsFollowTheLatches) {
    const InputRead cases[] = {
        {"nothing held", {0, 0, 0, 0, 0, 0}, 0x00A, 0x0000},
        {"left alone", {0, 0, 1, 0, 0, 0}, 0x00A, 0x0300},
        {"up alone", {1, 0, 0, 0, 0, 0}, 0x00A, 0x0100},
        {"left and up", {1, 0, 1, 0, 0, 0}, 0x00A, 0x0200},
        {"right alone", {0, 0, 0, 1, 0, 0}, 0x00A, 0x0003},
        {"down alone", {0, 1, 0, 0, 0, 0}, 0x00A, 0x0001},
        {"right and down", {0, 1, 0, 1, 0, 0}, 0x00A, 0x0002},
        {"JOY1DAT mirrors JOY0DAT", {0, 1, 1, 0, 0, 0}, 0x00C, 0x0301},
        {"POT0DAT fire up", {0, 0, 0, 0, 0, 0}, 0x012, 0x0300},
        {"POT0DAT fire held", {0, 0, 0, 0, 1, 0}, 0x012, 0x0000},
        {"POT1DAT fire held", {0, 0, 0, 0, 1, 0}, 0x014, 0x0000},
        {"POTINP neither", {0, 0, 0, 0, 0, 0}, 0x016, 0xFFFF},
        {"POTINP fire only", {0, 0, 0, 0, 1, 0}, 0x016, 0xBFBF},
        {"POTINP mouse only", {0, 0, 0, 0, 0, 1}, 0x016, 0xEFEF},
        {"POTINP both", {0, 0, 0, 0, 1, 1}, 0x016, 0xAFAF},
    };
    for (const InputRead& c : cases) {
        FakeHost::inputs = c.in;
        EXPECT_EQ(hw_read16(kCustom + c.reg), c.expected) << c.name;
    }
    // Left and right held at once give $0303, the two single-direction words combined.
    FakeHost::inputs = {0, 0, 1, 1, 0, 0};
    EXPECT_EQ(hw_joystick(), 0x0303);
}

// DMACONR returns DMACON's bits with $2000 added only on the first read after the blit completes;
// that read consumes blit_done.
TEST_F(Registers, DmaconrReportsBlitDoneOnce) {
    hw_write16(kCustom + 0x096, 0x83F0);  // DMACON SET
    hw_write16(kCustom + 0x058, 0x0041);  // a 1x1 blit with no channels
    EXPECT_EQ(g_state.blit_done, 1u);
    EXPECT_EQ(hw_read16(kCustom + 0x002), 0x2000 | 0x03F0);
    EXPECT_EQ(hw_read16(kCustom + 0x002), 0x03F0);
}

// Bit 15 chooses set or clear for the other bits: $C00F sets $400F, $0005 then clears bits 0 and 2
// leaving $400A, and $8000 sets nothing.
TEST_F(Registers, ControlWordsSetAndClear) {
    struct Case {
        uint32_t reg;
        uint16_t MachineState::*field;
    };
    for (Case c :
         {Case{0x096, &MachineState::dmacon}, Case{0x09A, &MachineState::intena}, Case{0x09C, &MachineState::intreq}}) {
        hw_write16(kCustom + c.reg, 0xC00F);
        EXPECT_EQ(g_state.*c.field, 0x400F);
        hw_write16(kCustom + c.reg, 0x0005);
        EXPECT_EQ(g_state.*c.field, 0x400A);
        hw_write16(kCustom + c.reg, 0x8000);
        EXPECT_EQ(g_state.*c.field, 0x400A);
        EXPECT_EQ(hw_read16(kCustom + c.reg), 0x8000);  // the shadow holds the last word written
    }
    EXPECT_EQ(hw_get_intena(), 0x400A);
}

// A byte write reads the whole register, merges the byte and writes the word back, so both the
// read's and the write's side effects happen.
TEST_F(Registers, ByteAccessReadsAndMergesTheWord) {
    hw_write16(kCustom + 0x096, 0x8234);  // DMACON: shadow $8234
    hw_write8(kCustom + 0x097, 0x12);     // reads $8234, writes $8212: SET of $0212
    // The merged word $8212 is a SET, so DMACON gains $0212 on top of $0234.
    EXPECT_EQ(g_state.custom[0x096 >> 1], 0x8212);
    EXPECT_EQ(g_state.dmacon, 0x0234 | 0x0212);

    hw_write16(kCustom + 0x180, 0x0ABC);
    // The even address is the register's high byte and the odd address its low byte.
    EXPECT_EQ(hw_read8(kCustom + 0x180), 0x0A);
    EXPECT_EQ(hw_read8(kCustom + 0x181), 0xBC);
    hw_write8(kCustom + 0x180, 0x01);
    EXPECT_EQ(hw_read16(kCustom + 0x180), 0x01BC);
    EXPECT_EQ(g_state.palette[0], hw_rgb12_to_argb(0x1BC));

    // The byte write's read has its side effects: a pending blit-done is consumed.
    g_state.blit_done = 1;
    hw_write8(kCustom + 0x002, 0x00);
    EXPECT_EQ(g_state.blit_done, 0u);
}

// A long access is two word accesses: the high word at the address and the low word at address +
// 2.
TEST_F(Registers, LongAccessIsHighWordThenLowWord) {
    hw_write32(kCustom + 0x080, 0x00123456);
    EXPECT_EQ(g_state.custom[0x080 >> 1], 0x0012);
    EXPECT_EQ(g_state.custom[0x082 >> 1], 0x3456);
    EXPECT_EQ(hw_get_cop1lc(), 0x00123456u);
    EXPECT_EQ(hw_read32(kCustom + 0x080), 0x00123456u);

    hw_write32(kCustom + 0x0E0, 0x00FF8000);  // BPL1PT, masked to 24 bits
    EXPECT_EQ(g_state.bplpt[0], 0xFF8000u);
    hw_write16(kCustom + 0x0F6, 0x1234);  // BPL6PTL alone joins with the shadow high word
    hw_write16(kCustom + 0x0F4, 0x0107);
    // The high word $0107 is masked to $07, giving $071234 with the low word written first.
    EXPECT_EQ(g_state.bplpt[5], 0x071234u);
    hw_write32(kCustom + 0x13C, 0x00045678);  // SPR7PT
    EXPECT_EQ(g_state.sprpt[7], 0x045678u);
    hw_write16(kCustom + 0x100, 0x5200);
    EXPECT_EQ(g_state.bplcon0, 0x5200);
    // One long write covers both DIWSTRT at $08E and DIWSTOP at $090.
    hw_write32(kCustom + 0x08E, 0x2C812CC1);
    EXPECT_EQ(g_state.diwstrt, 0x2C81);
    EXPECT_EQ(g_state.diwstop, 0x2CC1);
    uint16_t start = 0, stop = 0;
    hw_get_diw(&start, &stop);
    EXPECT_EQ(start, 0x2C81);
    EXPECT_EQ(stop, 0x2CC1);
    // hw_get_diw accepts null pointers.
    hw_get_diw(nullptr, nullptr);
}

// The window repeats every $200 bytes up to $DFFFFF, so $DFF380 is COLOR00, and $DFF200 and
// $DFFE00 both reach register $000.
TEST_F(Registers, WindowRepeatsEvery512Bytes) {
    hw_write16(0xDFF380, 0x0FFF);  // $DFF200 + $180 is COLOR00
    EXPECT_EQ(g_state.palette[0], 0xFFFFFFFFu);
    hw_write16(0xDFF000, 0x1234);
    EXPECT_EQ(hw_read16(0xDFF200), 0x1234);
    EXPECT_EQ(hw_read16(0xDFFE00), 0x1234);
}

TEST_F(Registers, AddressesOutsideTheWindowsReadZeroAndDropWrites) {
    MachineState before = g_state;
    // $01DFF180 is rejected, even though its low 24 bits name COLOR00.
    for (uint32_t address : {0xDFEFFCu, 0xE00000u, 0xBFCFFEu, 0xBFF000u, 0x000000u, 0x01DFF180u}) {
        EXPECT_EQ(hw_read16(address), 0) << std::hex << address;
        EXPECT_EQ(hw_read8(address), 0) << std::hex << address;
        hw_write16(address, 0xFFFF);
        hw_write8(address, 0xFF);
        hw_write32(address, 0xFFFFFFFF);
    }
    EXPECT_EQ(std::memcmp(&before, &g_state, sizeof g_state), 0);
    EXPECT_EQ(FakeHost::samples, 0);
    // A long read at the top of the window reads its second word outside it.
    hw_write16(0xDFFFFE, 0xABCD);
    // The high word reads $ABCD from $DFFFFE, while the low word comes from $E00000, outside the
    // window, and reads 0.
    EXPECT_EQ(hw_read32(0xDFFFFE), 0xABCD0000u);
}

// After a byte read at $BFE001, g_hw_last_read holds $BFE000.
TEST_F(Registers, LastReadAddressIsKeptFor24Bits) {
    hw_read16(kCustom + 0x006);
    EXPECT_EQ(g_hw_last_read, 0xDFF006u);
    hw_read8(0xBFE001);
    EXPECT_EQ(g_hw_last_read, 0xBFE000u);
}

// The sample carries the pc set by enter_guest_call_at and FakeHost::owner, but on the game thread
// the owner is reported as 0. Each word access of a long is sampled separately.
TEST_F(Registers, EveryCustomAccessSamplesTheProfilerWithItsOwner) {
    enter_guest_call_at(0x3456);
    FakeHost::owner = 3;
    hw_read16(kCustom + 0x006);
    EXPECT_EQ(FakeHost::samples, 1);
    EXPECT_EQ(FakeHost::last_sample_pc, 0x3456u);
    EXPECT_EQ(FakeHost::last_sample_owner, 3u);
    FakeHost::on_game_thread = 1;
    hw_write16(kCustom + 0x180, 0);
    EXPECT_EQ(FakeHost::samples, 2);
    EXPECT_EQ(FakeHost::last_sample_owner, 0u);
    hw_write32(kCustom + 0x080, 0);  // two word accesses
    EXPECT_EQ(FakeHost::samples, 4);
    hw_read16(0xBFE000);  // CIA accesses are not sampled
    hw_write16(0xBFD400, 1);
    EXPECT_EQ(FakeHost::samples, 4);
}

// A BLTCON0 write opens the set-up, and the BLTSIZE write runs the blit and closes it.
// g_hw_blt_last_reg follows each blitter register write except BLTSIZE.
TEST_F(Registers, BlitterSetUpIsTrackedAndCanBeSavedAndRestored) {
    EXPECT_EQ(hw_blit_setup_open(), 0);
    hw_write16(kCustom + 0x040, 0x09F0);
    EXPECT_EQ(hw_blit_setup_open(), 1);
    EXPECT_EQ(g_hw_blt_last_reg, 0x040u);
    hw_write16(kCustom + 0x064, 0x0010);
    EXPECT_EQ(g_hw_blt_last_reg, 0x064u);

    // saved holds hw::kBlitterWords words from $040 on, one per register.
    uint16_t saved[hw::kBlitterWords];
    hw_blit_regs_save(saved);
    EXPECT_EQ(saved[0], 0x09F0);
    EXPECT_EQ(saved[(0x064 - 0x040) / 2], 0x0010);

    // An interrupt handler's own blit changes the registers...
    hw_write16(kCustom + 0x040, 0x0100);
    hw_write16(kCustom + 0x074, 0xFFFF);
    hw_write16(kCustom + 0x058, 0x0041);
    EXPECT_EQ(hw_blit_setup_open(), 0);
    EXPECT_EQ(g_hw_blt_last_reg, 0x074u);  // BLTSIZE is not noted
    // ...and the main flow's set-up comes back whole.
    hw_blit_regs_restore(saved);
    EXPECT_EQ(g_state.custom[0x040 >> 1], 0x09F0);
    // $074 was written $FFFF after the save; the restore returns it to the saved 0.
    EXPECT_EQ(g_state.custom[0x074 >> 1], 0x0000);
    EXPECT_EQ(g_state.custom[0x076 >> 1], 0x0000);  // only $040-$074
}

TEST_F(Registers, SmallAccessors) {
    EXPECT_EQ(hw_cia_keyboard(), 0xFFFFFFFFu);
    hw_blitter_sync();
    // hw_blitter_bzero reports 1 on the first call and 0 on the next.
    EXPECT_EQ(hw_blitter_bzero(), 1u);
    EXPECT_EQ(hw_blitter_bzero(), 0u);

    EXPECT_EQ(guest_vector_handler(0x6C), 0u);  // no g_chip yet
    // guest_vector_handler reads the long at the vector through g_chip: the words $0001 and $2345
    // give $00012345.
    g_chip = g_mem;
    test_put16(0x6C, 0x0001);
    test_put16(0x6E, 0x2345);
    EXPECT_EQ(guest_vector_handler(0x6C), 0x00012345u);
    EXPECT_EQ(guest_vector_handler(0x7FFFFE), 0u);  // would run past guest memory
    // Resetting g_chip keeps later tests starting without it, as the first check above needs.
    g_chip = nullptr;
}

// --- Paula channel starts ---------------------------------------------------

constexpr uint32_t kAud0 = kCustom + 0x0A0;

// Writes one channel's location, period and volume, then the length last, since a length write is
// what starts an idle channel from these shadows.
void set_channel_regs(int channel, uint32_t location, uint16_t length, uint16_t period, uint16_t volume) {
    uint32_t base = kAud0 + 16 * static_cast<uint32_t>(channel);
    hw_write32(base + 0, location);
    hw_write16(base + 6, period);
    hw_write16(base + 8, volume);
    hw_write16(base + 4, length);
}

// The location $AB012344 is kept as its low 24 bits, $012344, and the channel starts at byte 0 and
// phase 0.
TEST_F(Registers, LengthWriteStartsAnIdleChannelFromTheShadow) {
    set_channel_regs(1, 0xAB012344, 0x0100, 0x01AC, 0x0030);
    const paula_channel& ch = g_state.audio[1];
    EXPECT_EQ(ch.active, 1);
    EXPECT_EQ(ch.location, 0x012344u);
    EXPECT_EQ(ch.start_location, 0x012344u);
    EXPECT_EQ(ch.length, 0x0100);
    EXPECT_EQ(ch.period, 0x01AC);
    EXPECT_EQ(ch.volume, 0x30);
    EXPECT_EQ(ch.byte_index, 0u);
    EXPECT_EQ(ch.phase, 0u);
}

// The second length write meets an active channel and changes neither its position nor its length.
TEST_F(Registers, LengthWriteLeavesAPlayingChannelAndZeroLengthStartsNothing) {
    set_channel_regs(0, 0x1000, 0x0010, 0x0100, 0x0040);
    g_state.audio[0].byte_index = 7;
    hw_write16(kAud0 + 4, 0x0020);  // while playing: no restart
    EXPECT_EQ(g_state.audio[0].byte_index, 7u);
    EXPECT_EQ(g_state.audio[0].length, 0x0010);

    // A zero length leaves the channel idle.
    set_channel_regs(2, 0x2000, 0x0000, 0x0100, 0x0040);
    EXPECT_EQ(g_state.audio[2].active, 0);
}

// An AUDxDAT write at offset $A restarts the channel from its shadows: it resets the byte index
// and phase and takes the new location.
TEST_F(Registers, DataWriteAlwaysRestarts) {
    set_channel_regs(0, 0x1000, 0x0010, 0x0100, 0x0040);
    g_state.audio[0].byte_index = 7;
    g_state.audio[0].phase = 99;
    hw_write32(kAud0, 0x00003000);
    hw_write16(kAud0 + 0xA, 0x0000);
    EXPECT_EQ(g_state.audio[0].byte_index, 0u);
    EXPECT_EQ(g_state.audio[0].phase, 0u);
    EXPECT_EQ(g_state.audio[0].location, 0x3000u);
    // Even with a zero length.
    hw_write16(kAud0 + 16 * 3 + 0xA, 0x0000);
    EXPECT_EQ(g_state.audio[3].active, 1);
}

// The high byte is dropped ($FF10 gives 16), and anything above 64 reads as 64. The AUD0DAT write
// after each volume restarts channel 0, and its volume is checked after that restart.
TEST_F(Registers, VolumeIsCappedAt64) {
    const uint16_t cases[][2] = {{0x0000, 0},  {0x0040, 64}, {0x003F, 63}, {0x007F, 64},
                                 {0x00C0, 64}, {0x0041, 64}, {0xFF10, 16}};
    for (const auto& c : cases) {
        hw_write16(kAud0 + 8, c[0]);
        hw_write16(kAud0 + 0xA, 0);
        EXPECT_EQ(g_state.audio[0].volume, c[1]) << std::hex << c[0];
    }
}

// A DMACON CLR of bit 0 stops only channel 0; a later SET of bit 0 sets the DMACON bit but does
// not restart the channel.
TEST_F(Registers, DmaconClearStopsChannelsAndSetStartsNone) {
    set_channel_regs(0, 0x1000, 0x0010, 0x0100, 0x0040);
    set_channel_regs(1, 0x1000, 0x0010, 0x0100, 0x0040);
    hw_write16(kCustom + 0x096, 0x0001);
    EXPECT_EQ(g_state.audio[0].active, 0);
    EXPECT_EQ(g_state.audio[1].active, 1);
    hw_write16(kCustom + 0x096, 0x8001);
    EXPECT_EQ(g_state.audio[0].active, 0);
    EXPECT_EQ(g_state.dmacon & 1, 1);
}

// Each DMACON SET writes one line per audio bit it sets, with the frame, the channel's registers
// and the guest pc; $8005 sets bits 0 and 2, giving the two lines.
TEST_F(Registers, SoundEffectTraceWritesOneLinePerChannelSet) {
    pc_cfg_set("sfx_trace", "true");
    FakeHost::frame = 42;
    enter_guest_call_at(0x01F2A4);
    set_channel_regs(0, 0x00012345, 0x0123, 0x01AC, 0x00FF);
    set_channel_regs(2, 0x00054320, 0x0010, 0x0200, 0x0020);
    hw_write16(kCustom + 0x096, 0x0005);  // a CLR writes nothing
    hw_write16(kCustom + 0x096, 0x8005);
    hw_write16(kCustom + 0x096, 0x8200);  // no audio bits: nothing
    pc_cfg_set("sfx_trace", nullptr);
    hw_write16(kCustom + 0x096, 0x8001);  // trace off again
    EXPECT_EQ(read_text("logs/sfx_pc.txt"),
              "f=42 ch0 LC=012345 LEN=0123 PER=01AC VOL=7F fn=01F2A4\n"
              "f=42 ch2 LC=054320 LEN=0010 PER=0200 VOL=20 fn=01F2A4\n");
}

// Each trace line names the new value, the frame, the pc and FakeHost's owner. Only writes that
// change a value while the trace setting is on are logged.
TEST_F(Registers, CopperAndAudioTracesLogOnlyChangedValuesWhenAsked) {
    tolvercast_log_set_level(TOLVERCAST_LOG_TRACE);
    char buffer[2048] = {};
    ASSERT_TRUE(tolvercast_log_capture_begin(buffer, sizeof buffer));
    FakeHost::frame = 7;
    FakeHost::owner = 6;
    enter_guest_call_at(0x4000);
    hw_write32(kCustom + 0x080, 0x00001234);  // no copper_trace: no line
    pc_cfg_set("copper_trace", "true");
    pc_cfg_set("audio_trace", "true");
    // COP1LC already holds $001234 from the long write, so rewriting its low word changes nothing.
    hw_write16(kCustom + 0x082, 0x1234);  // unchanged: no line
    hw_write16(kCustom + 0x082, 0x5678);
    hw_write16(kCustom + 0x0A6, 0x0200);  // AUD0PER
    // Writing the same period again adds no line.
    hw_write16(kCustom + 0x0A6, 0x0200);
    pc_cfg_set("copper_trace", nullptr);
    pc_cfg_set("audio_trace", nullptr);
    tolvercast_log_capture_end();
    tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
    std::string text(buffer);
    EXPECT_NE(text.find("COP1LC=$005678 frame 7 from pc $004000 owner 6"), std::string::npos) << text;
    EXPECT_EQ(text.find("COP1LC=$001234"), std::string::npos) << text;
    EXPECT_NE(text.find("frame 7 ch0 PER $0000 -> $0200 from pc $004000 owner 6"), std::string::npos) << text;
    EXPECT_EQ(text.find("PER $0200 -> $0200"), std::string::npos) << text;
}

}  // namespace
