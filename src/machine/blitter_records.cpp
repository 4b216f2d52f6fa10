// Per-frame records of area blits and the optional blit trace files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/blitter.h"
#include "machine/blitter_internal.h"
#include "machine/diag_file.h"
#include "machine/host_hooks.h"
#include "runtime/rt.h"

namespace {

// The play-field buffers the widescreen renderer replays blits into.
constexpr uint32_t kCaptureDestFirst = 0x28000, kCaptureDestLast = 0x43FFF;
// Source pointers at or above $400000 are never captured (reason 'g'). Destination regions are the
// 64 KiB banks given by bits 16-23 of dpt, so up to 256 can occur; once 128 have been traced, new
// ones are dropped without a trace line.
constexpr uint32_t kCaptureSourceLimit = 0x400000;
constexpr int kRegionSlots = 128;

// One frame's records. The two generations are double-buffered: blits fill the current one while
// the hw_blit_capture_* and hw_blitlog_* readers see the other one, and each array holds at most
// kHwBlitRecordsPerFrame entries.
struct Generation {
    HwBlitCapture captures[kHwBlitRecordsPerFrame];
    int capture_count;
    HwBlitLogRecord log[kHwBlitRecordsPerFrame];
    int log_count;
};

// s_current indexes the generation being filled; s_current ^ 1 is the one readers see.
Generation s_generations[2];
int s_current = 0;

// Pre-incremented per area blit, so the first blit is serial 1 and 0 is never handed out.
uint32_t s_serial = 0;
bool s_first_blit_seen = false;
FILE* s_watch_file = nullptr;
uint32_t s_watch_address = 0;
// Opened lazily on the first blit logged while blit_log is on; s_log_line numbers the lines from
// 0.
FILE* s_log_file = nullptr;
long s_log_line = 0;
uint8_t s_regions[kRegionSlots];
int s_region_count = 0;
// Set before the config is read, so blit_trace_all is looked at once per run and a failed open is
// not retried.
bool s_trace_all_checked = false;
FILE* s_trace_all_file = nullptr;

Generation& current(void) { return s_generations[s_current]; }
const Generation& previous(void) { return s_generations[s_current ^ 1]; }

// Takes an optional '$' and then hex digits up to the end of the string. It rejects an empty
// number, trailing characters and values above $FFFFFF, and writes *out only on success; for
// example, "$2A000" gives $2A000.
bool parse_hex_address(const char* text, uint32_t* out) {
    if (*text == '$') ++text;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 16);
    if (end == text || *end != '\0' || value > 0xFFFFFF) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// On any failure s_watch_file stays null, which turns watching off for the rest of the run,
// because this runs only on the first area blit.
void open_watch_file(void) {
    char text[32];
    if (!pc_cfg_string("blit_watch", nullptr, text, sizeof text)) return;
    if (!parse_hex_address(text, &s_watch_address)) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "blitter", "blit_watch '%s' is not a hex address; not watching",
                             text);
        return;
    }
    s_watch_file = hw_open_diag_file("logs/blit_trace_pc.txt");
    if (!s_watch_file) return;
    std::fprintf(s_watch_file,
                 "# PC blit trace \xE2\x80\x94 watching $%06X\n# cols: serial frame dpt apt cpt con0 con1 bltsize afwm "
                 "alwm amod bmod cmod dmod prev_a_at_x0 watch_before watch_after\n",
                 s_watch_address);
    std::fflush(s_watch_file);
}

// Gives each blit the first reason that applies, in this order: no D, destination start outside
// $28000-$43FFF, source at or above $400000, captures full, else captured. For example, use_b with
// bpt=$50000, dpt=$30000 and room left gives 'C'. Only 'C' produces a capture, while the log
// records every reason.
void record(const BlitArea& blit) {
    Generation& gen = current();
    uint32_t source = blit.use_b ? blit.bpt : blit.apt;
    bool dest_in_area = blit.dpt >= kCaptureDestFirst && blit.dpt <= kCaptureDestLast;
    // Tested last, so a full capture array shows as 'f' only for blits that would otherwise have
    // been captured.
    bool captures_full = gen.capture_count >= kHwBlitRecordsPerFrame;
    char reason = !blit.use_d                     ? 'u'
                  : !dest_in_area                 ? 'p'
                  : source >= kCaptureSourceLimit ? 'g'
                  : captures_full                 ? 'f'
                                                  : 'C';
    // The log fills independently of the captures; past 768 records per frame, further blits leave
    // no log record.
    if (gen.log_count < kHwBlitRecordsPerFrame) {
        gen.log[gen.log_count++] =
            HwBlitLogRecord{blit.apt,
                            blit.bpt,
                            blit.cpt,
                            blit.dpt,
                            static_cast<uint32_t>(blit.con0) | static_cast<uint32_t>(blit.con1) << 16,
                            blit.width,
                            blit.height,
                            static_cast<uint8_t>(reason),
                            rt_get_active_call_address()};
    }
    if (reason == 'C') {
        // Modulos keep their 16-bit two's-complement form: with amod=-2, bmod=38 and use_b, mods
        // is $FFFE0026.
        uint16_t mod_low = static_cast<uint16_t>(blit.use_b ? blit.bmod : blit.amod);
        gen.captures[gen.capture_count++] =
            HwBlitCapture{source,
                          (blit.use_a && blit.use_b) ? blit.apt : 0,
                          blit.dpt,
                          blit.width,
                          blit.height,
                          static_cast<uint32_t>(static_cast<uint16_t>(blit.amod)) << 16 | mod_low,
                          static_cast<uint32_t>(blit.con0 >> 12),
                          blit.con0};
    }
}

// The config is read on every blit, and a failed open is retried on the next blit. Each line is
// flushed at once.
void write_blit_log_line(const BlitArea& blit) {
    if (!pc_cfg_bool("blit_log", 0)) return;
    if (!s_log_file) s_log_file = hw_open_diag_file("logs/blit_log.txt");
    if (!s_log_file) return;
    std::fprintf(
        s_log_file,
        "%ld apt=%06X bpt=%06X cpt=%06X dpt=%06X w=%d h=%d con0=%04X con1=%04X amod=%d bmod=%d cmod=%d dmod=%d "
        "afwm=%04X alwm=%04X fn=%06X\n",
        s_log_line++, blit.apt, blit.bpt, blit.cpt, blit.dpt, static_cast<int>(blit.width),
        static_cast<int>(blit.height), blit.con0, blit.con1, blit.amod, blit.bmod, blit.cmod, blit.dmod, blit.afwm,
        blit.alwm, rt_get_active_call_address());
    std::fflush(s_log_file);
}

// The bank of dpt=$2A100 is $02, which is traced the first time any blit writes into it.
void note_destination_region(const BlitArea& blit) {
    uint8_t region = static_cast<uint8_t>(blit.dpt >> 16);
    for (int i = 0; i < s_region_count; ++i) {
        if (s_regions[i] == region) return;
    }
    if (s_region_count >= kRegionSlots) return;
    s_regions[s_region_count++] = region;
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "blitter", "destination region $%02X0000 (dpt=$%06X bltsize=%04X)",
                         region, blit.dpt, blit.size);
}

// The span runs from dpt to dpt + (2*width + dmod)*height, plus 2. When that row step is below 1
// it uses only one row's width instead. For example, dpt=$30000, width 20, dmod 40 and height 10
// give a step of 80, so the watch counts from $30000 through $30322.
bool destination_covers_watch(const BlitArea& blit) {
    int64_t row_step = 2 * static_cast<int64_t>(blit.width) + blit.dmod;
    int64_t end = row_step < 1 ? blit.dpt + 2 * static_cast<int64_t>(blit.width)
                               : blit.dpt + row_step * static_cast<int64_t>(blit.height);
    return s_watch_address >= blit.dpt && s_watch_address <= end + 2;
}

// The path is blit_trace_dir (default "logs") plus "/pc_blit_trace.txt".
void open_trace_all_file(void) {
    s_trace_all_checked = true;
    if (!pc_cfg_bool("blit_trace_all", 0)) return;
    char dir[256];
    pc_cfg_string("blit_trace_dir", "logs", dir, sizeof dir);
    std::string path = std::string(dir) + "/pc_blit_trace.txt";
    s_trace_all_file = hw_open_diag_file(path.c_str());
    if (!s_trace_all_file) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "blitter", "cannot open %s; blit trace off", path.c_str());
    }
}

}  // namespace

// Runs before the blit writes memory, so the watched word sampled here is the old value that
// blit_records_after pairs with the new one.
BlitNote blit_records_before(const BlitArea& blit) {
    BlitNote note{++s_serial, false, 0};
    if (!s_first_blit_seen) {
        s_first_blit_seen = true;
        open_watch_file();
    }
    record(blit);
    write_blit_log_line(blit);
    if (blit.use_d) {
        note_destination_region(blit);
        if (s_watch_file && destination_covers_watch(blit)) {
            note.watched = true;
            note.word_before = blit_guest_word(s_watch_address);
        }
    }
    return note;
}

// The checksum comes from the caller, and the note must be the one blit_records_before returned
// for this same blit.
void blit_records_after(const BlitArea& blit, const BlitNote& note, uint32_t checksum) {
    // f=, carryIn= and the A word ahead of the first (an area blit starts with an empty shifter)
    // are written as 0 so the columns keep their places.
    if (!s_trace_all_checked) open_trace_all_file();
    if (s_trace_all_file) {
        std::fprintf(s_trace_all_file,
                     "f=0 dpt=%06X apt=%06X bpt=%06X cpt=%06X con0=%04X con1=%04X size=%04X afwm=%04X alwm=%04X "
                     "carryIn=0000 cksum=%08X\n",
                     blit.dpt, blit.apt, blit.bpt, blit.cpt, blit.con0, blit.con1, blit.size, blit.afwm, blit.alwm,
                     checksum);
        std::fflush(s_trace_all_file);
    }
    if (note.watched && s_watch_file) {
        std::fprintf(s_watch_file,
                     "%d %d $%06X $%06X $%06X $%04X $%04X $%04X $%04X $%04X %d %d %d %d $0000 $%04X->$%04X\n",
                     static_cast<int>(note.serial), static_cast<int>(hw_host_game_frame_num()), blit.dpt, blit.apt,
                     blit.cpt, blit.con0, blit.con1, blit.size, blit.afwm, blit.alwm, blit.amod, blit.bmod, blit.cmod,
                     blit.dmod, note.word_before, blit_guest_word(s_watch_address));
        std::fflush(s_watch_file);
    }
}

// Called once per frame: the generation just filled becomes the readable one, and the other is
// emptied for refilling. A second call without blits in between leaves the readers seeing empty
// records.
void hw_blit_capture_reset(void) {
    s_current ^= 1;
    current().capture_count = 0;
    current().log_count = 0;
}

// The pointers stay valid, but their contents are refilled after the next reset, so read them
// before it.
int hw_blit_capture_count(void) { return previous().capture_count; }
const HwBlitCapture* hw_blit_capture_recs(void) { return previous().captures; }
int hw_blitlog_count(void) { return previous().log_count; }
const HwBlitLogRecord* hw_blitlog_recs(void) { return previous().log; }
