// The trace files of area blits and the destination-region log. The watch and trace-all
// settings are read on the first blit of the process, so this program does nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/blitter.h"
#include "machine/tests/support/blit_setup.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

class BlitTrace : public MachineTest {};

uint32_t checksum_of(uint32_t address, uint32_t words) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i) sum = sum * 31 + test_get16(address + 2 * i);
    return sum;
}

TEST_F(BlitTrace, WatchFileTraceFileAndRegionLog) {
    pc_cfg_set("blit_watch", "$20010");
    pc_cfg_set("blit_trace_all", "true");
    pc_cfg_set("blit_trace_dir", "traces");
    FakeHost::install();
    FakeHost::frame = 12;
    tolvercast_log_set_level(TOLVERCAST_LOG_TRACE);
    char buffer[4096] = {};
    ASSERT_TRUE(tolvercast_log_capture_begin(buffer, sizeof buffer));

    for (uint32_t i = 0; i < 16; ++i) test_put16(0x10000 + 2 * i, static_cast<uint16_t>(0x1111 * (i + 1)));
    test_put16(0x20010, 0xBEEF);
    // 1: copies 4 x 2 words over the watched word ($20010 is row 1, word 0 with a row of 16 bytes).
    BlitSpec a;
    a.con0 = kUseA | kUseD | 0xF0;
    a.apt = 0x10000;
    a.dpt = 0x20000;
    a.amod = 0;
    a.dmod = 8;
    a.size = blit_size(4, 2);
    run_blit(a);
    uint32_t sum_a = checksum_of(0x10000, 8);  // a plain copy: the results are the source words
    // 2: a clear elsewhere in the same 64 KiB region; not watched.
    BlitSpec b;
    b.con0 = kUseD | 0x00;
    b.dpt = 0x2F000;
    b.size = blit_size(2, 1);
    run_blit(b);
    // 3: a new region.
    b.dpt = 0x350000;
    run_blit(b);

    tolvercast_log_capture_end();
    tolvercast_log_set_level(TOLVERCAST_LOG_INFO);

    EXPECT_EQ(read_text("logs/blit_trace_pc.txt"),
              "# PC blit trace \xE2\x80\x94 watching $020010\n"
              "# cols: serial frame dpt apt cpt con0 con1 bltsize afwm alwm amod bmod cmod dmod prev_a_at_x0 "
              "watch_before watch_after\n"
              "1 12 $020000 $010000 $000000 $09F0 $0000 $0084 $FFFF $FFFF 0 0 0 8 $0000 $BEEF->$5555\n");

    char line_a[256], line_b[256], line_c[256];
    std::snprintf(line_a, sizeof line_a,
                  "f=0 dpt=020000 apt=010000 bpt=000000 cpt=000000 con0=09F0 con1=0000 size=0084 afwm=FFFF "
                  "alwm=FFFF carryIn=0000 cksum=%08X\n",
                  sum_a);
    std::snprintf(line_b, sizeof line_b,
                  "f=0 dpt=02F000 apt=000000 bpt=000000 cpt=000000 con0=0100 con1=0000 size=0042 afwm=FFFF "
                  "alwm=FFFF carryIn=0000 cksum=%08X\n",
                  0u);
    std::snprintf(line_c, sizeof line_c,
                  "f=0 dpt=350000 apt=000000 bpt=000000 cpt=000000 con0=0100 con1=0000 size=0042 afwm=FFFF "
                  "alwm=FFFF carryIn=0000 cksum=%08X\n",
                  0u);
    EXPECT_EQ(read_text("traces/pc_blit_trace.txt"), std::string(line_a) + line_b + line_c);

    std::string text(buffer);
    EXPECT_NE(text.find("destination region $020000 (dpt=$020000 bltsize=0084)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dpt=$02F000"), std::string::npos) << text;
    EXPECT_NE(text.find("destination region $350000 (dpt=$350000 bltsize=0042)\n"), std::string::npos) << text;

    // The watch window runs from BLTDPT to 2 bytes past BLTDPT + (2 x width + BLTDMOD) x height,
    // or past BLTDPT + 2 x width when that row step is below 1. Clears placed around $20010:
    struct Window {
        const char* what;
        uint32_t dpt, width, height;
        int16_t dmod;
        bool watched;
    };
    const Window windows[] = {
        {"starts on it", 0x20010, 1, 1, 0, true},
        {"starts one word past it", 0x20012, 1, 1, 0, false},
        {"ends 2 bytes before it", 0x20010 - 10, 2, 2, 0, true},  // end $2000E
        {"ends 3 bytes before it", 0x20010 - 6, 1, 1, 1, false},  // row step 3: end $2000D
        {"ends 4 bytes before it", 0x20010 - 12, 2, 2, 0, false},
        {"row step 0: 2 x width, 2 bytes before it", 0x20010 - 6, 2, 5, -4, true},
        {"row step 0: 2 x width, 4 bytes before it", 0x20010 - 8, 2, 5, -4, false},
        {"row step 1 still counts the rows", 0x20010 - 22, 2, 20, -3, true},  // end $2000E
    };
    std::string expected_serials, watched_serials;
    uint32_t serial = 3;
    for (const Window& w : windows) {
        BlitSpec clear;
        clear.con0 = kUseD | 0x00;
        clear.dpt = w.dpt;
        clear.dmod = w.dmod;
        clear.size = blit_size(w.width, w.height);
        run_blit(clear);
        ++serial;
        if (w.watched) expected_serials += std::to_string(serial) + " (" + w.what + ")\n";
    }
    std::istringstream lines(read_text("logs/blit_trace_pc.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("1 ", 0) == 0) continue;
        const uint32_t watched = static_cast<uint32_t>(std::stoul(line));
        const bool known = watched >= 4 && watched - 4 < std::size(windows);
        watched_serials += std::to_string(watched) + " (" + (known ? windows[watched - 4].what : "?") + ")\n";
    }
    EXPECT_EQ(watched_serials, expected_serials);
}

}  // namespace
