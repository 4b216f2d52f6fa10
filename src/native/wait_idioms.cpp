#include "native/wait_idioms.h"

#include "app/game_log.h"
#include "machine/beam.h"
#include "machine/fire_wait.h"
#include "machine/host_hooks.h"
#include "runtime/guest_bytes.h"

namespace {

uint32_t s_scanned_masks = 0;

// Short conditional branches back to the first word of their own test.
constexpr uint16_t kBeqBack8 = 0x67F8;
constexpr uint16_t kBneBack8 = 0x66F8;
constexpr uint16_t kBneBack6 = 0x66FA;
constexpr uint16_t kBmiBack8 = 0x6BF8;
constexpr uint16_t kBplBack8 = 0x6AF8;

// Guest words at x + offset, or -1 past the end of memory.
class Code {
public:
    Code(const uint8_t* mem, uint32_t size, uint32_t x) : mem_(mem), size_(size), x_(x) {}
    int32_t word(uint32_t offset) const {
        const uint64_t at = uint64_t{x_} + offset;
        return at + 2 <= size_ ? guest_get16(mem_ + at) : -1;
    }
    bool is(uint32_t offset, uint16_t value) const { return word(offset) == value; }

    // BTST #0,d(A6) with d 3 or 5 (the high byte of VPOSR or VHPOSR): the vertical position's top bit.
    bool beam_test(uint32_t offset) const {
        return is(offset, 0x082E) && is(offset + 2, 0x0000) && (is(offset + 4, 3) || is(offset + 4, 5));
    }

private:
    const uint8_t* mem_;
    uint32_t size_;
    uint32_t x_;
};

// The CIA port's fire bit as the guest's TST.B reads it: low for fire or the left button.
bool fire_button_down(void) {
    const HwInputLatches in = hw_host_inputs();
    return in.fire != 0 || in.lmb != 0;
}

}  // namespace

WaitIdiom wait_idiom_at(const uint8_t* mem, uint32_t mem_size, uint32_t x) {
    WaitIdiom idiom{kWaitNone, 0, 0, 0, 0};
    if (mem == nullptr || (x & 1) != 0) return idiom;
    const Code code(mem, mem_size, x);
    auto found = [&](WaitIdiomKind kind, uint8_t bytes, uint32_t resume) {
        idiom.kind = kind;
        idiom.bytes = bytes;
        idiom.resume = resume;
        return idiom;
    };

    if (code.beam_test(0)) {
        if (code.is(6, kBeqBack8)) {
            if (code.beam_test(8) && code.is(14, kBneBack8)) return found(kWaitFrame, 16, x + 16);
            return found(kWaitBeamBelow, 8, x + 8);
        }
        if (code.is(6, kBneBack8)) return found(kWaitBeamAbove, 8, x + 8);
    }
    if (code.is(0, 0x082E) && code.is(2, 0x0006) && code.is(4, 0x0002) && code.is(6, kBneBack8))
        return found(kWaitBlitter, 8, x + 8);
    if (code.is(0, 0x0C2E) && (code.word(2) & 0xFF00) == 0 && code.is(4, 0x0006) && code.is(6, kBneBack8)) {
        idiom.line = static_cast<uint8_t>(code.word(2));
        return found(kWaitScanline, 8, x + 8);
    }
    if (code.is(0, 0x0816) && code.is(2, 0x0006) && code.is(4, kBneBack6)) return found(kWaitBlitter, 6, x + 6);
    if (code.is(0, 0x4A39) && code.is(2, 0x00BF) && code.is(4, 0xE001) &&
        (code.is(6, kBmiBack8) || code.is(6, kBplBack8))) {
        idiom.pressed = code.is(6, kBmiBack8) ? 1 : 0;
        return found(kWaitFire, 8, x);
    }
    return idiom;
}

void pc_register_wait_idioms(uint32_t mask, uint32_t first, uint32_t end) {
    if (g_mem == nullptr || end > kRtGuestRamSize || first >= end) return;
    if ((mask & ~s_scanned_masks) == 0) return;
    s_scanned_masks |= mask;

    uint32_t counts[7] = {};
    for (uint32_t x = (first + 1) & ~1u; uint64_t{x} + 6 <= end; x += 2) {
        const WaitIdiom idiom = wait_idiom_at(g_mem, kRtGuestRamSize, x);
        if (idiom.kind == kWaitNone) continue;
        // Where only six bytes are left, only the short blitter wait fits.
        if (uint64_t{x} + 8 > end && idiom.bytes != 6) continue;
        rt_register_native(mask, x, native_wait_idiom);
        ++counts[idiom.kind];
    }
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "override",
                         "[waits] image mask %u, $%06X-$%06X: %u frame waits, %u scanlines, %u beam halves, %u "
                         "blitter waits, %u fire waits now native\n",
                         mask, first, end, counts[kWaitFrame], counts[kWaitScanline],
                         counts[kWaitBeamBelow] + counts[kWaitBeamAbove], counts[kWaitBlitter], counts[kWaitFire]);
}

void native_wait_idiom(rt_context* ctx) {
    const uint32_t x = rt_get_pc();
    const uint32_t frame_before = hw_host_game_frame_num();
    const WaitIdiom idiom = wait_idiom_at(g_mem, kRtGuestRamSize, x);
    // Code replaced since the scan: leave the pc where it is, which ends the guest call as an
    // unterminated override.
    switch (idiom.kind) {
    case kWaitNone: return;
    case kWaitFrame: hw_vblank_wait(); break;
    case kWaitBeamBelow: hw_beam_wait_below(); break;
    case kWaitBeamAbove: hw_beam_wait_above(); break;
    case kWaitScanline: hw_beam_wait_scanline(idiom.line); break;
    case kWaitBlitter: break;  // blits finish as soon as they start
    case kWaitFire: hw_wait_fire(idiom.pressed); break;
    }
    const uint32_t frame_after = hw_host_game_frame_num();
    const TolvercastImageIdentity identity{ctx->image_kind, ctx->image_generation};
    if (!rt_has_guest_code(identity, x)) {
        // The image was activated again while the wait was parked (a state load, say): this
        // guest call belongs to the old activation and ends here; whoever activated the image
        // decides where the guest goes on.
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "wait", "$%06X kind=%u frame=%u->%u: image replaced, call ends", x,
                             idiom.kind, frame_before, frame_after);
        rt_exit_to_host(ctx);
        return;
    }
    if (idiom.kind == kWaitFire && hw_host_on_game_thread() == 0 && fire_button_down() != (idiom.pressed != 0)) {
        // Off the game thread (an interrupt handler) nothing can move the button while the guest
        // runs: its own poll would spin to the end of the call. It goes on after the loop instead.
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "wait", "$%06X kind=%u off the game thread: resume=$%06X", x,
                             idiom.kind, x + idiom.bytes);
        rt_jump(ctx, identity, x + idiom.bytes);
        return;
    }
    if (idiom.kind == kWaitFire) {
        // The guest's own test runs once more and sees the button as the wait left it.
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "wait",
                             "$%06X kind=%u frame=%u->%u resume=$%06X (guest poll resumes)", x, idiom.kind,
                             frame_before, frame_after, idiom.resume);
        rt_continue_original(ctx, identity);
        return;
    }
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "wait", "$%06X kind=%u frame=%u->%u resume=$%06X", x, idiom.kind,
                         frame_before, frame_after, idiom.resume);
    rt_jump(ctx, identity, idiom.resume);
}

void pc_wait_idioms_forget_scans(void) { s_scanned_masks = 0; }
