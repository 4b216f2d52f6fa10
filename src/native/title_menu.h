// The native handlers of the boot, title and credits code (the boot palette fade, two blitter
// routines, the title-draw counter, the poster wait), the title menu (labels, cursor, mode bit,
// menu strings, password field, and what firing on each row starts) and the gameplay sound-effect
// request. The override table registers each at its guest address.
//
// Guest memory is written only inside the 8 MiB of guest RAM: the addresses come from guest
// registers and guest data, and a write that would fall outside is dropped.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/rt.h"

// Guest addresses of the handlers.
inline constexpr uint32_t kBootAnimAddress = 0x0074AA;
inline constexpr uint32_t kBlitterClearAddress = 0x0031A0;
inline constexpr uint32_t kPostBlitAddress = 0x0052A4;
inline constexpr uint32_t kSpriteBlitterSetupAddress = 0x0041A4;
inline constexpr uint32_t kPosterPollAddress = 0x003390;
inline constexpr uint32_t kMenuSetupAddress = 0x003872;
inline constexpr uint32_t kMenuFireAddress = 0x0039D0;
inline constexpr uint32_t kMenuCursorDownAddress = 0x003C5A;
inline constexpr uint32_t kMenuCursorUpAddress = 0x003C88;
inline constexpr uint32_t kMenuDiffLeftAddress = 0x003C6E;
inline constexpr uint32_t kMenuDiffRightAddress = 0x003C9A;
inline constexpr uint32_t kMenuGlyphBlitAddress = 0x0049B6;
inline constexpr uint32_t kMenuArtUnpackAddress = 0x003700;
inline constexpr uint32_t kMenuPwfieldAddress = 0x003DAA;
inline constexpr uint32_t kSfxTriggerAddress = 0x58656E;

// Where the guest goes on: after the poster's poll, the title menu loop, the post-blit tail.
inline constexpr uint32_t kPosterPollResume = 0x0033A0;
inline constexpr uint32_t kMenuLoopAddress = 0x0039BE;
inline constexpr uint32_t kPostBlitTail = 0x0052F0;

// The title menu page: five interleaved planes of 40 bytes a row, 282 rows.
inline constexpr uint32_t kMenuPageRowBytes = 200;
inline constexpr uint32_t kMenuPageBytes = 56400;
inline constexpr uint32_t kMenuPageDefaultBase = 0x049000;

// ---- Host state ------------------------------------------------------------------------------

// The title menu is shown (set by the menu set-up, cleared when a start path begins).
extern int g_pc_menu_visible;
// The level-select panel is shown; the key handler's Escape clears it.
extern int g_level_select_visible;
// Where the CONTINUE label was drawn, in menu-page pixels; -1 until drawn.
extern int g_menu_continue_x;
extern int g_menu_continue_y;
// Sound-effect requests seen.
extern std::atomic<uint64_t> g_native_sfx_trigger_hits;

// The guest address of the title menu page the glyph blits measure against.
uint32_t native_menu_page_base(void);
// Back to the start: menu hidden, CONTINUE not drawn, default page, no sound requests.
void native_title_menu_reset(void);

// The level CONTINUE starts: the first of levels 1-59 the profile does not hold as completed, or
// 60 when all of them are.
int pc_menu_continue_level(void);
// Nothing calls or registers it.
void native_hw_wait(void);

// ---- Boot, title and credits (image mask 11) ---------------------------------------------------

// $0074AA: the boot palette fade (A4 = descriptor); A4 ends 2 bytes further on.
void native_boot_anim_iterator(rt_context* ctx);
// $0031A0: clears 512 rows of 60 words at $070930 with the blitter.
void native_blitter_wait_clear(rt_context* ctx);
// $0052A4: one step of the post-blit list.
void native_post_blit_handler(rt_context* ctx);
// $0041A4: counts a title draw, then runs the game's routine.
void native_sprite_blitter_setup(rt_context* ctx);

// ---- Title (image kind 2) ----------------------------------------------------------------------

// $003390: one vertical blank, then the guest goes on at $0033A0.
void native_poster_vblank_poll(rt_context* ctx);
// $003872: the menu's labels and extra-worlds flag, then the game's routine.
void native_menu_setup(rt_context* ctx);
// $0039D0: fire on the title menu.
void native_main_menu_fire_dispatch(rt_context* ctx);
// $003C5A, $003C88: the cursor one row down or up, no wrap.
void native_menu_cursor_down(rt_context* ctx);
void native_menu_cursor_up(rt_context* ctx);
// $003C6E, $003C9A: on the CONTINUE row, the mode bit one place down or up (bits 0-2).
void native_menu_diff_left(rt_context* ctx);
void native_menu_diff_right(rt_context* ctx);
// $0049B6: draws the string at A2 onto the menu page at A1 with its shadow D6 bytes on.
void native_menu_glyph_blit(rt_context* ctx);
// $003700: runs the game's unpacker and notes where the menu page went.
void native_menu_art_unpack(rt_context* ctx);
// $003DAA: copies one password character into the field.
void native_menu_pwfield_draw(rt_context* ctx);

// ---- Gameplay (image kind 3) -------------------------------------------------------------------

// $58656E: a sound-effect request (A3 = descriptor) played on native voice 0 unless a sound of
// higher priority (or equal priority and louder) is playing.
void native_sfx_trigger(rt_context* ctx);
