// The gameplay hooks that fill the widescreen capture tables, registered by the override table
// for the gameplay image. Their visibility tests ask the output's width and view through the
// native hook table.
#pragma once

#include <cstdint>

#include "runtime/rt.h"

// Guest addresses of the hooks.
inline constexpr uint32_t kWsObjwalkAddress = 0x57D79A;
// Both a hook and the target native_objwalk and native_objstep jump to for every entry, so the
// walk loops through this hook.
inline constexpr uint32_t kWsObjstepAddress = 0x57D7BC;
// Reached from native_objstep when the entry's width words are nonzero.
inline constexpr uint32_t kWsObjstepBAddress = 0x57D8B4;
inline constexpr uint32_t kWsObjdrawAddress = 0x57D8D0;
inline constexpr uint32_t kWsCharAddress = 0x57D3F4;
inline constexpr uint32_t kWsBuildClearAddress = 0x57B07C;
inline constexpr uint32_t kWsBuildRedAddress = 0x57B19E;
inline constexpr uint32_t kWsBuildBlindAddress = 0x57B856;
inline constexpr uint32_t kWsRopeBuildAddress = 0x57DCAE;
inline constexpr uint32_t kWsRopeSegAddress = 0x57DCD4;
// Reached from native_objstep when bit 15 of an entry's first word is set, as well as in the
// game's own flow.
inline constexpr uint32_t kWsAnimPatchAddress = 0x57D81C;
inline constexpr uint32_t kWsPlayerAddress = 0x57A666;
inline constexpr uint32_t kWsBannerAddress = 0x578974;
inline constexpr uint32_t kWsTelanimAddress = 0x578B94;
inline constexpr uint32_t kWsGetreadyAddress = 0x578860;
inline constexpr uint32_t kWsGameoverTextAddress = 0x57889C;
inline constexpr uint32_t kWsLevelcompleteTextAddress = 0x5788DE;
// Also the routine native_password_build runs through rt_call.
inline constexpr uint32_t kWsPasswordBuildAddress = 0x57901E;
inline constexpr uint32_t kWsObjAnimGuardAddress = 0x59AC38;

// Empties the pending object, character and water tables before the walk starts.
void native_objwalk(rt_context* ctx);
void native_objstep(rt_context* ctx);
void native_objstep_b(rt_context* ctx);
void native_objdraw_capture(rt_context* ctx);
void native_char_capture(rt_context* ctx);
void native_build_clear(rt_context* ctx);
void native_build_red(rt_context* ctx);
void native_build_blind(rt_context* ctx);
void native_wsrope_build(rt_context* ctx);
void native_wsrope_seg(rt_context* ctx);
void native_anim_patch(rt_context* ctx);
void native_player_capture(rt_context* ctx);
void native_banner_capture(rt_context* ctx);
void native_telanim_capture(rt_context* ctx);
void native_getready_capture(rt_context* ctx);
void native_gameover_text_capture(rt_context* ctx);
void native_levelcomplete_text_capture(rt_context* ctx);
void native_password_build(rt_context* ctx);
// Stops the run instead of letting the routine at its address continue when its two guard words
// disagree.
void native_obj_anim_59AC38(rt_context* ctx);
