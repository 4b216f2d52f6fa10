#include "display/copper_walk.h"

#include <cstring>

#include "display/display_decoder.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"

namespace {

constexpr uint32_t kListFloor = 0x1000;
constexpr uint32_t kLocationMask = 0xFFFFE;
// Output line 0 is beam line 27; the walk stops past beam line 308.
constexpr int kFirstBeamLine = 27;
constexpr int kLastBeamLine = 308;

constexpr uint32_t kPlanePointerLast = hw::kBplptFirst + 4 * kDisplayPlanes - 2;
static_assert(kPlanePointerLast == hw::kBplptLast);

// The registers and colours as the copper has left them so far.
struct WalkState {
    ScanLine current;
    uint32_t pointers[kDisplayPlanes];
    uint8_t high_seen;  // bit i: plane i + 1's high word written since the last anchor
    uint8_t low_seen;
    uint8_t reload;
    int fill;  // the next output line without a record
    int previous_wait;
    int line_base;
};

void start_state(WalkState& w, const uint32_t palette[32]) {
    std::memset(&w, 0, sizeof w);
    w.current.bplcon0 = 0x0200;
    w.current.ddfstrt = 0x38;
    w.current.ddfstop = 0xD0;
    w.current.diwstrt = 0x2C81;
    w.current.diwstop = 0x2CC1;
    std::memcpy(w.current.colors, palette, sizeof w.current.colors);
    w.previous_wait = -1;
}

void fill_to(WalkState& w, int target) {
    for (; w.fill < target; ++w.fill) g_scan[w.fill] = w.current;
}

// Returns the beam line waited for.
int wait(WalkState& w, uint16_t first) {
    const int v = first >> 8;
    if (v < w.previous_wait) w.line_base += 256;
    const int absolute = v + w.line_base;
    int target = absolute - kFirstBeamLine;
    if (target < 0) target = 0;
    if (target > kDisplayLines) target = kDisplayLines;
    const int line = w.fill;
    fill_to(w, target);
    if (w.reload != 0 && g_nanchors < kDisplayMaxAnchors) {
        PlaneAnchor& a = g_anchors[g_nanchors++];
        a.line = line;
        a.mask = w.reload;
        for (int i = 0; i < kDisplayPlanes; ++i) a.pointers[i] = (w.low_seen >> i) & 1 ? w.pointers[i] : 0;
        w.high_seen = 0;
        w.low_seen = 0;
        w.reload = 0;
    }
    w.previous_wait = v;
    return absolute;
}

void move(WalkState& w, uint32_t reg, uint16_t value) {
    ScanLine& c = w.current;
    switch (reg) {
    case hw::kBplcon0: c.bplcon0 = value; return;
    case hw::kBplcon1: c.bplcon1 = value; return;
    case hw::kBpl1mod: c.bpl1mod = static_cast<int16_t>(value); return;
    case hw::kBpl2mod: c.bpl2mod = static_cast<int16_t>(value); return;
    case hw::kDdfstrt: c.ddfstrt = value; return;
    case hw::kDdfstop: c.ddfstop = value; return;
    case hw::kDiwstrt: c.diwstrt = value; return;
    case hw::kDiwstop: c.diwstop = value; return;
    default: break;
    }
    if (reg >= hw::kBplptFirst && reg <= hw::kBplptLast) {
        const int plane = static_cast<int>((reg - hw::kBplptFirst) >> 2);
        const uint8_t bit = static_cast<uint8_t>(1u << plane);
        uint32_t& p = w.pointers[plane];
        if ((reg & 2) == 0) {
            p = static_cast<uint32_t>(value) << 16 | (p & 0xFFFF);
            w.high_seen |= bit;
        } else if (w.high_seen & bit) {
            // A low word counts only after its high word: half a pointer is no reload.
            p = (p & 0xFFFF0000u) | value;
            w.low_seen |= bit;
            w.reload |= bit;
        }
    } else if (reg >= hw::kColorFirst && reg <= hw::kColorLast) {
        c.colors[(reg - hw::kColorFirst) / 2] = hw_rgb12_to_argb(value);
    }
}

}  // namespace

void display_copper_walk(const uint8_t* chip, uint32_t cop1lc, const uint32_t palette[32]) {
    WalkState w;
    start_state(w, palette);
    g_nanchors = 0;

    uint32_t at = cop1lc & kLocationMask;
    if (at < kListFloor || at > kChipRamMask) at = kCopperFallbackList;
    // `at` only grows, so this ends within (512 KiB - 4 KiB) / 4 instructions.
    while (chip != nullptr && at + 3 <= kChipRamMask) {
        const uint16_t first = guest_get16(chip + at);
        const uint16_t second = guest_get16(chip + at + 2);
        if ((first & 1) == 0) {
            move(w, first & hw::kCustomOffsetMask, second);
        } else if (first == 0xFFFF && second == 0xFFFE) {
            break;
        } else if (second & 1) {
            at += 8;  // SKIP: the next instruction never runs
            continue;
        } else {
            if (wait(w, first) > kLastBeamLine) break;
        }
        at += 4;
    }
    fill_to(w, kDisplayLines);
}
