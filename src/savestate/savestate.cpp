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
#include "native/level_catalogue.h"
#include "native/title_menu.h"
#include "native/wait_idioms.h"
#include "native/widescreen_capture.h"
#include "runtime/rt.h"
#include "savestate/savestate_file.h"

static_assert(sizeof(MachineState) == kSavestateStateSize, "the header records the machine state's size");
static_assert(kRtGuestRamSize == kSavestateMemorySize);

namespace {

constexpr size_t kMaxDirectory = 512;

// Why the last load refused what the path names or its content; empty after a success, a missing
// file or a foreign one (whose toast says so already).
char s_refusal[128];

void refuse(const char* why) { std::snprintf(s_refusal, sizeof s_refusal, "%s", why); }

void log_game(const char* format, const char* text = nullptr) {
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", format, text);
}

bool at_resume_point() {
    const TolvercastImageIdentity identity{g_state.ctx.image_kind, g_state.ctx.image_generation};
    for (const uint32_t pc : kSavestateResumePoints) {
        if (rt_is_resume_point(&g_state.ctx, identity, pc)) return true;
    }
    return false;
}

// The levels the disks in use offer: the game's own, and the extra worlds' only when the state
// starts one of them (the catalogue is read from the disks on its first query, through guest
// memory, and a load that needs no more than the game's own levels leaves that to the game).
uint32_t level_count(const uint8_t* state) {
    if (savestate_start_level(state) <= static_cast<uint32_t>(kCatalogueMainLevels)) return kCatalogueMainLevels;
    return static_cast<uint32_t>(pc_num_levels_ui());
}

// One byte past the layout or many: the file is told by what is wrong with it either way.
int refuse_trailing_bytes(const char* path) {
    log_game("[pc] loadstate: trailing bytes in %s\n", path);
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "savestate", "load failed: %s: trailing bytes", path);
    refuse("trailing bytes");
    return -1;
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

    // The context's host pointers and activation count mean nothing outside this process (a load
    // binds them again): the file holds zeros there, so one state saves to the same bytes in any run.
    MachineState state = g_state;
    state.ctx = rt_context{};
    state.ctx.mem_size = g_state.ctx.mem_size;
    state.ctx.image_kind = g_state.ctx.image_kind;

    // Written beside the old file and renamed over it: a failed write leaves the old one whole.
    std::string error;
    if (!kestov::player_file::write(
            path,
            {{header, sizeof header}, {&state, sizeof state}, {blob.data(), blob.size()}, {g_mem, kRtGuestRamSize}},
            error)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "[pc] savestate: cannot write %s: %s\n", path,
                             error.c_str());
        return -1;
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] savestate -> %s (gameplay_active=%d overlay=%d)\n", path,
                         g_state.mode == 2 ? 1 : 0, g_state.mode == 1 ? 1 : 0);
    return 0;
}

const char* pc_loadstate_refusal(void) { return s_refusal[0] != '\0' ? s_refusal : nullptr; }

int pc_loadstate(const char* path) {
    s_refusal[0] = '\0';
    if (g_mem == nullptr || path == nullptr) return -1;

    // The whole file is read and checked before anything changes.
    const size_t blob_size = rt_state_blob_size();
    // Only a regular file is read, and at most one byte past the expected size: enough to tell a
    // file with trailing bytes.
    using kestov::player_file::ReadStatus;
    const kestov::player_file::ReadResult read = kestov::player_file::read(
        path, kSavestateMemoryOffset - kSavestateBlobSize + blob_size + kSavestateMemorySize + 1);
    if (read.status != ReadStatus::loaded) {
        const bool absent = read.status == ReadStatus::absent;
        const char* why = absent ? "no such file" : read.reason.c_str();
        if (read.too_large) return refuse_trailing_bytes(path);
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] loadstate: open %s failed: %s\n", path, why);
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "savestate", "load failed: %s: %s", path, why);
        refuse(absent ? "" : why);  // a missing file keeps the plain "no savestate" toast
        return -1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(read.bytes.data());
    SavestateSections sections{};
    switch (savestate_check(bytes, read.bytes.size(), blob_size, &sections)) {
    case SavestateCheck::ok: break;
    case SavestateCheck::bad_header: log_game("[pc] loadstate: bad/incompatible header in %s\n", path); return -1;
    case SavestateCheck::short_body: log_game("[pc] loadstate: short read\n"); return -1;
    case SavestateCheck::long_body: return refuse_trailing_bytes(path);
    }
    if (const char* refusal =
            savestate_refusal(sections.state, sections.blob, blob_size, level_count(sections.state))) {
        refuse(refusal);
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "savestate", "load failed: %s: %s", path, refusal);
        return -1;
    }
    // The CPU state goes first: the runtime may still refuse it, and its load changes nothing then.
    if (rt_state_blob_load(sections.blob, blob_size) != 0) {
        refuse("bad CPU state");
        log_game("[pc] loadstate: bad CPU state in %s\n", path);
        return -1;
    }
    std::memcpy(&g_state, sections.state, sizeof g_state);
    std::memcpy(g_mem, sections.memory, kRtGuestRamSize);

    // Only steady gameplay is taken. The gameplay image's busy waits become native here as they do
    // when its overlay is loaded: a state loaded from the boot flow or the title would otherwise
    // resume in a guest busy-wait that never yields.
    rt_activate_image(&g_state.ctx, RT_IMAGE_GAMEPLAY);
    pc_register_wait_idioms(1u << (RT_IMAGE_GAMEPLAY - 1), 0, kRtGuestRamSize);
    native_wsobj_commit_reset();
    // A load from the title leaves it: the menu and the level-select panel it may have shown
    // were kept by the game thread the load replaces, and would otherwise stay up over gameplay.
    g_pc_menu_visible = 0;
    g_level_select_visible = 0;
    pc_resume_gameplay_thread();
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                         "[pc] loadstate <- %s (gameplay_active=%d overlay=%d at_resume=%d)\n", path, 1, 0, 1);
    return 0;
}
