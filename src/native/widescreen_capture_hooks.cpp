// The gameplay hooks that fill the widescreen capture tables. Each reads the guest registers and
// memory, records, and lets the game's own instruction at the hooked address run, so the game
// draws as before; the object walk's steps are done natively to widen its visibility tests.
#include "native/widescreen_capture_hooks.h"

#include <algorithm>

#include "app/game_log.h"
#include "native/game_view.h"
#include "native/native_hooks.h"
#include "native/profile.h"
#include "native/widescreen_capture.h"

namespace {

// The width in pixels of the game's own view; object_visible switches to its wide test above it,
// and place_of always measures against it.
constexpr int kStdWidth = 352;

// Object walk.
constexpr uint32_t kObjwalkEnd = 0x57DA28;
// Where the native steps send the walk: the draw and skip paths after the first visibility test
// (kObjDraw, kObjSkip) and after the second (kObjDrawB, kObjSkipB).
constexpr uint32_t kObjDraw = 0x57D816;
constexpr uint32_t kObjSkip = 0x57D8A8;
constexpr uint32_t kObjDrawB = 0x57D8CA;
constexpr uint32_t kObjSkipB = 0x57D8F2;

// Player state words and their tables.
constexpr uint32_t kPlayerX = 0x57FEB8;
constexpr uint32_t kPlayerY = 0x57FEBA;
// The frame word is used as a byte offset into the graphics and offset tables below.
constexpr uint32_t kPlayerFrame = 0x57FEBC;
constexpr uint32_t kPlayerFlags = 0x57FEBE;
constexpr uint32_t kPlayerFlagByte = 0x57FEBF;
constexpr uint32_t kPlayerGraphics = 0x581098;
constexpr uint32_t kPlayerXOffsets = 0x5811F4;
constexpr uint32_t kPlayerYOffsets = 0x581350;
constexpr uint32_t kPlayerVisibility = 0x57FDB1;

// The level number word, and the level-end text with its offset word.
constexpr uint32_t kLevelWord = 0x000020;
constexpr uint32_t kLevelEndOffset = 0x578916;
constexpr uint32_t kLevelEndText = 0x578918;

// Every jump and continue hands the runtime the running image's kind and generation.
TolvercastImageIdentity identity_of(const rt_context* ctx) { return {ctx->image_kind, ctx->image_generation}; }

// Guest RAM reads for the capture. The addresses come from guest registers and words, so they are
// checked against RAM in 64 bits; anything outside reads as 0. The chip windows are never read:
// some of their reads have effects.
uint32_t ram(const rt_context* ctx, uint32_t address, uint32_t bytes) {
    // The sum is taken in 64 bits so an address near the top of the 32-bit range cannot wrap past
    // the check; a null memory or any byte beyond mem_size makes the whole read 0.
    if (ctx->mem == nullptr || uint64_t{address} + bytes > ctx->mem_size) return 0;
    uint32_t value = 0;
    // Bytes are joined most significant first, so 0x12 then 0x34 reads as 0x1234.
    for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | ctx->mem[address + i];
    return value;
}
uint8_t r8(const rt_context* ctx, uint32_t address) { return static_cast<uint8_t>(ram(ctx, address, 1)); }
uint16_t r16(const rt_context* ctx, uint32_t address) { return static_cast<uint16_t>(ram(ctx, address, 2)); }
uint32_t r32(const rt_context* ctx, uint32_t address) { return ram(ctx, address, 4); }
// Sign-extends the low word: 0xFFF0 gives -16, whatever the high half held.
int32_t s16(uint32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Writes a word into a data register the way the game does, keeping the register's high half.
void set_low_word(uint32_t* reg, uint32_t value) { *reg = (*reg & 0xFFFF0000u) | (value & 0xFFFFu); }

int32_t camera_x(const rt_context* ctx) { return s16(r16(ctx, kGameCameraX)); }

void go(rt_context* ctx, uint32_t target) { rt_jump(ctx, identity_of(ctx), target); }
void run_original(rt_context* ctx) { rt_continue_original(ctx, identity_of(ctx)); }

// The object walk's visibility test on the object x at A0; sets D1 as the game does and says
// whether the object is drawn. `limit` is the game's own bound for the 352-pixel view.
bool object_visible(rt_context* ctx, uint32_t limit) {
    // D1 is the object x plus 48, made relative to the camera and wrapped to 16 bits. With camera
    // 100, x 40 gives 0xFFF4, which the unsigned compare rejects; x 60 gives 8, which passes.
    const int32_t h = s16(r16(ctx, ctx->a[0]));
    const uint32_t d1 = static_cast<uint16_t>(h + 48 - camera_x(ctx));
    set_low_word(&ctx->d[1], d1);
    const int width = native_hook_output_width();
    // At the game's width or less, the game's own bound decides.
    if (width <= kStdWidth) return d1 <= limit;
    // Wider, the object is kept while its x lies from view_left - 48 to view_left + width + 48, a
    // 48-pixel margin on each side; D1 still holds the game's value.
    const int32_t m = native_hook_view_left(width) - 48;
    return h - m >= 0 && h - m <= width + 96;
}

// Linear search; the cache holds at most kWsObjCommitCap keys.
wsobj_commit_entry* commit_find(uint32_t key) {
    for (int i = 0; i < g_wsobj_commit_n; ++i)
        if (g_wsobj_commit[i].key == key) return &g_wsobj_commit[i];
    return nullptr;
}

// Overwrites the key's entry, or adds one while the cache has room.
void commit_store(uint32_t key, const wsobj_record& record) {
    if (wsobj_commit_entry* entry = commit_find(key)) {
        entry->record = record;
    } else if (g_wsobj_commit_n < kWsObjCommitCap) {
        g_wsobj_commit[g_wsobj_commit_n++] = {key, record};
    }
}

enum class ObjectPlace : uint8_t { outside, inside, straddling };

// Classes the object against the game's 352-pixel view in the game's own 16-bit arithmetic.
ObjectPlace place_of(uint32_t d0, int32_t camera, int32_t width) {
    // The object x relative to the camera as a signed 16-bit value, so wrap-around matches the
    // game's.
    const int16_t rel = static_cast<int16_t>(d0 - static_cast<uint32_t>(camera));
    // Left of the camera, rel >> 4 rounds toward minus infinity, so rel -20 gives -2: a 3-word
    // object still reaches into the view (straddling), a 2-word one does not (outside).
    if (rel < 0) return (rel >> 4) + width > 0 ? ObjectPlace::straddling : ObjectPlace::outside;
    // e counts the whole words from the object's word column to the view's right edge. Camera 0
    // and x 320 give 22 - 20 = 2, so width 2 is inside and width 3 straddling; x 352 gives 0,
    // outside.
    const int32_t e = (static_cast<uint16_t>(camera + kStdWidth) >> 4) - (static_cast<uint16_t>(d0) >> 4);
    if (e <= 0) return ObjectPlace::outside;
    return width <= e ? ObjectPlace::inside : ObjectPlace::straddling;
}

// The banner's column in words: the camera x shifted right by 4.
int32_t banner_column(const rt_context* ctx) { return camera_x(ctx) >> 4; }

// The text's byte offset is the word at 0x5A1DEE, plus two bytes per banner column, plus the word
// read at offset_word; camera x 320 gives column 20, so 40 bytes.
void text_capture(rt_context* ctx, uint32_t text, uint32_t offset_word) {
    g_txt_str = text;
    g_txt_rel = r16(ctx, 0x5A1DEE) + 2 * banner_column(ctx) + r16(ctx, offset_word);
    g_txt_active = 1;
}

// Appends one build from D1 to D4 and A1 while the table has room. Past kWsBuildCap the build is
// dropped, but the log and the game's own instruction still run.
void build_capture(rt_context* ctx, int handler) {
    const uint32_t a0 = ctx->a[0];
    if (g_wsbuild_n < kWsBuildCap) {
        wsbuild_record& r = g_wsbuild[g_wsbuild_n++];
        r.x = s16(ctx->d[1]);
        r.y = s16(ctx->d[2]);
        r.shape = static_cast<uint16_t>(ctx->d[3]);
        r.flags = static_cast<uint16_t>(ctx->d[4]);
        r.handler = handler;
        r.a1 = ctx->a[1];
        // Only handler 0 reads its cloud flag, bit 5 of the byte at A0 - 3. The cloud fields are
        // read for both handlers, but native_wsbuild_cloud returns them only when the flag is set.
        r.cloud = handler == 0 ? (r8(ctx, a0 - 3) >> 5) & 1 : 0;
        r.cloud_x = s16(r16(ctx, a0 - 10));
        r.cloud_y = s16(r16(ctx, a0 - 8));
        r.cloud_shape = r16(ctx, a0 - 2);
    }
    // Debug dump of the twelve bytes just below A0.
    if (tolvercast_log_is_enabled(TOLVERCAST_LOG_DEBUG, "override")) {
        uint8_t b[12];
        for (uint32_t i = 0; i < 12; ++i) b[i] = r8(ctx, a0 - 12 + i);
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                             "[wsbuild] a0=%06X a1=%06X a2=%06X a3=%06X d1=%d d2=%d d4=%04X rec?=%06X bytes@a2-2: "
                             "%02X%02X %02X%02X %02X%02X %02X%02X %02X%02X %02X%02X\n",
                             a0, ctx->a[1], ctx->a[2], ctx->a[3], s16(ctx->d[1]), s16(ctx->d[2]),
                             static_cast<uint16_t>(ctx->d[4]), a0 - 12, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7],
                             b[8], b[9], b[10], b[11]);
    }
    run_original(ctx);
}

}  // namespace

void native_objwalk(rt_context* ctx) {
    // Each walk starts a capture frame: the object, character and water tables are emptied. The
    // walk counter is what native_ws_promote compares to end a banner.
    ++g_diag_objwalk;
    g_wsobj_n = 0;
    g_wschar_n = 0;
    g_wswater_n = 0;
    const uint32_t a5 = ctx->a[5];
    // Sets the walk's registers before its first step, then hands control to the step hook, which
    // jumps back to itself for each entry.
    rt_write32(ctx, a5 + 0x78E0, 0x5A27DC);
    ctx->a[0] = a5 + 0x16A6;
    ctx->a[2] = a5 + 0x1162;
    ctx->a[3] = 0x5A3B6C;
    ctx->a[4] = 0x5A43A0;
    ctx->a[6] = 0x5A3F86;
    go(ctx, kWsObjstepAddress);
}

void native_objstep(rt_context* ctx) {
    uint32_t* a = ctx->a;
    // A zero long in the list at A2 ends the walk; otherwise A1 takes that long and A2 moves on by
    // four.
    if (r32(ctx, a[2]) == 0) return go(ctx, kObjwalkEnd);
    a[1] = r32(ctx, a[2]);
    a[2] += 4;
    const uint16_t w = r16(ctx, a[1]);
    set_low_word(&ctx->d[2], w);
    // Bit 15 of the record's first word sends this entry down the water patch path, with the word
    // also in D2's low half.
    if (w & 0x8000) return go(ctx, kWsAnimPatchAddress);
    a[1] += w;
    // Pushes A0; only the empty-entry branch below pops it again.
    a[7] -= 4;
    rt_write32(ctx, a[7], a[0]);
    // Bit 7 of the byte before A1 adds 32 to the long at A5 + 0x78E0.
    if (r8(ctx, a[1] - 1) & 0x80) rt_write32(ctx, a[5] + 0x78E0, r32(ctx, a[5] + 0x78E0) + 32);
    const uint16_t f = r16(ctx, a[0]);
    a[0] += 2;
    // A zero word at A0 writes 0xFFFFFFFF and then the word 3 at A4, advancing A4 by six. It then
    // pops A0, moves it on by 32 bytes and steps to the next entry.
    if (f == 0) {
        rt_write32(ctx, a[4], 0xFFFFFFFF);
        a[4] += 4;
        rt_write16(ctx, a[4], 3);
        a[4] += 2;
        a[0] = r32(ctx, a[7]);
        a[7] += 4;
        a[0] += 32;
        return go(ctx, kWsObjstepAddress);
    }
    // Nonzero width words in the low six bits of the word at A1 - 12 go to the second test in
    // native_objstep_b. Bit 6 of the byte at A1 - 2 draws without a test; any other entry faces
    // the test with the game's bound 368.
    const uint16_t words = r16(ctx, a[1] - 12) & 0x3F;
    set_low_word(&ctx->d[2], words);
    if (words != 0) return go(ctx, kWsObjstepBAddress);
    if (r8(ctx, a[1] - 2) & 0x40) return go(ctx, kObjDraw);
    go(ctx, object_visible(ctx, 368) ? kObjDraw : kObjSkip);
}

void native_objstep_b(rt_context* ctx) {
    // With bit 15 of the word at A1 - 2 clear, the object is drawn untested; with it set, it faces
    // the visibility test with bound 432.
    if (!(r16(ctx, ctx->a[1] - 2) & 0x8000)) return go(ctx, kObjDrawB);
    go(ctx, object_visible(ctx, 432) ? kObjDrawB : kObjSkipB);
}

void native_objdraw_capture(rt_context* ctx) {
    ++g_diag_objdraw;
    const uint32_t a1 = ctx->a[1];
    const uint32_t a7 = ctx->a[7];
    // The size word packs the width in its low six bits and the height above them: 0x0403 gives
    // width 3 and height 16.
    const uint16_t size = r16(ctx, a1 - 12);
    wsobj_record rec{};
    rec.x = s16(ctx->d[0]);
    rec.y = s16(ctx->d[1]);
    rec.width_words = size & 0x3F;
    rec.height = size >> 6;
    rec.frame_base = r32(ctx, a1 - 10);
    rec.frame_offset = s16(ctx->d[5]);
    rec.source = rec.frame_base + static_cast<uint32_t>(rec.frame_offset);
    rec.modulo = r32(ctx, a1 - 16);
    rec.record_address = a1;

    const int32_t camera = camera_x(ctx);
    if (g_wsobj_n < kWsObjCap) {
        // The cache key is the long at A7 + 12. The object counts as settled when D5 equals the
        // long at s and the word at s + 4 is 1; s is read through the long at A7 + 8.
        const uint32_t key = r32(ctx, a7 + 12);
        const uint32_t s = r32(ctx, r32(ctx, a7 + 8));
        const bool settled = ctx->d[5] == r32(ctx, s) && r16(ctx, s + 4) == 1;
        const ObjectPlace place = place_of(ctx->d[0], camera, rec.width_words);
        const wsobj_record* appended = &rec;
        // Straddling objects, and unsettled objects fully in view, refresh the cached record and
        // are drawn as captured now. Objects outside the view are appended without touching the
        // cache.
        if (place == ObjectPlace::straddling || (place == ObjectPlace::inside && !settled)) {
            commit_store(key, rec);
        } else if (place == ObjectPlace::inside) {
            // A settled object keeps the record it was first seen with.
            if (const wsobj_commit_entry* entry = commit_find(key)) {
                appended = &entry->record;
            } else {
                commit_store(key, rec);
            }
        }
        // Nothing is appended once kWsObjCap records are pending, but the trace log and the game's
        // instruction still run.
        g_wsobj[g_wsobj_n++] = *appended;
    }
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "widescreen-object",
                         "x=%d y=%d (screenX=%d) w=%d h=%d src=%06X mod=%08X", rec.x, rec.y, rec.x - camera,
                         rec.width_words, rec.height, rec.source, rec.modulo);
    run_original(ctx);
}

void native_char_capture(rt_context* ctx) {
    ++g_diag_char;
    const uint32_t a1 = ctx->a[1];
    const uint32_t d5 = ctx->d[5];
    const uint16_t size = r16(ctx, a1 + 8);
    const uint32_t base = r32(ctx, a1 + 10);
    // Keeps D5's high half and quadruples its low word. D5 0x10 puts the data at base + 0x10 +
    // 0x40, five times D5 when nothing wraps.
    const uint32_t d5_scaled = (d5 & 0xFFFF0000u) | static_cast<uint16_t>(d5 * 4);
    wschar_record rec{};
    rec.x = s16(ctx->d[0]);
    rec.y = s16(ctx->d[1]);
    rec.width_words = size & 0x3F;
    rec.height = size >> 6;
    rec.data = base + d5 + d5_scaled;
    rec.mask = base + d5 + r16(ctx, a1);
    // The row stride is the signed word at A1 + 2 plus the width in bytes: width 2 and a word of
    // 38 give 42.
    rec.row_stride = s16(r16(ctx, a1 + 2)) + 2 * rec.width_words;
    // Records with zero or negative width, height or stride are left out, as is any past
    // kWsCharCap; they are still logged and still drawn by the game.
    if (g_wschar_n < kWsCharCap && rec.width_words > 0 && rec.height > 0 && rec.row_stride > 0)
        g_wschar[g_wschar_n++] = rec;
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "widescreen-character",
                         "x=%d y=%d (screenX=%d) w=%d h=%d data=%06X mask=%06X rs=%d", rec.x, rec.y,
                         rec.x - camera_x(ctx), rec.width_words, rec.height, rec.data, rec.mask, rec.row_stride);
    run_original(ctx);
}

void native_build_clear(rt_context* ctx) {
    // The build table is emptied only on this hook, not by the object walk, so builds persist
    // across walks until the game passes here again.
    g_wsbuild_n = 0;
    run_original(ctx);
}

void native_build_red(rt_context* ctx) { build_capture(ctx, 0); }

void native_build_blind(rt_context* ctx) { build_capture(ctx, 1); }

void native_wsrope_build(rt_context* ctx) {
    // Rope segments are reset only here and are read live by the renderer.
    g_wsrope_n = 0;
    run_original(ctx);
}

void native_wsrope_seg(rt_context* ctx) {
    if (g_wsrope_n < kWsRopeCap) {
        const uint32_t* d = ctx->d;
        // Each segment is the signed low words of D0 to D3, taken as x1, y1, x2, y2.
        g_wsrope[g_wsrope_n++] = {static_cast<int16_t>(d[0]), static_cast<int16_t>(d[1]), static_cast<int16_t>(d[2]),
                                  static_cast<int16_t>(d[3])};
    }
    run_original(ctx);
}

void native_anim_patch(rt_context* ctx) {
    if (g_wswater_n < kWsWaterCap) {
        const uint32_t a0 = ctx->a[0];
        const uint32_t a1 = ctx->a[1];
        const uint16_t o = static_cast<uint16_t>(r16(ctx, a0) + r16(ctx, 0x5A1D18 + r16(ctx, a0 + 2)));
        // The entry lies at A1 plus the signed words at A0 + 4 and A5 - 0x273E, plus 16. Its
        // signed word, added to the long at A1 + 8, gives the patch source.
        const uint32_t entry = a1 + static_cast<uint32_t>(s16(r16(ctx, a0 + 4))) +
                               static_cast<uint32_t>(s16(r16(ctx, ctx->a[5] - 0x273E))) + 16;
        wswater_patch& p = g_wswater[g_wswater_n++];
        p.x = s16(r16(ctx, a0 + 6));
        p.line = o / 46;
        p.column = o % 46;
        p.source = r32(ctx, a1 + 8) + static_cast<uint32_t>(s16(r16(ctx, entry)));
    }
    run_original(ctx);
}

void native_player_capture(rt_context* ctx) {
    // Read from fixed game words, not registers, and written straight into the promoted record, so
    // the renderer sees it without native_ws_promote and valid stays 1 from the first capture on.
    const int32_t px = s16(r16(ctx, kPlayerX));
    const int32_t py = s16(r16(ctx, kPlayerY));
    const uint32_t frame = r16(ctx, kPlayerFrame);
    // Bit 1 of the flags word mirrors the sprite: the graphics offset moves by 20 and the x offset
    // h becomes 2 - h, so h 5 turns into -3.
    const bool mirrored = r16(ctx, kPlayerFlags) & 2;
    uint32_t g = r16(ctx, kPlayerGraphics + frame) + (mirrored ? 20 : 0);
    int32_t h = s16(r16(ctx, kPlayerXOffsets + frame));
    if (mirrored) h = 2 - h;
    wsplayer_record& p = g_wsplayer_done;
    p.x = px + h - 8;
    // The player's y is capped at 216 and the result kept at 0 or more: y 230 with offset 4 gives
    // 4 + 216 - 8 = 212.
    p.y = std::max(0, s16(r16(ctx, kPlayerYOffsets + frame)) + std::min(py, 216) - 8);
    // Hidden needs bit 7 of the flag byte set and bit 2 of the visibility byte clear.
    p.hidden = (r8(ctx, kPlayerFlagByte) & 0x80) && !(r8(ctx, kPlayerVisibility) & 4) ? 1 : 0;
    p.source = g + 0x019E02;
    p.mask = g + 0x052AA0;
    p.valid = 1;
    run_original(ctx);
}

void native_banner_capture(rt_context* ctx) {
    // The banner's byte offset is the word at 0x5A1DB8, plus two bytes per banner column, plus 6;
    // its row is that offset divided by 46.
    g_banner_rel = r16(ctx, 0x5A1DB8) + 2 * banner_column(ctx) + 6;
    g_banner_row = g_banner_rel / 46;
    // The shade is the word's top four bits, so 0xA123 gives 10.
    g_banner_ash = r16(ctx, 0x5789A6) >> 12;
    // fresh makes native_ws_promote note the walk count on its next pass; ttl ends the banner
    // after kWsBannerTtl promotions if no walk ends it first.
    g_banner_active = 1;
    g_banner_fresh = 1;
    g_banner_ttl = kWsBannerTtl;
    run_original(ctx);
}

void native_telanim_capture(rt_context* ctx) {
    // The source is a word read through the long at 0x5789FA plus a fixed base; the offset follows
    // the banner's pattern with 32 added.
    g_tel_src = r16(ctx, r32(ctx, 0x5789FA)) + 0xC2D6u;
    g_tel_rel = r16(ctx, 0x5A1DCA) + 2 * banner_column(ctx) + 32;
    g_tel_active = 1;
    run_original(ctx);
}

void native_getready_capture(rt_context* ctx) {
    text_capture(ctx, 0x578890, 0x57888E);
    run_original(ctx);
}

void native_gameover_text_capture(rt_context* ctx) {
    text_capture(ctx, 0x5788D2, 0x5788D0);
    run_original(ctx);
}

void native_levelcomplete_text_capture(rt_context* ctx) {
    // Passes the level word minus 1 to the profile before capturing the level-end text.
    pc_profile_mark_completed(r16(ctx, kLevelWord) - 1);
    text_capture(ctx, kLevelEndText, kLevelEndOffset);
    run_original(ctx);
}

void native_password_build(rt_context* ctx) {
    // The game's routine runs through rt_call first, so native_lc_text_set writes only after it
    // returns; this hook does not call run_original.
    rt_call(ctx, identity_of(ctx), kWsPasswordBuildAddress);
    native_lc_text_set();
}

void native_obj_anim_59AC38(rt_context* ctx) {
    // The routine is let through only when the word at 0x1890 equals, in 16 bits, the word found
    // through the word at A5 - 0xF22 plus 0x1C4.
    const uint16_t low_ram = r16(ctx, 0x001890);
    const uint16_t gate = r16(ctx, r16(ctx, ctx->a[5] - 0xF22));
    if (low_ram == static_cast<uint16_t>(gate + 0x1C4)) return run_original(ctx);
    // The game's routine would jump into object data: leave the run rather than let it.
    const uint32_t a0 = ctx->a[0];
    tolvercast_log_write(
        TOLVERCAST_LOG_ERROR, "override",
        "\n*** [obj $59AC38] corrupt low-RAM init: $1890=$%04X (expected $0200), gate (a5-$f22)->$%04X != d2 $%04X.\n"
        "    The object handler would jmp(a0=$%06X) into object DATA. The engine state was poisoned by a stale "
        "$6D734->$150 block copy (fixed in overlay_load 2026-06-10)\n"
        "    or this is a savestate captured while poisoned — re-save from a clean run. NOT an interpreter bug. "
        "(a0=$%06X a5=$%06X)\n",
        low_ram, gate, static_cast<uint16_t>(low_ram - 0x1C4), a0, a0, ctx->a[5]);
    // Otherwise, after logging, the run is handed back to the host instead of continuing.
    rt_exit_to_host(ctx);
}
