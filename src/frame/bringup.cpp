/*
 * Brings the game up from disk images and starts it at one of three points: the boot code on the
 * game thread, the title poster when skip_intro is set, or gameplay at a chosen level.
 * pc_common_bringup runs the shared steps in a fixed order: it zeroes the machine, opens and
 * checks the disks, starts the host and the runtime, attaches hooks, unpacks the main overlay,
 * then registers overrides and wait idioms and reads settings. The three setters only store
 * function pointers; attach_machine passes on whatever they hold when it runs. The start level
 * lives in g_state.start_level, with the guest word at $20 as fallback.
 */
#include "frame/bringup.h"

#include <cstring>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "display/display_decoder.h"
#include "frame/audio_frame.h"
#include "frame/frame_accounting.h"
#include "frame/game_thread.h"
#include "host/presentation.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_attach.h"
#include "machine/machine_state.h"
#include "native/flow_handoffs.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/override_table.h"
#include "native/wait_idioms.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

// Stays 0 until pc_common_bringup reads mute_music as its last step.
int g_mute_music = 0;

namespace {

constexpr uint32_t kBootEntry = 0x3000;
constexpr uint32_t kPosterEntry = 0x3330;
constexpr uint32_t kPosterA5 = 0x511E;
constexpr uint32_t kGameplayEntry = 0x577000;
constexpr uint32_t kGameplayA5 = 0x57EE12;
constexpr uint32_t kGameplayD5 = 0x1000;
constexpr uint32_t kGameplayD6 = 0xFFFF;
constexpr uint32_t kScanEnd = kRtGuestRamSize;
// The level as a guest word at $20; $21 is its low byte, the one pc_init_to_gameplay writes.
constexpr uint32_t kGuestLevelWord = 0x000020;
constexpr uint32_t kGuestLevelByte = 0x000021;
constexpr int kMainGameLevels = 60;

// Shared by bringup and cold restart: besides zeroing, it sets the default display window and
// makes the poster the gameplay entry, which only pc_init_to_gameplay replaces.
void reset_machine_state(void) {
    std::memset(&g_state, 0, sizeof g_state);
    hw_beam_reset();
    g_state.diwstrt = 0x2C81;
    g_state.diwstop = 0x2CC1;
    g_state.gameplay_entry = kPosterEntry;
}

// Adapts the hw_running flag to the function the host hooks expect.
int run_flag(void) { return hw_running; }

void (*s_profile_sampler)(uint32_t pc, uint32_t owner) = nullptr;
int (*s_options_opener)(void) = nullptr;
int (*s_output_width)(void) = nullptr;
int (*s_view_left)(int width) = nullptr;

// What the machine asks of the frame loop. The profiler and the capture view belong to components
// above this room, which the program names; the input latches are the machine's own.
void attach_machine(void) {
    // The machine is attached before any hook table is handed over.
    hw_attach_machine();
    HwHostHooks hooks{};
    hooks.on_game_thread = pc_on_game_thread;
    hooks.running_owner = pc_running_owner;
    hooks.game_frame_num = pc_game_frame_num;
    hooks.running = run_flag;
    hooks.profile_sample = s_profile_sampler;
    hw_set_host_hooks(&hooks);
    // What the native handlers ask of this room and the ones above it.
    NativeHooks native{};
    native.scanline_palette_luma = native_scanline_palette_luma;
    native.set_start_level = pc_set_start_level;
    native.get_start_level = pc_get_start_level;
    native.note_title_draw = pc_note_title_draw;
    native.open_options = s_options_opener;
    native.output_width = s_output_width;
    native.view_left = s_view_left;
    pc_set_native_hooks(&native);
}

}  // namespace

void pc_set_profile_sampler(void (*sample)(uint32_t pc, uint32_t owner)) { s_profile_sampler = sample; }
void pc_set_options_opener(int (*open_options)(void)) { s_options_opener = open_options; }

void pc_set_capture_view(int (*output_width)(void), int (*view_left)(int width)) {
    s_output_width = output_width;
    s_view_left = view_left;
}

int pc_common_bringup(const char* const* paths, int count) {
    reset_machine_state();
    // The disks first: one that is missing or cut short is named whatever the display or the sound
    // device would say, and a Disk.1 the game cannot start from ends the start before either opens.
    if (disk_boot_open(paths, count) != 0) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] could not open disk images\n");
        return -1;
    }
    // The guest starts from the main image and the title code: without them the machine would run
    // zeroed memory.
    if (disk_boot_check_boot_images() != 0) return -1;
    if (hw_init("Tolvercast (disk boot)", nullptr, 0) != 0) return -1;
    if (rt_init() != 0) return -1;
    // g_chip is pointed at guest memory only once rt_init has succeeded; pc_fini clears it before
    // rt_fini.
    g_chip = g_mem;
    attach_machine();
    if (overlay_load_main() == 0) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                             "Disk.1 %s: the boot image did not unpack: it is damaged or not the game's Disk.1",
                             disk_boot_path(1));
        return -1;
    }
    // Overrides and wait idioms go in after the main overlay is unpacked; the idiom scan covers
    // all of guest RAM.
    pc_register_overrides();
    pc_register_wait_idioms(1, 0, kScanEnd);
    g_hw_vblank_yield = game_thread_yield;
    // render_delay defaults to 1; the decoder treats values below 0 as 0 and above 3 as 3.
    g_native_render_delay = pc_cfg_int("render_delay", 1);
    g_mute_music = pc_cfg_bool("mute_music", 0);
    return 0;
}

int pc_init_from_disk(const char* const* paths, int count) {
    if (pc_common_bringup(paths, count) != 0) return -1;
    // skip_intro skips the boot code: it loads the overlay, activates the title image, registers
    // the second idiom set and starts straight at the poster with A5 = $511E.
    if (pc_cfg_bool("skip_intro", 0) != 0) {
        native_overlay_load();
        rt_activate_image(nullptr, RT_IMAGE_TITLE);
        pc_register_wait_idioms(2, 0, kScanEnd);
        if (pc_cps_start_at(kPosterEntry, kPosterA5, false, 0, 0) != 0) return -1;
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] disk boot: skip_intro -> poster ($003330)\n");
        return 0;
    }
    if (game_thread_start_boot(kBootEntry) != 0) return -1;
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] disk boot: game-thread flow\n");
    return 0;
}

int pc_init_to_gameplay(const char* const* paths, int count, int level) {
    if (pc_common_bringup(paths, count) != 0) return -1;
    native_overlay_load_d0();
    gameplay_handoff_prepare_low_memory();
    pc_preload_all_level_names();
    // Clamps to 1..60: 0 becomes 1 and 75 becomes 60.
    const int start = level < 1 ? 1 : (level > kMainGameLevels ? kMainGameLevels : level);
    if (g_mem != nullptr) {
        // Writing 0 to $20 and the level to $21 makes the word at $20 read back as the level in
        // pc_get_start_level.
        g_mem[kGuestLevelByte] = static_cast<uint8_t>(start);
        g_mem[kGuestLevelWord] = 0;
    }
    // Set before starting so the recorded entry matches the gameplay start rather than the poster
    // default.
    g_state.gameplay_entry = kGameplayEntry;
    if (pc_cps_start_at(kGameplayEntry, kGameplayA5, true, kGameplayD5, kGameplayD6) != 0) return -1;
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] direct-to-gameplay: entering $577000 at level %d\n", start);
    return 0;
}

// Runs the same poster start as skip_intro, but first resets the machine state so nothing from the
// session carries over.
void pc_request_cold_restart(void) {
    reset_machine_state();
    native_overlay_load();
    rt_activate_image(nullptr, RT_IMAGE_TITLE);
    pc_register_wait_idioms(2, 0, kScanEnd);
    pc_cps_start_at(kPosterEntry, kPosterA5, false, 0, 0);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] exit-to-menu: flow restart at $003330 (poster)\n");
}

void pc_fini(void) {
    // The game thread stops first, so no guest code is running while g_chip is cleared and the
    // runtime and host are torn down.
    game_thread_stop();
    g_chip = nullptr;
    rt_fini();
    hw_fini();
}

void pc_set_start_level(int n) {
    const int levels = pc_num_levels_ui();
    // Clamps to 1..pc_num_levels_ui(); the lower bound runs last, so the result is 1 even if the
    // count is below 1. Example: 99 with 60 levels gives 60.
    if (n > levels) n = levels;
    if (n < 1) n = 1;
    g_state.start_level = static_cast<uint32_t>(n);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[level-select] start level := %d (applied at $150 hand-off)\n",
                         n);
}

int pc_get_start_level(void) {
    // An explicit start level wins; otherwise the guest word at $20 counts if it is non-zero and
    // within the UI count, else 1.
    if (g_state.start_level > 0) return static_cast<int>(g_state.start_level);
    if (g_mem != nullptr) {
        const int level = guest_get16(g_mem + kGuestLevelWord);
        if (level != 0 && level <= pc_num_levels_ui()) return level;
    }
    return 1;
}
