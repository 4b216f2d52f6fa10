#include "native/flow_handoffs.h"

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/flow_requests.h"
#include "native/level_catalogue.h"
#include "native/wait_idioms.h"
#include "native/widescreen_capture.h"

namespace {

// Wait-idiom scan masks by image.
constexpr uint32_t kTitleMask = 2;
constexpr uint32_t kGameplayMask = 4;
constexpr uint32_t kCreditsMask = 8;

// Guest low memory the flow reads and writes.
constexpr uint32_t kLevelHighByte = 0x000020;  // with $21, the word the gameplay code starts at
constexpr uint32_t kLevelByte = 0x000021;
constexpr uint32_t kModeWord = 0x00001E;
// The game-over menu's phase flags; both retry bits set means "play the level again".
constexpr uint32_t kGameoverFlags = 0x57FEA5;
constexpr uint8_t kRetryBits = 0x60;

TolvercastImageIdentity identity_of(const rt_context* ctx) { return {ctx->image_kind, ctx->image_generation}; }

// A big-endian value of guest RAM for a log line, 0 when it does not lie wholly in RAM. The
// addresses come from guest registers, so they are added up in 64 bits; the chip-register
// windows are not read, since some of their reads have effects (a CIA's flags clear when read).
uint32_t ram_value(uint64_t address, uint32_t bytes) {
    if (g_mem == nullptr || address + bytes > kRtGuestRamSize) return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | g_mem[address + i];
    return value;
}

}  // namespace

void native_overlay_load(void) {
    overlay_load_title();
    g_state.mode = 1;
}

void native_overlay_load_d0(void) {
    overlay_load_gameplay();
    g_state.mode = 1;
    rt_activate_image(nullptr, RT_IMAGE_GAMEPLAY);
    pc_register_wait_idioms(kGameplayMask, 0, kRtGuestRamSize);
}

void native_overlay_loader(rt_context* ctx) {
    native_overlay_load();
    rt_activate_image(ctx, RT_IMAGE_TITLE);
    pc_register_wait_idioms(kTitleMask, 0, kRtGuestRamSize);
    const int on_game_thread = hw_host_on_game_thread();
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                         "[overlay-loader] title overlay loaded; entering $3330 (flow=%d)\n", on_game_thread);
    if (on_game_thread) {
        rt_jump(ctx, identity_of(ctx), kOverlayImage);
        return;
    }
    // Reached from an interrupt handler: the frame loop starts the poster after the next present.
    g_state.restart_poster = 1;
    rt_exit_to_host(ctx);
}

void native_overlay_loader_reloc(rt_context* ctx) {
    const uint32_t selector = ctx->d[0];
    if (selector == 0) {
        native_overlay_load_d0();
        gameplay_handoff_prepare_low_memory();
        pc_preload_all_level_names();
        if (g_state.start_level > 0) {
            rt_write8(ctx, kLevelByte, static_cast<uint8_t>(g_state.start_level));
            rt_write8(ctx, kLevelHighByte, 0);
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                                 "[level-select] applying $20.w = %d at $150 hand-off\n",
                                 static_cast<int>(g_state.start_level));
        }
        g_state.gameplay_entry = kGameplayCode;
        g_state.restart_gameplay = 1;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                             "[overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000");
        // The flow returns; the frame loop starts it again in gameplay.
        rt_exit_to_host(ctx);
        return;
    }
    if (selector == 3) {
        overlay_load_credits();
        rt_activate_image(ctx, RT_IMAGE_CREDITS);
        // The credits come from the player's disk like the other images: their busy waits must
        // yield too, or the game thread would never give the frame loop its turn.
        pc_register_wait_idioms(kCreditsMask, 0, kRtGuestRamSize);
        g_state.mode = 3;
        tolvercast_log_write(
            TOLVERCAST_LOG_DEBUG, "override",
            "[overlay-loader] $150 d0=3: end-game/credits overlay loaded; entering $3330 with credits bank active\n");
        rt_jump(ctx, identity_of(ctx), kOverlayImage);
        return;
    }
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "override", "[overlay-loader] $150 d0=%u unhandled", selector);
    rt_exit_to_host(ctx);
}

void native_gp_disk_read(rt_context* ctx) {
    const uint32_t selector = ctx->d[0];
    const uint32_t length = ctx->d[1];
    const uint32_t dest = ctx->d[2];
    const int disk = static_cast<int>(selector & 0xFF) + 1;
    const uint32_t offset = selector >> 8;
    // disk_boot_load refuses a disk that is not open and a destination range that leaves guest
    // memory (reading nothing), and cuts the length at the disk's end.
    const int rc = disk_boot_load(disk, offset, dest, length);
    // Nothing read is worth a warning. Either way the guest goes on with d0 = 0; a failed read
    // has written nothing.
    tolvercast_log_write(rc < 0 ? TOLVERCAST_LOG_WARNING : TOLVERCAST_LOG_DEBUG, "override",
                         "[gp-disk-read] disk%d off=$%06X len=$%06X dest=$%06X rc=%d\n", disk, offset, length, dest,
                         rc);
    ctx->d[0] = 0;
    rt_return_from_native(ctx);
}

void native_level_decrunch(rt_context* ctx) {
    const uint32_t at = ctx->a[0];
    const uint32_t magic = ram_value(at, 4);
    if (magic != kAtnMagic && magic != kImpMagic) {
        rt_call(ctx, identity_of(ctx), kLevelDecrunchAddress);
        return;
    }
    // atn_decrunch keeps every access inside guest memory and logs what it refused; the guest's
    // own routine is skipped either way, since a refused stream may be half unpacked.
    const uint32_t length = atn_decrunch(at);
    tolvercast_log_write(length == 0 ? TOLVERCAST_LOG_WARNING : TOLVERCAST_LOG_DEBUG, "override",
                         "[lvl-decrunch] magic=$%08X at $%06X -> %u bytes\n", magic, at, length);
    rt_return_from_native(ctx);
}

void native_end_of_level(rt_context* ctx) {
    const uint32_t mode = ram_value(kModeWord, 2);
    const uint32_t hands = ram_value(uint64_t{ctx->a[5]} + 0x10AC, 2);
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game-flow", "$578C3E: $1E=%u $10AC=%04X (%s)", mode, hands,
                         mode == 8 ? "-> game-over menu" : "-> banner+load");
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game-flow", "$578C3E enter $1E=%u cop1lc=%06X $10AC=%04X", mode,
                         hw_get_cop1lc(), hands);
    rt_call(ctx, identity_of(ctx), kEndOfLevelAddress);
}

void native_gameover_menu(rt_context* ctx) {
    const uint8_t flags = static_cast<uint8_t>(ram_value(kGameoverFlags, 1));
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game-flow", "$59C5B0 $57FEA5=%02X cop1lc=%06X", flags, hw_get_cop1lc());
    if ((flags & kRetryBits) == kRetryBits) {
        rt_write8(ctx, kGameoverFlags, static_cast<uint8_t>(flags & ~kRetryBits));
        pc_request_level_restart();
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game-flow", "menu phase → reload current level (level card)");
        if (hw_host_on_game_thread()) {
            rt_exit_to_host(ctx);
            return;
        }
    }
    rt_continue_original(ctx, identity_of(ctx));
}

void native_level_load(rt_context* ctx) {
    native_wsobj_commit_reset();
    native_lc_text_set();
    rt_call(ctx, identity_of(ctx), kLevelLoadAddress);
}

void native_place_probe(rt_context* ctx) {
    const uint64_t a5 = ctx->a[5];
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "gameplay", "$57EB20 from $%06X $f80=%04X d4=%08X $1094=%04X $109c=%08X",
                         rt_get_last_insn(), ram_value(a5 + 0xF80, 2), ctx->d[4], ram_value(a5 + 0x1094, 2),
                         ram_value(a5 + 0x109C, 4));
    rt_call(ctx, identity_of(ctx), kPlaceProbeAddress);
}
