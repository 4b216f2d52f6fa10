/*
 * Drives scripted test runs from configuration: a fire-button timeline, single press and release
 * frames, a frame limit, a stop frame that lists guest memory and clears hw_running, and a BMP
 * capture of one presented frame. hw_testrun_script reads its settings into s_test on its first
 * call. On each game frame after that it compares the frame number with every scheduled event, so
 * presses and releases fire only on exact matches, while the stop fires on the first frame at or
 * past its number. hw_testrun_capture is separate: it reads dump_frame once through a
 * function-local static and builds the whole bitmap in memory before writing it.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "frame/frame_accounting.h"
#include "host/presentation.h"
#include "kestov/player_file.hpp"
#include "machine/input_latches.h"
#include "runtime/rt.h"

namespace {

constexpr int kPressesMax = 16;
constexpr int kDefaultPressFrames = 4;
constexpr int kDumpBytesMax = 256;
constexpr int kDumpBytesDefault = 16;
constexpr char kCapturePath[] = "scratch/frame_dump.bmp";

// One timeline entry: fire goes down at frame and back up at frame + duration, both counted in
// game frames.
struct Press {
    int frame;
    int duration;
};

struct TestRun {
    bool read = false;
    Press presses[kPressesMax]{};
    int press_count = 0;
    // The game frame at which memory is listed and the run ends; only values above 0 take effect.
    int test_frame = -1;
    int press_frame = -1;
    int release_frame = -1;
    int limit = 0;
    bool done = false;
};
TestRun s_test;

// Little-endian writers for the BMP header fields.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void parse_presses(void) {
    char setting[256];
    if (pc_cfg_string("presses", "", setting, sizeof setting) == 0) return;
    for (char* item = std::strtok(setting, ","); item != nullptr && s_test.press_count < kPressesMax;
         item = std::strtok(nullptr, ",")) {
        char* end = nullptr;
        const long frame = std::strtol(item, &end, 10);
        // Bad or negative frames are skipped rather than fatal; "abc,10" keeps only 10.
        if (end == item || frame < 0 || frame > INT32_MAX) continue;
        long duration = kDefaultPressFrames;
        // With no ':' the press lasts the default 4 frames; "10:0" or "10:-3" become 1, so each
        // press lasts at least one frame.
        if (*end == ':') duration = std::strtol(end + 1, nullptr, 10);
        if (duration <= 0) duration = 1;
        // Caps the release frame at INT32_MAX: a frame of INT32_MAX - 2 with duration 10 keeps a
        // duration of 2.
        if (duration > INT32_MAX - frame) duration = INT32_MAX - frame;
        s_test.presses[s_test.press_count++] = {static_cast<int>(frame), static_cast<int>(duration)};
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "test", "fire timeline: %d press(es)", s_test.press_count);
}

void set_fire(int down, int frame) {
    hw_set_fire(down);
    // Sets both the fire latch and the left mouse button, so either input path sees the press.
    hw_set_mouse_lmb(down);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "test", down ? "fire pressed at frame %d" : "fire released at frame %d",
                         frame);
}

void list_memory(void) {
    char setting[1024];
    pc_cfg_string("dump", "", setting, sizeof setting);
    for (char* item = std::strtok(setting, ","); item != nullptr; item = std::strtok(nullptr, ",")) {
        char* end = nullptr;
        // Addresses are masked to 24 bits; "dump=1000:32,2000" lists 32 bytes at $001000 and 16 at
        // $002000.
        const unsigned long address = std::strtoul(item, &end, 16) & 0xFFFFFF;
        long length = kDumpBytesDefault;
        if (*end == ':') length = std::strtol(end + 1, nullptr, 10);
        if (length < 0) length = 0;
        if (length > kDumpBytesMax) length = kDumpBytesMax;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "memory", "$%06lX %d bytes", address, static_cast<int>(length));
        for (long line = 0; line < length; line += 16) {
            // Room for the 7-character "XXXXXX:" head, sixteen 3-character bytes and the
            // terminator: 7 + 48 + 1 = 56 of 64.
            char text[16 + 16 * 3];
            int used = std::snprintf(text, sizeof text, "%06lX:", address + static_cast<unsigned long>(line));
            for (long i = line; i < length && i < line + 16; ++i) {
                const unsigned long at = address + static_cast<unsigned long>(i);
                // Bytes past guest RAM, or any byte when there is no guest memory, print as "--"
                // instead of being read.
                if (at >= kRtGuestRamSize || g_mem == nullptr) {
                    used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), " --");
                } else {
                    used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), " %02X", g_mem[at]);
                }
            }
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "memory", "%s", text);
        }
    }
}

}  // namespace

void hw_testrun_capture(uint32_t presented_frame, const uint32_t* pixels, int width, int height) {
    static const int s_frame = pc_cfg_int("dump_frame", -1);
    // Only one presented frame is captured, and dump_frame is read once for the whole run.
    if (s_frame < 0 || presented_frame != static_cast<uint32_t>(s_frame)) return;
    if (pixels == nullptr || width <= 0 || height <= 0 || width > 65536 || height > 65536) return;
    const uint32_t pixel_bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
    std::string bmp;
    bmp.reserve(54 + pixel_bytes);
    bmp += "BM";
    // File size: a 14-byte file header and a 40-byte info header, then 4 bytes per pixel; a
    // 320x256 frame gives 54 + 327680 = 327734.
    put32(bmp, 54 + pixel_bytes);
    put32(bmp, 0);
    put32(bmp, 54);
    put32(bmp, 40);
    put32(bmp, static_cast<uint32_t>(width));
    put32(bmp, static_cast<uint32_t>(-height));  // negative: rows top to bottom
    put16(bmp, 1);
    // One plane at 32 bits per pixel; the six zeros after it are compression, image size, both
    // resolutions and the two colour counts.
    put16(bmp, 32);
    for (int i = 0; i < 6; ++i) put32(bmp, 0);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t argb = pixels[i];
        // Each ARGB word becomes BGRA bytes in the file, with alpha forced to 255 and the source
        // alpha dropped.
        bmp.push_back(static_cast<char>(argb & 0xFF));
        bmp.push_back(static_cast<char>((argb >> 8) & 0xFF));
        bmp.push_back(static_cast<char>((argb >> 16) & 0xFF));
        bmp.push_back(static_cast<char>(0xFF));
    }
    std::string error;
    // The scratch folder is created first; if either step fails, the error is logged and the frame
    // is not saved.
    if (!kestov::player_file::make_folder_of(kCapturePath, error) ||
        !kestov::player_file::write(kCapturePath, bmp, error, kestov::player_file::Target::device_in_place)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "hardware", "cannot write %s: %s", kCapturePath, error.c_str());
        return;
    }
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "frame %d saved to %s", s_frame, kCapturePath);
}

void hw_testrun_script(uint32_t game_frame) {
    if (!s_test.read) {
        s_test.read = true;
        parse_presses();
        s_test.test_frame = pc_cfg_int("test", -1);
        s_test.press_frame = pc_cfg_int("press", -1);
        s_test.release_frame = pc_cfg_int("release", -1);
        s_test.limit = pc_cfg_int("limit", 0);
        // Applied once, when the settings are read; 0 or less leaves the frame limit alone.
        if (s_test.limit > 0) hw_set_frame_limit(s_test.limit);
    }
    const int64_t frame = game_frame;
    for (int i = 0; i < s_test.press_count; ++i) {
        const Press& p = s_test.presses[i];
        if (frame == p.frame) set_fire(1, p.frame);
        // A press at 10 with duration 4 goes down at frame 10 and up at 14; overlapping presses
        // each release on their own frame.
        if (frame == static_cast<int64_t>(p.frame) + p.duration) set_fire(0, static_cast<int>(frame));
    }
    if (s_test.press_frame >= 0 && frame == s_test.press_frame) set_fire(1, s_test.press_frame);
    if (s_test.release_frame >= 0 && frame == s_test.release_frame) set_fire(0, s_test.release_frame);
    // Uses >= so that a stop frame that was skipped over still ends the run; done keeps the memory
    // listing and the clearing of hw_running to a single time.
    if (!s_test.done && s_test.test_frame > 0 && frame >= s_test.test_frame) {
        s_test.done = true;
        list_memory();
        hw_running = 0;
    }
}
