// The title menu's native handlers and the host state they keep for the overlays.
#include "native/title_menu.h"

#include <cstring>

#include "app/game_log.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/registers.h"
#include "native/guest_ram_writes.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/profile.h"

int g_pc_menu_visible = 0;
int g_level_select_visible = 0;
int g_menu_continue_x = -1;
int g_menu_continue_y = -1;
std::atomic<uint64_t> g_native_sfx_trigger_hits{0};

namespace {

// Starts at the default page, is moved by native_menu_art_unpack when the title art is unpacked,
// and is put back by native_title_menu_reset; glyph blits measure the CONTINUE label against it.
uint32_t s_menu_page_base = kMenuPageDefaultBase;

// Guest data relative to A5.
constexpr int32_t kCursorWord = -0x18BE;
constexpr int32_t kIdleTimerWord = 0x2BE2;
// Every cursor and mode handler writes this value back into the guest's idle timer word, so moving
// on the menu restarts its count.
constexpr uint16_t kIdleTimerReset = 900;
constexpr int32_t kLabelContinue = -0x6A4;
constexpr int32_t kLabelLevelSelect = -0x696;
constexpr int32_t kLabelOptions = -0x682;
constexpr int32_t kPwIndexWord = -0x15B6;
constexpr int32_t kPwNextLong = -0x13B4;
constexpr int32_t kPwField = -0x1380;

// Guest low memory.
constexpr uint32_t kModeWord = 0x00001E;
constexpr uint32_t kExtraWorldsByte = 0x000038;
constexpr uint32_t kTitleArtSource = 0x01339A;
constexpr uint32_t kTitleFont = 0x01BB10;
// The title font is 16 rows of 86 bytes with one byte per character code per row, so the byte for
// code c in row r is at kTitleFont + c + 86 * r.
constexpr uint32_t kTitleFontRowBytes = 86;
constexpr uint32_t kTitleFontRows = 16;
// Five planes of 40 bytes make up one 200-byte page row, matching kMenuPageRowBytes.
constexpr uint32_t kPlaneBytes = 40;
constexpr uint32_t kPlanes = 5;
// Glyph strings are cut after 31 characters; the text buffer keeps one more byte for its
// terminator.
constexpr int kMenuStringMax = 31;

enum : uint16_t { kRowContinue = 0, kRowLevelSelect = 1, kRowOptions = 2 };

// The start paths' hand-off.
constexpr uint32_t kDmacon = 0xDFF096;
constexpr uint32_t kIntena = 0xDFF09A;
constexpr uint32_t kStartStack = 0x080000;
constexpr uint32_t kOverlayHandoff = 0x000150;

constexpr int kLastContinueLevel = 60;

// Every rt_call and rt_jump here passes the running context's own image kind and generation.
TolvercastImageIdentity identity_of(const rt_context* ctx) { return {ctx->image_kind, ctx->image_generation}; }

void reset_idle_timer(const rt_context* ctx) {
    guest_ram_write16(guest_offset(ctx->a[5], kIdleTimerWord), kIdleTimerReset);
}

uint16_t cursor(const rt_context* ctx) { return guest_ram_read16(guest_offset(ctx->a[5], kCursorWord)); }

// Copies text including its terminating zero byte, so each label slot must hold the string plus
// one.
void write_label(const rt_context* ctx, int32_t at, const char* text) {
    const int64_t to = guest_offset(ctx->a[5], at);
    const size_t length = std::strlen(text);
    for (size_t i = 0; i <= length; ++i) guest_ram_write8(to + static_cast<int64_t>(i), static_cast<uint8_t>(text[i]));
}

// All DMA and interrupts off, a fresh stack, d0 = 0, and on to the overlay hand-off at $150,
// which loads gameplay and starts the held level.
void start_game(rt_context* ctx) {
    // With bit 15 clear these writes clear every enable bit in DMACON and INTENA.
    hw_write16(kDmacon, 0x7FFF);
    hw_write16(kIntena, 0x7FFF);
    ctx->a[7] = kStartStack;
    ctx->d[0] = 0;
    rt_jump(ctx, identity_of(ctx), kOverlayHandoff);
}

// The waits of the level select can give the turn to the main thread only on the game thread;
// anywhere else nothing could change while they wait.
bool can_wait(void) { return hw_host_on_game_thread() != 0 && hw_host_running() != 0; }

// First level of the first selectable world from w, stepping by `direction` and wrapping.
void select_next_world(int w, int n, int direction) {
    // Tries worlds w+d, w+2d and so on for n-1 steps; the double modulo keeps negative results in
    // range, e.g. w 0, n 3, direction -1 tries world 2 then 1. It stops at the first world whose
    // first level the profile accepts; if none does, the selection stays.
    for (int j = 1; j < n; ++j) {
        const int world = ((w + direction * j) % n + n) % n;
        if (pc_profile_try_select(pc_world_first_level(world)) != 0) return;
    }
}

// Runs the panel natively: each vertical blank it rereads the held start level, steps it on fresh
// direction presses and starts the game on fire. It leaves only by jumping to the menu loop or
// through start_game.
void level_select(rt_context* ctx) {
    // The flag is set before the wait for the opening fire press to be released, so that press
    // does not start a game at once.
    g_level_select_visible = 1;
    while (hw_host_inputs().fire != 0 && can_wait()) hw_vblank_wait();
    // All zero at first, so a direction already held on entry counts as a press on the first
    // frame.
    HwInputLatches before{};
    for (;;) {
        if (!can_wait()) {
            // Reached off the game thread (or the run is ending): the panel could never be
            // driven, so it closes and the menu goes on.
            g_level_select_visible = 0;
            rt_jump(ctx, identity_of(ctx), kMenuLoopAddress);
            return;
        }
        hw_vblank_wait();
        // Cleared from outside while this loop waits; the panel then closes back into the menu
        // loop.
        if (g_level_select_visible == 0) {
            rt_jump(ctx, identity_of(ctx), kMenuLoopAddress);
            return;
        }
        const HwInputLatches in = hw_host_inputs();
        const int n = pc_num_worlds_ui();
        int world = 0;
        int index = 0;
        // The held start level is split and clamped: a world out of range falls back to 0, and the
        // index is kept within 0 to levels-1, e.g. index 12 in a world of 10 levels becomes 9.
        pc_level_split(native_hook_get_start_level(), &world, &index);
        if (world < 0 || world >= n) world = 0;
        const int levels = pc_levels_in_world(world);
        if (index > levels - 1) index = levels - 1;
        if (index < 0) index = 0;
        const int first = pc_world_first_level(world);
        // Moves happen only on the frame a direction goes from released to pressed; if the profile
        // refuses a level, the next frame rereads whatever start level is held.
        if (in.up != 0 && before.up == 0 && index > 0) pc_profile_try_select(first + index - 1);
        if (in.down != 0 && before.down == 0 && index < levels - 1) pc_profile_try_select(first + index + 1);
        if (n > 1 && in.left != 0 && before.left == 0) select_next_world(world, n, -1);
        if (n > 1 && in.right != 0 && before.right == 0) select_next_world(world, n, +1);
        before = in;
        // Fire, unlike the directions, acts whenever it is held.
        if (in.fire != 0) {
            g_level_select_visible = 0;
            g_pc_menu_visible = 0;
            start_game(ctx);
            return;
        }
    }
}

}  // namespace

uint32_t native_menu_page_base(void) { return s_menu_page_base; }

void native_title_menu_reset(void) {
    g_pc_menu_visible = 0;
    g_level_select_visible = 0;
    g_menu_continue_x = -1;
    g_menu_continue_y = -1;
    g_native_sfx_trigger_hits = 0;
    s_menu_page_base = kMenuPageDefaultBase;
}

// Scans levels 1 to 59 in order; with 1 to 4 completed and 5 not, it returns 5.
int pc_menu_continue_level(void) {
    for (int n = 1; n < kLastContinueLevel; ++n)
        if (pc_profile_completed(n) == 0) return n;
    return kLastContinueLevel;
}

void native_hw_wait(void) {}

void native_menu_setup(rt_context* ctx) {
    g_pc_menu_visible = 1;
    write_label(ctx, kLabelContinue, "CONTINUE");
    write_label(ctx, kLabelLevelSelect, "LEVEL SELECT");
    write_label(ctx, kLabelOptions, "OPTIONS");
    if (pc_extra_worlds_available() > 0) guest_ram_write8(kExtraWorldsByte, 0xFF);
    rt_call(ctx, identity_of(ctx), kMenuSetupAddress);
}

void native_main_menu_fire_dispatch(rt_context* ctx) {
    // Any cursor value other than the options and level-select rows, out-of-range ones included,
    // takes the CONTINUE path.
    switch (cursor(ctx)) {
    case kRowOptions:
        native_hook_open_options();
        rt_jump(ctx, identity_of(ctx), kMenuLoopAddress);
        return;
    case kRowLevelSelect: level_select(ctx); return;
    default:
        g_pc_menu_visible = 0;
        // If the profile refuses the continue level, the start level is forced to 1.
        if (pc_profile_try_select(pc_menu_continue_level()) == 0) native_hook_set_start_level(1);
        start_game(ctx);
        return;
    }
}

void native_menu_cursor_down(rt_context* ctx) {
    reset_idle_timer(ctx);
    const uint16_t row = cursor(ctx);
    if (row < kRowOptions) guest_ram_write16(guest_offset(ctx->a[5], kCursorWord), static_cast<uint16_t>(row + 1));
}

void native_menu_cursor_up(rt_context* ctx) {
    reset_idle_timer(ctx);
    const uint16_t row = cursor(ctx);
    if (row > kRowContinue) guest_ram_write16(guest_offset(ctx->a[5], kCursorWord), static_cast<uint16_t>(row - 1));
}

void native_menu_diff_left(rt_context* ctx) {
    reset_idle_timer(ctx);
    const uint16_t mode = guest_ram_read16(kModeWord);
    // Acts only on the CONTINUE row; a one-bit rotate right that stops once bit 0 is set, e.g. 4,
    // then 2, then 1.
    if (cursor(ctx) != kRowContinue || (mode & 1) != 0) return;
    guest_ram_write16(kModeWord, static_cast<uint16_t>(mode >> 1 | mode << 15));
}

void native_menu_diff_right(rt_context* ctx) {
    reset_idle_timer(ctx);
    const uint16_t mode = guest_ram_read16(kModeWord);
    // The mirror of the left handler: 1, then 2, then 4, stopping once bit 2 is set.
    if (cursor(ctx) != kRowContinue || (mode & 4) != 0) return;
    guest_ram_write16(kModeWord, static_cast<uint16_t>(mode << 1 | mode >> 15));
}

void native_menu_glyph_blit(rt_context* ctx) {
    const uint32_t a2 = ctx->a[2];
    const uint32_t a1 = ctx->a[1];
    // D6's low word, signed, is the shadow's byte offset from each drawn row.
    const int16_t shadow = static_cast<int16_t>(ctx->d[6]);
    char text[kMenuStringMax + 1] = {};
    int read = 0;
    while (read < kMenuStringMax) {
        const uint8_t c = guest_ram_read8(int64_t{a2} + read);
        if (c == 0) break;
        text[read++] = static_cast<char>(c);
    }
    // Only a CONTINUE drawn inside the menu page records its position: offset / 200 gives the row
    // and offset % 200 * 8 the pixel column, e.g. offset 1010 gives y 5 and x 80.
    if (std::strcmp(text, "CONTINUE") == 0 && a1 >= s_menu_page_base &&
        int64_t{a1} < int64_t{s_menu_page_base} + kMenuPageBytes) {
        const uint32_t offset = a1 - s_menu_page_base;
        g_menu_continue_y = static_cast<int>(offset / kMenuPageRowBytes);
        g_menu_continue_x = static_cast<int>(offset % kMenuPageRowBytes * 8);
    }
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "glyph", "a2=$%06X a1=$%06X d6=%d str=\"%s\"", a2, a1, shadow, text);
    for (int i = 0; i < read; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const int64_t column = int64_t{a1} + i;
        // Each of the 16 font rows is ORed into all five planes; a copy rotated right one bit,
        // e.g. 0x81 to 0xC0, is ORed at the shadow offset and cleared from the plane after it.
        for (uint32_t r = 0; r < kTitleFontRows; ++r) {
            const uint8_t e = guest_ram_read8(kTitleFont + c + kTitleFontRowBytes * r);
            const int64_t row = column + kMenuPageRowBytes * r;
            for (uint32_t p = 0; p < kPlanes; ++p) {
                const int64_t at = row + kPlaneBytes * p;
                guest_ram_write8(at, static_cast<uint8_t>(guest_ram_read8(at) | e));
            }
            const uint8_t s = static_cast<uint8_t>(e >> 1 | e << 7);
            const int64_t at = row + shadow;
            guest_ram_write8(at, static_cast<uint8_t>(guest_ram_read8(at) | s));
            guest_ram_write8(at + kPlaneBytes, static_cast<uint8_t>(guest_ram_read8(at + kPlaneBytes) & ~s));
        }
    }
    // A2 is left just past the bytes read plus one for the terminator, and A1 one byte per drawn
    // character further on.
    ctx->a[2] = a2 + static_cast<uint32_t>(read) + 1;
    ctx->a[1] = a1 + static_cast<uint32_t>(read);
}

void native_menu_art_unpack(rt_context* ctx) {
    // A0 and A1 are taken before the call; only an unpack from the title art source moves the page
    // base to its destination.
    const uint32_t a0 = ctx->a[0];
    const uint32_t a1 = ctx->a[1];
    rt_call(ctx, identity_of(ctx), kMenuArtUnpackAddress);
    if (a0 == kTitleArtSource) s_menu_page_base = a1;
}

void native_menu_pwfield_draw(rt_context* ctx) {
    const uint32_t a5 = ctx->a[5];
    const uint16_t index = guest_ram_read16(guest_offset(a5, kPwIndexWord));
    // Two reads: the long at A5-0x13B4 is an address whose own long gives the address of the
    // character.
    const uint32_t next = guest_ram_read32(guest_ram_read32(guest_offset(a5, kPwNextLong)));
    const uint8_t c = guest_ram_read8(next);
    guest_ram_write8(guest_offset(a5, kPwField) + index, c);
    rt_return_from_native(ctx);
}
