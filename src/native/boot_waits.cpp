// The boot and title code's native waits and blitter routines: the palette fade, the blitter
// clear, the post-blit list step, the title-draw counter and the poster's vertical-blank poll.
#include <cstdint>

#include "app/game_log.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/registers.h"
#include "native/guest_ram_writes.h"
#include "native/native_hooks.h"
#include "native/title_menu.h"

namespace {

// The pass count read from the descriptor is capped here before it is stored back and run.
constexpr uint32_t kFadePassesMax = 256;
// Upper bound on entries one fade pass walks when no zero table pointer ends the list sooner.
constexpr int kFadeEntriesMax = 500;
// Each entry holds a table pointer, a change pointer, a signed stride word and a count word.
constexpr uint32_t kFadeEntryBytes = 12;
constexpr int32_t kFadePassesWord = 0x2216;  // A5 + $2216: the passes as capped

constexpr uint32_t kClearTarget = 0x070930;
constexpr uint16_t kClearSize = 0x803C;  // 512 rows of 60 words

// A6-relative blitter registers of the post-blit step (A6 = $DFF002 in the title code).
constexpr uint32_t kA6Bltdpt = 0x52;
constexpr uint32_t kA6Bltcon = 0x3E;
constexpr uint32_t kA6Bltdmod = 0x64;
constexpr uint32_t kA6Bltsize = 0x56;
// A5-relative word counting calls; at kPostBlitSteps it is reset and the list advances.
constexpr int32_t kPostBlitCounter = -0x1020;
constexpr int32_t kPostBlitList = -0x101E;
constexpr int32_t kPostBlitWrapped = -0x1CB4;
constexpr uint32_t kPostBlitListStart = 0x00442E;
// Entries are 20 bytes apart; an entry whose first byte is zero marks the list's end.
constexpr uint32_t kPostBlitEntryBytes = 20;
constexpr uint16_t kPostBlitSteps = 16;

TolvercastImageIdentity identity_of(const rt_context* ctx) { return {ctx->image_kind, ctx->image_generation}; }

// One step of each 4-bit component toward the target's.
uint16_t fade_step(uint16_t colour, uint16_t target) {
    // Each component moves by at most one from the original colour, so no carry crosses
    // components: colour $0A3 toward $05F gives green -$010 and blue +$001, so $094.
    uint16_t out = colour;
    for (const uint16_t unit : {uint16_t{0x100}, uint16_t{0x010}, uint16_t{0x001}}) {
        const uint16_t mask = static_cast<uint16_t>(unit * 0xF);
        const uint16_t have = colour & mask;
        const uint16_t want = target & mask;
        if (have < want) out = static_cast<uint16_t>(out + unit);
        if (have > want) out = static_cast<uint16_t>(out - unit);
    }
    return out;
}

// A zero table pointer ends the list, except in the first entry. A count with bit 15 set skips its
// entry; otherwise count + 1 colours are stepped. The signed stride lets the change pointer walk
// backwards.
void fade_pass(uint32_t list) {
    for (int i = 0; i < kFadeEntriesMax; ++i) {
        const int64_t entry = int64_t{list} + int64_t{kFadeEntryBytes} * i;
        int64_t table = guest_ram_read32(entry);
        if (i > 0 && table == 0) return;
        int64_t change = guest_ram_read32(entry + 4);
        const int16_t stride = static_cast<int16_t>(guest_ram_read16(entry + 8));
        const uint16_t count = guest_ram_read16(entry + 10);
        if ((count & 0x8000) != 0) continue;
        for (uint32_t c = 0; c <= count; ++c) {
            guest_ram_write16(change, fade_step(guest_ram_read16(change), guest_ram_read16(table)));
            table += 2;
            change += stride;
        }
    }
}

}  // namespace

// Descriptor at A4: a pass-count word, a wait word, then the fade list. A wait word of 2 gives 3
// vertical blanks before each pass; 300 passes are run and stored as 256.
void native_boot_anim_iterator(rt_context* ctx) {
    const uint32_t descriptor = ctx->a[4];
    uint32_t passes = guest_ram_read16(descriptor);
    if (passes > kFadePassesMax) passes = kFadePassesMax;
    guest_ram_write16(guest_offset(ctx->a[5], kFadePassesWord), static_cast<uint16_t>(passes));
    const uint32_t waits = uint32_t{guest_ram_read16(int64_t{descriptor} + 2)} + 1;
    const uint32_t frame_before = hw_host_game_frame_num();
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t w = 0; w < waits; ++w) hw_vblank_wait();
        fade_pass(descriptor + 4);
    }
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "boot-anim",
                         "palette animation done: %u frames for %u passes of %u (wanted %u)",
                         hw_host_game_frame_num() - frame_before, passes, waits, passes * waits);
    // A4 is left on the descriptor's wait word.
    ctx->a[4] = descriptor + 2;
}

void native_blitter_wait_clear(rt_context*) {
    // BLTSIZE is written last because writing it starts the blit; the pointer, control and modulo
    // must already be set.
    hw_write32(0xDFF054, kClearTarget);
    hw_write32(0xDFF040, 0x01000000);  // BLTCON0 $0100 (D only, minterm 0), BLTCON1 0
    hw_write16(0xDFF066, 0);
    hw_write16(0xDFF058, kClearSize);
}

// A1, A2 and A4 are set before either branch, so the guest tail sees the same registers the native
// step uses.
void native_post_blit_handler(rt_context* ctx) {
    const uint32_t a5 = ctx->a[5];
    ctx->a[1] = ctx->d[0] + 4000;
    ctx->a[2] = guest_ram_read32(guest_offset(a5, kPostBlitList));
    ctx->a[4] = a5 + static_cast<uint32_t>(kPostBlitCounter);
    const int64_t counter = guest_offset(a5, kPostBlitCounter);
    const uint16_t steps = static_cast<uint16_t>(guest_ram_read16(counter) + 1);
    guest_ram_write16(counter, steps);
    // From 14 the count reaches 15 and only the tail runs. From 15 it reaches 16, is stored as
    // $FFFF, and the next call's increment wraps it to 0.
    if (steps != kPostBlitSteps) {
        rt_call(ctx, identity_of(ctx), kPostBlitTail);
        return;
    }
    guest_ram_write16(counter, 0xFFFF);
    ctx->a[2] += kPostBlitEntryBytes;
    if (guest_ram_read8(ctx->a[2]) == 0) {
        // On reaching the end, the list restarts at its first entry and the wrapped byte is set to
        // $FF.
        ctx->a[2] = kPostBlitListStart;
        guest_ram_write8(guest_offset(a5, kPostBlitWrapped), 0xFF);
    }
    guest_ram_write32(guest_offset(a5, kPostBlitList), ctx->a[2]);
    // One row of 20 words cleared at A1; rt_ writes reach the blitter through A6's window and
    // drop anything outside guest RAM and the register windows.
    const uint32_t a6 = ctx->a[6];
    rt_write32(ctx, a6 + kA6Bltdpt, ctx->a[1]);
    rt_write32(ctx, a6 + kA6Bltcon, 0x01000000);
    rt_write16(ctx, a6 + kA6Bltdmod, 0);
    rt_write16(ctx, a6 + kA6Bltsize, 0x0054);
}

void native_sprite_blitter_setup(rt_context* ctx) {
    // The title draw is counted before the guest routine runs.
    native_hook_note_title_draw();
    rt_call(ctx, identity_of(ctx), kSpriteBlitterSetupAddress);
}

void native_poster_vblank_poll(rt_context* ctx) {
    // Each poll spends one vertical blank, then resumes the guest.
    hw_vblank_wait();
    rt_jump(ctx, identity_of(ctx), kPosterPollResume);
}
