// Per-frame blit records and the blit log file.
#include <gtest/gtest.h>

#include "app/pc_config.h"
#include "machine/blitter.h"
#include "machine/tests/support/blit_setup.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

// Tests the per-frame blit records and the blit log file. Each area blit run through run_blit is
// logged with a one-letter reason and, when it qualifies, also captured. A call to
// hw_blit_capture_reset ends the frame, which makes the records just made readable through the
// count and recs accessors and empties them on the following reset. Line blits are not recorded,
// full lists stop taking entries for the rest of the frame, and the log file gets one line per
// blit only while the blit_log setting is on. SetUp resets twice so that both generations start
// empty.
class BlitRecords : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        hw_blit_capture_reset();
        hw_blit_capture_reset();  // both generations empty
    }
};

// Builds a 3-word by 5-row area blit with shift 3 in the top nibble of con0 and minterm 0xCA. A
// always points at 0x10000 and B at the source, while C and D share the destination; the caller's
// channel bits decide whether D is enabled.
BlitSpec copy_spec(uint32_t source, uint32_t dest, uint16_t channels) {
    BlitSpec s;
    s.con0 = static_cast<uint16_t>(0x3000 | channels | 0xCA);
    s.con1 = 0x1000;
    s.apt = 0x10000;
    s.bpt = source;
    s.cpt = dest;
    s.dpt = dest;
    s.amod = 4;
    s.bmod = 6;
    s.dmod = 30;
    s.size = blit_size(3, 5);
    return s;
}

TEST_F(BlitRecords, EachAreaBlitIsLoggedWithWhyItWasOrWasNotCaptured) {
    enter_guest_call_at(0x00ABCD);
    struct Case {
        const char* what;
        BlitSpec spec;
        char reason;
    };
    const Case cases[] = {
        {"no D", copy_spec(0x30000, 0x30000, kUseA | kUseB), 'u'},
        {"D below the play field", copy_spec(0x30000, 0x27FFE, kUseA | kUseB | kUseD), 'p'},
        {"D above the play field", copy_spec(0x30000, 0x44000, kUseA | kUseB | kUseD), 'p'},
        {"source in high memory", copy_spec(0x400000, 0x30000, kUseA | kUseB | kUseD), 'g'},
        {"captured, source B", copy_spec(0x3FFFFE, 0x43FFE, kUseA | kUseB | kUseC | kUseD), 'C'},
        {"captured, source A", copy_spec(0x500000, 0x28000, kUseA | kUseD), 'C'},
    };
    for (const Case& c : cases) run_blit(c.spec);
    run_blit(BlitSpec{.con0 = kUseD, .con1 = 0x0001, .size = 0x0042});  // a line: not recorded
    EXPECT_EQ(hw_blitlog_count(), 0);                                   // the previous frame's records
    // This reset publishes the frame's records; the line blit added none, so exactly the six area
    // blits appear in order.
    hw_blit_capture_reset();

    ASSERT_EQ(hw_blitlog_count(), 6);
    const HwBlitLogRecord* log = hw_blitlog_recs();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(log[i].reason, cases[i].reason) << cases[i].what;
        EXPECT_EQ(log[i].call_address, 0x00ABCDu);
        EXPECT_EQ(log[i].width, 3u);
        EXPECT_EQ(log[i].height, 5u);
    }
    EXPECT_EQ(log[4].apt, 0x10000u);
    EXPECT_EQ(log[4].bpt, 0x3FFFFEu);
    EXPECT_EQ(log[4].cpt, 0x43FFEu);
    EXPECT_EQ(log[4].dpt, 0x43FFEu);
    // The con field packs con1 into the high half and con0 into the low half.
    EXPECT_EQ(log[4].con, (0x1000u << 16) | (0x3000 | kUseA | kUseB | kUseC | kUseD | 0xCA));

    ASSERT_EQ(hw_blit_capture_count(), 2);
    const HwBlitCapture* cap = hw_blit_capture_recs();
    EXPECT_EQ(cap[0].source, 0x3FFFFEu);
    EXPECT_EQ(cap[0].apt, 0x10000u);  // A and B both in use
    EXPECT_EQ(cap[0].dpt, 0x43FFEu);
    // The mods field packs amod into the high half and bmod into the low half, here 4 and 6;
    // without B, the low half reads 4, the same as amod.
    EXPECT_EQ(cap[0].mods, (4u << 16) | 6u);
    // The ash field is con0's top nibble, 3 from copy_spec's 0x3000.
    EXPECT_EQ(cap[0].ash, 3u);
    EXPECT_EQ(cap[0].con0, 0x3000 | kUseA | kUseB | kUseC | kUseD | 0xCA);
    EXPECT_EQ(cap[1].source, 0x10000u);  // without B, A is the source
    EXPECT_EQ(cap[1].apt, 0u);
    EXPECT_EQ(cap[1].mods, (4u << 16) | 4u);

    hw_blit_capture_reset();
    EXPECT_EQ(hw_blitlog_count(), 0);
    EXPECT_EQ(hw_blit_capture_count(), 0);
}

TEST_F(BlitRecords, FullListsStopRecordingForTheRestOfTheFrame) {
    BlitSpec s = copy_spec(0x30000, 0x30000, kUseA | kUseB | kUseD);
    s.size = blit_size(1, 1);
    // Runs five blits past the limit; the extras leave no entry, so the last kept record is still
    // a capture.
    for (int i = 0; i < kHwBlitRecordsPerFrame + 5; ++i) run_blit(s);
    hw_blit_capture_reset();
    EXPECT_EQ(hw_blitlog_count(), kHwBlitRecordsPerFrame);
    EXPECT_EQ(hw_blit_capture_count(), kHwBlitRecordsPerFrame);
    EXPECT_EQ(hw_blitlog_recs()[kHwBlitRecordsPerFrame - 1].reason, 'C');

    // Captures full while the log still has room: the log says 'f'.
    for (int i = 0; i < kHwBlitRecordsPerFrame; ++i) run_blit(s);
    hw_blit_capture_reset();
    hw_blit_capture_reset();
    // Without D, the next blits are logged with reason 'u' but never captured.
    s.con0 = static_cast<uint16_t>(s.con0 & ~kUseD);
    for (int i = 0; i < kHwBlitRecordsPerFrame / 2; ++i) run_blit(s);  // not captured, logged 'u'
    s.con0 = static_cast<uint16_t>(s.con0 | kUseD);
    // The 'u' blits already hold half the log, so only the first N/2 of these are logged, while
    // captures keep all N/2 + 10.
    for (int i = 0; i < kHwBlitRecordsPerFrame / 2 + 10; ++i) run_blit(s);
    hw_blit_capture_reset();
    EXPECT_EQ(hw_blitlog_count(), kHwBlitRecordsPerFrame);
    EXPECT_EQ(hw_blit_capture_count(), kHwBlitRecordsPerFrame / 2 + 10);
}

TEST_F(BlitRecords, BlitLogFileHasOneLinePerBlitWhileTheSettingIsOn) {
    enter_guest_call_at(0x012345);
    BlitSpec s = copy_spec(0x30000, 0x31000, kUseA | kUseB | kUseD);
    s.cmod = -8;
    s.afwm = 0xFF00;
    s.alwm = 0x00FF;
    run_blit(s);  // setting off: no file
    EXPECT_FALSE(std::filesystem::exists("logs/blit_log.txt"));
    // Only blits run while blit_log is on reach the file, numbered from 0; setting it to nullptr
    // turns logging off again.
    pc_cfg_set("blit_log", "true");
    run_blit(s);
    s.dpt = 0x32000;
    run_blit(s);
    pc_cfg_set("blit_log", nullptr);
    run_blit(s);
    const std::string base = "apt=010000 bpt=030000 cpt=031000 dpt=0";
    // Pointers are written as six hex digits, modulos as signed decimals, con and mask values as
    // four hex digits, and fn holds the entered guest call address.
    EXPECT_EQ(read_text("logs/blit_log.txt"),
              "0 apt=010000 bpt=030000 cpt=031000 dpt=031000 w=3 h=5 con0=3DCA con1=1000 amod=4 bmod=6 cmod=-8 "
              "dmod=30 afwm=FF00 alwm=00FF fn=012345\n"
              "1 apt=010000 bpt=030000 cpt=031000 dpt=032000 w=3 h=5 con0=3DCA con1=1000 amod=4 bmod=6 cmod=-8 "
              "dmod=30 afwm=FF00 alwm=00FF fn=012345\n");
}

}  // namespace
