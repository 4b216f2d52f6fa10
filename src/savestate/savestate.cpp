#include "savestate/savestate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/file_writer.h"
#include "app/game_log.h"
#include "frame/game_thread.h"
#include "kestov/player_file.hpp"
#include "machine/machine_state.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "native/title_menu.h"
#include "native/wait_idioms.h"
#include "native/widescreen_capture.h"
#include "runtime/rt.h"
#include "savestate/savestate_file.h"

static_assert(sizeof(MachineState) == kSavestateStateSize, "the header records the machine state's size");
static_assert(kRtGuestRamSize == kSavestateMemorySize);

namespace {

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

// The buffer of the last save that was written, kept for the next one: a fresh 8 MiB is first touched page by
// page, which costs the frame far more than the copy itself.
struct SpareBuffer {
    std::mutex mutex;
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// Never destroyed: saves may still be let go while the process exits.
SpareBuffer& spare_buffer() {
    static SpareBuffer* const b = new SpareBuffer;
    return *b;
}

std::unique_ptr<uint8_t[]> take_buffer(size_t size) {
    SpareBuffer& spare = spare_buffer();
    {
        const std::lock_guard lock(spare.mutex);
        if (spare.bytes != nullptr && spare.size == size) return std::move(spare.bytes);
    }
    return std::make_unique_for_overwrite<uint8_t[]>(size);
}

// A save's whole file, made between frames; its buffer is kept for the next save once it is let go.
struct SavedFile {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    int gameplay = 0;  // for the log line, as the machine was when saved
    int overlay = 0;

    SavedFile() = default;
    SavedFile(const SavedFile&) = delete;
    SavedFile& operator=(const SavedFile&) = delete;
    ~SavedFile() {
        SpareBuffer& spare = spare_buffer();
        const std::lock_guard lock(spare.mutex);
        spare.bytes = std::move(bytes);
        spare.size = size;
    }
};

// The newest save of each path that is not on disk yet is the path's pending edit in the player-file writer. A load
// of that path takes it, so that a quick-load right after a quick-save loads what was saved while the disk is still
// busy (or failed and is tried again); a save made while an older one waits replaces it there, so a slow disk holds
// at most one waiting save a path.
constexpr char kSaveEdit[] = "savestate";

std::shared_ptr<const SavedFile> pending_save(const char* path) {
    return std::static_pointer_cast<const SavedFile>(pc_file_writer_unwritten(path, kSaveEdit));
}

// Writes the newest save of path; on the player-file writer's thread once it runs.
bool write_newest(const std::string& path, const SavedFile& file, const pc_file_write_try& attempt) {
    // Written beside the old file and renamed over it: a failed write leaves the old one whole. A folder that cannot
    // be made is the cause the line names, not the temporary file that then cannot be created in it.
    std::string error;
    if (!kestov::player_file::make_folder_of(path, error) ||
        !kestov::player_file::write(path, {{file.bytes.get(), file.size}}, error)) {
        tolvercast_log_write(attempt.told() ? TOLVERCAST_LOG_ERROR : TOLVERCAST_LOG_DEBUG, "game",
                             "[pc] savestate: cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] savestate -> %s (gameplay_active=%d overlay=%d)\n",
                         path.c_str(), file.gameplay, file.overlay);
    return true;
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

    const size_t blob_size = rt_state_blob_size();
    if (blob_size > UINT32_MAX) return -1;
    auto file = std::make_shared<SavedFile>();
    file->size = kSavestateBlobOffset + blob_size + kSavestateMemorySize;
    file->bytes = take_buffer(file->size);
    uint8_t* const out = file->bytes.get();
    if (rt_state_blob_save(out + kSavestateBlobOffset, blob_size) != 0) return -1;
    savestate_header(out, static_cast<uint32_t>(blob_size));

    // The context's host pointers and activation count mean nothing outside this process (a load
    // binds them again): the file holds zeros there, so one state saves to the same bytes in any run.
    MachineState state = g_state;
    state.ctx = rt_context{};
    state.ctx.mem_size = g_state.ctx.mem_size;
    state.ctx.image_kind = g_state.ctx.image_kind;
    std::memcpy(out + kSavestateStateOffset, &state, sizeof state);
    std::memcpy(out + kSavestateBlobOffset + blob_size, g_mem, kRtGuestRamSize);
    file->gameplay = g_state.mode == 2 ? 1 : 0;
    file->overlay = g_state.mode == 1 ? 1 : 0;

    // Written off the frame: the game goes on while the disk takes the file. Before the writer
    // starts (tools, tests) the write runs here, and the caller tells how it went.
    const std::string where(path);
    const std::thread::id caller = std::this_thread::get_id();
    const pc_file_write_outcome outcome = pc_file_writer_edit(
        where, kSaveEdit, std::move(file),
        [where, caller](const pc_file_edits& pending, const pc_file_write_try& attempt) {
            const bool written = write_newest(where, pc_file_edit_value<SavedFile>(pending.front()), attempt);
            // A failed save is tried again by the writer: its toast comes once, and the saved one's when it lands.
            if (std::this_thread::get_id() != caller && !attempt.last && (written || !attempt.retry))
                pc_toast_show(written ? "STATE SAVED" : "SAVE FAILED", written ? 0 : 1);
            return written;
        });
    switch (outcome) {
    case pc_file_write_outcome::queued: return 1;
    case pc_file_write_outcome::written: return 0;
    case pc_file_write_outcome::failed:
    case pc_file_write_outcome::refused: break;
    }
    return -1;
}

int pc_savestate_present(const char* path) {
    if (path == nullptr) return 0;
    if (pending_save(path) != nullptr) return 1;
    // Whatever is there is read (and a file that is no savestate refused with its reason); nothing there is
    // nothing to load.
    std::error_code error;
    return std::filesystem::exists(path, error) ? 1 : 0;
}

const char* pc_loadstate_refusal(void) { return s_refusal[0] != '\0' ? s_refusal : nullptr; }

int pc_loadstate(const char* path) {
    s_refusal[0] = '\0';
    if (g_mem == nullptr || path == nullptr) return -1;

    // The whole file is read and checked before anything changes.
    const size_t blob_size = rt_state_blob_size();
    // A save of this path still on its way to the disk is what the file will hold: it is taken as it is.
    const std::shared_ptr<const SavedFile> pending = pending_save(path);
    kestov::player_file::ReadResult read;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (pending != nullptr) {
        bytes = pending->bytes.get();
        size = pending->size;
    } else {
        // Only a regular file is read, and at most one byte past the expected size: enough to tell a
        // file with trailing bytes.
        using kestov::player_file::ReadStatus;
        read = kestov::player_file::read(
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
        bytes = reinterpret_cast<const uint8_t*>(read.bytes.data());
        size = read.bytes.size();
    }
    SavestateSections sections{};
    switch (savestate_check(bytes, size, blob_size, &sections)) {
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
