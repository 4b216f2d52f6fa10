#include "savestate/savestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "frame/game_thread.h"
#include "kestov/player_file.hpp"
#include "machine/machine_state.h"
#include "native/widescreen_capture.h"
#include "runtime/rt.h"
#include "savestate/savestate_file.h"

static_assert(sizeof(MachineState) == kSavestateStateSize, "the header records the machine state's size");
static_assert(kRtGuestRamSize == kSavestateMemorySize);

namespace {

constexpr uint32_t kResumePoints[] = {0x577114, 0x577130};
constexpr size_t kMaxDirectory = 512;

void log_game(const char* format, const char* text = nullptr) {
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", format, text);
}

bool at_resume_point() {
    const TolvercastImageIdentity identity{g_state.ctx.image_kind, g_state.ctx.image_generation};
    for (const uint32_t pc : kResumePoints) {
        if (rt_is_resume_point(&g_state.ctx, identity, pc)) return true;
    }
    return false;
}

void make_directory_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) return;
    const size_t length = static_cast<size_t>(slash - path);
    if (length >= kMaxDirectory) return;
    const std::string directory(path, length);
    (void)::mkdir(directory.c_str(), 0755);  // an existing folder is fine; open reports the rest
}

}  // namespace

int pc_savestate_allowed(const char** reason) {
    if (g_mem != nullptr && g_state.mode == 2 && at_resume_point()) return 1;
    if (reason != nullptr) {
        *reason = g_state.mode == 2 ? "Can't save here (level transition)" : "Can only save during gameplay";
    }
    return 0;
}

int pc_savestate(const char* path) {
    if (g_mem == nullptr || path == nullptr) return -1;
    make_directory_of(path);

    const size_t blob_size = rt_state_blob_size();
    std::vector<uint8_t> blob(blob_size);
    if (blob_size > UINT32_MAX || rt_state_blob_save(blob.data(), blob.size()) != 0) return -1;
    uint8_t header[kSavestateHeaderSize];
    savestate_header(header, static_cast<uint32_t>(blob_size));

    // Written beside the old file and renamed over it: a failed write leaves the old one whole.
    std::string error;
    if (!kestov::player_file::write(
            path,
            {{header, sizeof header}, {&g_state, sizeof g_state}, {blob.data(), blob.size()}, {g_mem, kRtGuestRamSize}},
            error)) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] savestate: cannot write %s: %s\n", path, error.c_str());
        return -1;
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] savestate -> %s (gameplay_active=%d overlay=%d)\n", path,
                         g_state.mode == 2 ? 1 : 0, g_state.mode == 1 ? 1 : 0);
    return 0;
}

int pc_loadstate(const char* path) {
    if (g_mem == nullptr || path == nullptr) return -1;

    // The whole file is read and checked before anything changes; one byte past the expected
    // size is enough to tell a file with trailing bytes.
    const size_t blob_size = rt_state_blob_size();
    const kestov::player_file::ReadResult read = kestov::player_file::read(
        path, kSavestateMemoryOffset - kSavestateBlobSize + blob_size + kSavestateMemorySize + 1);
    if (read.status != kestov::player_file::ReadStatus::loaded) {
        if (read.reason.starts_with("larger than")) {
            log_game("[pc] loadstate: trailing bytes in %s\n", path);
        } else {
            tolvercast_log_write(
                TOLVERCAST_LOG_INFO, "game", "[pc] loadstate: open %s failed: %s\n", path,
                read.status == kestov::player_file::ReadStatus::absent ? "no such file" : read.reason.c_str());
        }
        return -1;
    }
    const std::string& file = read.bytes;
    SavestateSections sections{};
    switch (savestate_check(reinterpret_cast<const uint8_t*>(file.data()), file.size(), blob_size, &sections)) {
    case SavestateCheck::ok: break;
    case SavestateCheck::bad_header: log_game("[pc] loadstate: bad/incompatible header in %s\n", path); return -1;
    case SavestateCheck::short_body: log_game("[pc] loadstate: short read\n"); return -1;
    case SavestateCheck::long_body: log_game("[pc] loadstate: trailing bytes in %s\n", path); return -1;
    }
    // The CPU state goes first: it is the one part that can still be refused, and its load changes
    // nothing when it is.
    if (rt_state_blob_load(sections.blob, blob_size) != 0) {
        log_game("[pc] loadstate: bad CPU state in %s\n", path);
        return -1;
    }
    std::memcpy(&g_state, sections.state, sizeof g_state);
    std::memcpy(g_mem, sections.memory, kRtGuestRamSize);

    const uint8_t kind = g_state.mode == 2 ? RT_IMAGE_GAMEPLAY : g_state.mode == 3 ? RT_IMAGE_CREDITS : RT_IMAGE_TITLE;
    rt_activate_image(&g_state.ctx, kind);
    native_wsobj_commit_reset();

    const int gameplay = g_state.mode == 2 ? 1 : 0;
    const int overlay = g_state.mode == 1 ? 1 : 0;
    if (at_resume_point()) {
        if (gameplay != 0) {
            pc_resume_gameplay_thread();
        } else {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                                 "[pc] loadstate: WARNING — not a steady-gameplay state (gameplay=%d at_resume=%d); "
                                 "cannot cleanly resume\n",
                                 gameplay, 1);
        }
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                             "[pc] loadstate <- %s (gameplay_active=%d overlay=%d at_resume=%d)\n", path, gameplay,
                             overlay, 1);
        return 0;
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                         "[pc] loadstate: WARNING — not a steady-gameplay state (gameplay=%d at_resume=%d); cannot "
                         "cleanly resume\n",
                         gameplay, 0);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                         "[pc] loadstate <- %s (gameplay_active=%d overlay=%d at_resume=%d)\n", path, gameplay, overlay,
                         0);
    return 0;
}
