/*
 * Writes snapshots of guest memory a chosen number of presented frames after a given COP1LC value
 * is first seen. The settings are parsed once, on the first pc_note_state_dump call, into the
 * file-scope s_dump; active is set only when a usable directory and at least one offset were read.
 * The first frame whose COP1LC matches the screen sets seen_frame, and that call and each later
 * one write a dump for every offset equal to the frames elapsed since then. Each dump is the whole
 * guest RAM, in a file named by its signed offset.
 */
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "frame/frame_accounting.h"
#include "kestov/player_file.hpp"
#include "machine/registers.h"
#include "runtime/rt.h"

namespace {

constexpr int kOffsetsMax = 8;
constexpr size_t kDirMax = 511;

struct StateDump {
    bool parsed = false;
    bool active = false;
    uint32_t screen = 0;
    // -1 until the screen is reached; after that, the presented frame number of the first match.
    int64_t seen_frame = -1;
    int32_t offsets[kOffsetsMax]{};
    int offset_count = 0;
    char dir[kDirMax + 1]{};
};
StateDump s_dump;

bool is_directory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void parse_settings(void) {
    s_dump.parsed = true;
    char setting[256];
    if (pc_cfg_string("state_dump", "", setting, sizeof setting) == 0 || setting[0] == '\0') return;
    char* colon = std::strchr(setting, ':');
    if (colon == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "state", "state_dump=%s has no ':' — want <cop1lc>:<offset>,...",
                             setting);
        return;
    }
    *colon = '\0';
    // strtoul stops at the first non-hex character, so a malformed screen keeps whatever hex
    // digits lead it, or 0.
    s_dump.screen = static_cast<uint32_t>(std::strtoul(setting, nullptr, 16)) & 0xFFFFFF;
    const char* p = colon + 1;
    while (*p != '\0' && s_dump.offset_count < kOffsetsMax) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p) break;
        // long may be 64 bits, so values outside int32 are skipped rather than cut, and parsing
        // still moves on to the next comma.
        if (value >= INT32_MIN && value <= INT32_MAX)
            s_dump.offsets[s_dump.offset_count++] = static_cast<int32_t>(value);
        p = end;
        // Any character but a comma ends the list, so "1,2x,3" keeps 1 and 2.
        if (*p != ',') break;
        ++p;
    }
    char dir[kDirMax + 2];
    pc_cfg_string("state_dump_dir", "", dir, sizeof dir);
    // On this failure active stays false while parsed is already true, so no dump is attempted for
    // the rest of the run and the settings are not read again.
    if (dir[0] == '\0' || std::strlen(dir) > kDirMax || !is_directory(dir)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "state", "state_dump needs state_dump_dir=<directory>");
        return;
    }
    std::memcpy(s_dump.dir, dir, std::strlen(dir) + 1);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "state",
                         "will snapshot guest memory at screen $%06X + %d offsets into %s", s_dump.screen,
                         s_dump.offset_count, s_dump.dir);
    s_dump.active = s_dump.offset_count > 0;
}

}  // namespace

void state_dump_write(int offset) {
    char path[kDirMax + 32];
    // Offsets print with a sign: offset 5 writes <dir>/+5.bin and 0 writes +0.bin.
    std::snprintf(path, sizeof path, "%s/%+d.bin", s_dump.dir, offset);
    // Created or truncated: a device or FIFO named as the folder's file is written in place.
    std::string error = "no guest memory";
    if (g_mem == nullptr || !kestov::player_file::write(path, {{g_mem, kRtGuestRamSize}}, error,
                                                        kestov::player_file::Target::device_in_place)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "state", "cannot write %s: %s", path, error.c_str());
        return;
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "state", "dump: offset=%+d frame=%u bytes=%zu -> %s", offset,
                         pc_presented_frame_num(), static_cast<size_t>(kRtGuestRamSize), path);
}

void pc_note_state_dump(void) {
    if (!s_dump.parsed) parse_settings();
    if (!s_dump.active) return;
    const int64_t frame = pc_presented_frame_num();
    if (s_dump.seen_frame < 0) {
        if ((hw_get_cop1lc() & 0xFFFFFF) != s_dump.screen) return;
        s_dump.seen_frame = frame;
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "state", "screen $%06X reached at frame %d", s_dump.screen,
                             static_cast<int>(frame));
    }
    for (int i = 0; i < s_dump.offset_count; ++i) {
        // Negative offsets are stored but never written. With seen_frame 100 and offsets 0,30,
        // dumps are written at frames 100 and 130.
        if (s_dump.offsets[i] >= 0 && frame == s_dump.seen_frame + s_dump.offsets[i])
            state_dump_write(s_dump.offsets[i]);
    }
}
