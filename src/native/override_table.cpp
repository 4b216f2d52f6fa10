/*
 * Registers the game's native handlers with the runtime from one constant table at bring-up, then
 * adds the control handlers that the configuration selects. Each row pairs a guest address with a
 * handler and a registration kind. register_row maps that kind to one of seven runtime calls,
 * which differ in the image kinds they cover and in whether the handler replaces the guest
 * subroutine. Rows go in table order. pc_register_overrides loads the configuration first, because
 * the choice between the scan handlers and the normal pick-up, interaction and input handlers
 * depends on it, as do the logged settings.
 */
#include "native/override_table.h"

#include <array>
#include <cstdint>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/overlay_sets.h"
#include "native/flow_handoffs.h"
#include "native/modern_controls.h"
#include "native/platformer_physics.h"
#include "native/title_menu.h"
#include "native/trap_guard.h"
#include "native/widescreen_capture_hooks.h"
#include "runtime/rt.h"

namespace {

// Which registration function a row uses: its image kinds and whether it is a replacement
// (the runtime returns from the guest subroutine when the handler leaves the pc unmoved).
enum class OverrideRegistration : uint8_t {
    native_all,         // kinds 1-4 (mask $F), override
    override_any,       // kinds 1, 2, 4 (mask $B)
    override_title,     // kind 2
    override_gp,        // kind 3
    replacement_any,    // kinds 1, 2, 4
    replacement_title,  // kind 2
    replacement_gp,     // kind 3
};

// A literal type, so the whole table is built at compile time and needs no static initialiser.
struct OverrideRow {
    // The guest address the handler attaches to; the first row uses address 0 for all four image
    // kinds.
    uint32_t address;
    OverrideRegistration registration;
    rt_native_fn handler;
};

// In registration order: a later row wins over an earlier one at the same address and kind.
constexpr std::array kRows = {
    OverrideRow{0x000000, OverrideRegistration::native_all, pc_trap_vector_execution},
    OverrideRow{kBlitterClearAddress, OverrideRegistration::replacement_any, native_blitter_wait_clear},
    OverrideRow{kPosterPollAddress, OverrideRegistration::override_title, native_poster_vblank_poll},
    OverrideRow{kBootAnimAddress, OverrideRegistration::replacement_any, native_boot_anim_iterator},
    OverrideRow{kTitleLoaderAddress, OverrideRegistration::override_any, native_overlay_loader},
    OverrideRow{kOverlayHandoff, OverrideRegistration::override_any, native_overlay_loader_reloc},
    OverrideRow{kMenuGlyphBlitAddress, OverrideRegistration::replacement_title, native_menu_glyph_blit},
    OverrideRow{kMenuSetupAddress, OverrideRegistration::override_title, native_menu_setup},
    OverrideRow{kMenuFireAddress, OverrideRegistration::override_title, native_main_menu_fire_dispatch},
    OverrideRow{kMenuCursorDownAddress, OverrideRegistration::replacement_title, native_menu_cursor_down},
    OverrideRow{kMenuCursorUpAddress, OverrideRegistration::replacement_title, native_menu_cursor_up},
    OverrideRow{kMenuDiffLeftAddress, OverrideRegistration::replacement_title, native_menu_diff_left},
    OverrideRow{kMenuDiffRightAddress, OverrideRegistration::replacement_title, native_menu_diff_right},
    OverrideRow{kMenuArtUnpackAddress, OverrideRegistration::override_title, native_menu_art_unpack},
    OverrideRow{kMenuPwfieldAddress, OverrideRegistration::override_title, native_menu_pwfield_draw},
    OverrideRow{kGpDiskReadAddress, OverrideRegistration::override_gp, native_gp_disk_read},
    OverrideRow{kLevelDecrunchAddress, OverrideRegistration::override_gp, native_level_decrunch},
    OverrideRow{kSpriteBlitterSetupAddress, OverrideRegistration::override_any, native_sprite_blitter_setup},
    OverrideRow{kPostBlitAddress, OverrideRegistration::replacement_any, native_post_blit_handler},
    OverrideRow{kEndOfLevelAddress, OverrideRegistration::override_gp, native_end_of_level},
    OverrideRow{kGameoverMenuAddress, OverrideRegistration::override_gp, native_gameover_menu},
    OverrideRow{kLevelLoadAddress, OverrideRegistration::override_gp, native_level_load},
    OverrideRow{kPlaceProbeAddress, OverrideRegistration::override_gp, native_place_probe},
    // object, player, text and rope capture hooks
    OverrideRow{kWsObjwalkAddress, OverrideRegistration::override_gp, native_objwalk},
    OverrideRow{kWsObjstepAddress, OverrideRegistration::override_gp, native_objstep},
    OverrideRow{kWsObjstepBAddress, OverrideRegistration::override_gp, native_objstep_b},
    OverrideRow{kWsObjdrawAddress, OverrideRegistration::override_gp, native_objdraw_capture},
    OverrideRow{kWsPlayerAddress, OverrideRegistration::override_gp, native_player_capture},
    OverrideRow{kWsCharAddress, OverrideRegistration::override_gp, native_char_capture},
    OverrideRow{kWsObjAnimGuardAddress, OverrideRegistration::override_gp, native_obj_anim_59AC38},
    OverrideRow{kWsBuildClearAddress, OverrideRegistration::override_gp, native_build_clear},
    OverrideRow{kWsBuildRedAddress, OverrideRegistration::override_gp, native_build_red},
    OverrideRow{kWsBuildBlindAddress, OverrideRegistration::override_gp, native_build_blind},
    OverrideRow{kWsRopeBuildAddress, OverrideRegistration::override_gp, native_wsrope_build},
    OverrideRow{kWsRopeSegAddress, OverrideRegistration::override_gp, native_wsrope_seg},
    OverrideRow{kWsAnimPatchAddress, OverrideRegistration::override_gp, native_anim_patch},
    OverrideRow{kWsBannerAddress, OverrideRegistration::override_gp, native_banner_capture},
    OverrideRow{kWsTelanimAddress, OverrideRegistration::override_gp, native_telanim_capture},
    OverrideRow{kWsGetreadyAddress, OverrideRegistration::override_gp, native_getready_capture},
    OverrideRow{kWsGameoverTextAddress, OverrideRegistration::override_gp, native_gameover_text_capture},
    OverrideRow{kWsLevelcompleteTextAddress, OverrideRegistration::override_gp, native_levelcomplete_text_capture},
    OverrideRow{kWsPasswordBuildAddress, OverrideRegistration::override_gp, native_password_build},
    // jump, fall and collision replacements
    OverrideRow{kPfHopAddress, OverrideRegistration::replacement_gp, native_pf_hop},
    OverrideRow{kPfArcAddress, OverrideRegistration::replacement_gp, native_pf_arc},
    OverrideRow{kPfFireJumpAddress, OverrideRegistration::replacement_gp, native_pf_lj},
    OverrideRow{kPfLongJumpAddress, OverrideRegistration::replacement_gp, native_pf_longjump},
    OverrideRow{kPfFallAddress, OverrideRegistration::replacement_gp, native_pf_fall},
    OverrideRow{kPfDiagAddress, OverrideRegistration::replacement_gp, native_pf_diag},
    OverrideRow{kPfLandingAddress, OverrideRegistration::replacement_gp, native_pf_landing_impact},
    OverrideRow{kPfCollisionAddress, OverrideRegistration::replacement_gp, native_pf_collision},
    OverrideRow{kSfxTriggerAddress, OverrideRegistration::replacement_gp, native_sfx_trigger},
};

// Each enumerator maps to exactly one runtime call. An enumerator without a case here would
// register nothing and return silently.
void register_row(const OverrideRow& row) {
    switch (row.registration) {
    // Only native_all passes its mask explicitly. $F covers kinds 1-4, while override_any and
    // replacement_any leave out kind 3.
    case OverrideRegistration::native_all: rt_register_native(0xF, row.address, row.handler); return;
    case OverrideRegistration::override_any: rt_register_override(row.address, row.handler); return;
    case OverrideRegistration::override_title: rt_register_override_title(row.address, row.handler); return;
    case OverrideRegistration::override_gp: rt_register_override_gp(row.address, row.handler); return;
    case OverrideRegistration::replacement_any: rt_register_replacement(row.address, row.handler); return;
    case OverrideRegistration::replacement_title: rt_register_replacement_title(row.address, row.handler); return;
    case OverrideRegistration::replacement_gp: rt_register_replacement_gp(row.address, row.handler); return;
    }
}

}  // namespace

void pc_register_overrides(void) {
    // Loaded before any registration, so the pickup_scan choice and the logged control settings
    // come from the configuration file.
    pc_config_load();
    // Table order matters: where two rows share an address and kind, the later row is the one in
    // force.
    for (const OverrideRow& row : kRows) register_row(row);
    // Logs the effective settings at debug level; interact_extend_px already maps a negative
    // setting to 0.
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                         "[controls] modern_keyboard=%d modern_controller=%d interact_extend=%d\n", pc_modern_kb(),
                         pc_modern_pad(), interact_extend_px());
    // pickup_scan defaults to off. When it is on, only the 19 scan handlers are added. The
    // gameplay input override, the pick-up gate and handlers, and the 12 interaction handlers are
    // all left out, so the game's input routine runs unchanged.
    if (pc_cfg_bool("pickup_scan", 0)) {
        pickup_register_scan();
    } else {
        // A gameplay-only override at the game's input routine, where the modern-controls latches
        // fire around the call.
        rt_register_override_gp(kGameplayInputAddress, native_gameplay_input);
        pickup_register();
        interact_register();
    }
}
