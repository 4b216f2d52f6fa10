/*
 * Renders one frame of the game's display into the framebuffer from a chip-RAM image.
 * native_render_frame picks the image (live memory, or a snapshot taken after an earlier frame,
 * per g_native_render_delay), runs the copper walk to fill g_scan and g_anchors, then decodes each
 * line with plane pointers that start at zero, are replaced by anchors and advance by each line's
 * fetch plus modulo. decode_line also records each ordinary line's fetch for
 * native_render_line_info. After the decode, live chip RAM is copied into a four-slot ring for
 * later frames to render from.
 */
#include "display/display_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "app/pc_config.h"
#include "display/copper_walk.h"
#include "display/effects_frame.h"
#include "display/framebuffer.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/widescreen_capture.h"
#include "runtime/rt.h"

ScanLine g_scan[kDisplayLines];
PlaneAnchor g_anchors[kDisplayMaxAnchors];
int g_nanchors = 0;
fx_frame g_fx{};
// How many frames behind live memory the decode reads: 0 reads g_mem and takes no snapshots, and
// values above 3 act as 3.
int g_native_render_delay = 1;

namespace {

constexpr int kSnapSlots = 4;
constexpr int kMaxDelay = kSnapSlots - 1;
constexpr int kMaxFetchWords = 64;
constexpr int kMaxFetchBytes = 2 * kMaxFetchWords;
constexpr uint16_t kBplcon0DualPlayfield = 0x0400;
constexpr int kBplcon0PlanesShift = 12;
// The dual-playfield layout the game uses: planes 1 and 3 behind, plane 2 in front in colour 9.
constexpr int kDualPlanes = 3;
constexpr int kDualAdvancedPlanes = 4;
constexpr int kDualFrontColor = 9;
constexpr uint32_t kRawPlaneColor = 0xFFFFFFFF;

// Chip RAM as it was at the end of earlier decodes, for the render delay.
uint8_t s_snap_ring[kSnapSlots][kChipRamBytes];
// The slot the next snapshot goes to, so the newest snapshot sits one slot before it.
int s_snap_widx = 0;
// Counts snapshots taken, stopping at kSnapSlots.
int s_snap_count = 0;
// Set once per frame so every fetch of that frame reads the same image.
const uint8_t* s_render_src = nullptr;

int s_raw_planes = -1;  // the setting raw_planes, read at the first line with planes

// The fetch of each ordinary line with planes, for the diagnostic reader.
uint32_t s_line_bplpt[kDisplayLines][kDisplayPlanes];
int16_t s_line_xoff[kDisplayLines];
uint8_t s_line_scr1[kDisplayLines];
uint8_t s_line_bpu[kDisplayLines];
uint16_t s_line_width[kDisplayLines];

// One fetched byte spread to eight pixel bytes, leftmost pixel (bit 7) in the lowest byte.
static_assert(std::endian::native == std::endian::little);
// Example: 0x81 spreads to 0x0100000000000001, pixels 0 and 7 set; copying the word into s_index
// puts the lowest byte first only on little-endian machines.
constexpr std::array<uint64_t, 256> kSpread = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < 8; ++i) t[b] |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
    }
    return t;
}();

// The colour index of every fetched pixel of the current line.
alignas(8) uint8_t s_index[kMaxFetchBytes * 8];

// Plane p's spread byte shifted left by p puts its bit in bit p of each pixel's index, so a pixel
// set in planes 1 and 2 gets index 3. Addresses wrap inside chip RAM; with no image every index is
// 0.
void fetch(const uint8_t* chip, const uint32_t* pointers, int planes, int bytes) {
    for (int j = 0; j < bytes; ++j) {
        uint64_t pixels = 0;
        if (chip != nullptr) {
            for (int p = 0; p < planes; ++p) pixels |= kSpread[chip[(pointers[p] + j) & kChipRamMask]] << p;
        }
        std::memcpy(s_index + 8 * j, &pixels, sizeof pixels);
    }
}

// Read once and cached, so a later change to the setting has no effect in this process.
int raw_planes(void) {
    if (s_raw_planes < 0) s_raw_planes = pc_cfg_bool("raw_planes", 0) ? 1 : 0;
    return s_raw_planes;
}

// Halves each colour channel and keeps alpha: 0xFFFFFFFF becomes 0xFF7F7F7F.
uint32_t half_bright(uint32_t c) { return (c & 0xFF000000u) | ((c >> 1) & 0x007F7F7Fu); }

void decode_line(int y, uint32_t* pointers, uint32_t* row) {
    const ScanLine& rec = g_scan[y];
    const uint32_t c0 = rec.colors[0];
    const int planes = (rec.bplcon0 >> kBplcon0PlanesShift) & 7;
    // A line without planes is all background and neither records its fetch nor advances the
    // pointers.
    if (planes == 0) {
        if (row != nullptr) std::fill(row, row + kDisplayWidth, c0);
        return;
    }
    // With the start state's DDFSTRT 0x38 and DDFSTOP 0xD0 this is (152 >> 3) + 1 = 20 words, 320
    // pixels, and xoff is 2 * 56 - 106 = 6.
    int words = ((static_cast<int>(rec.ddfstop) - static_cast<int>(rec.ddfstrt)) >> 3) + 1;
    if (words < 1) words = 1;
    if (words > kMaxFetchWords) words = kMaxFetchWords;
    const int fetched = 16 * words;
    const int xoff = 2 * static_cast<int>(rec.ddfstrt) - 106;
    // DIWSTRT 0x2C81 opens the window at column 129 - 123 = 6; the stop position gets bit 8 set,
    // so DIWSTOP 0x2CC1 gives 449 - 123 = 326 before the clamp.
    int window_start = (rec.diwstrt & 0xFF) - 123;
    if (window_start < 0) window_start = 0;
    int window_end = ((rec.diwstop & 0xFF) | 0x100) - 123;
    if (window_end > kDisplayWidth) window_end = kDisplayWidth;

    const bool dual = rec.bplcon0 & kBplcon0DualPlayfield;
    const int scroll = dual ? 0 : rec.bplcon1 & 15;
    // A seventh plane has no pointer and reads as zero.
    const int fetched_planes = dual ? kDualPlanes : (planes < kDisplayPlanes ? planes : kDisplayPlanes);
    const bool raw = raw_planes();

    uint32_t table[1 << kDisplayPlanes];
    // Only the entries the fetched indices can reach are filled.
    for (int i = 0; i < (1 << fetched_planes); ++i) {
        if (raw) {
            table[i] = i == 0 ? c0 : kRawPlaneColor;
        } else if (dual) {
            // Plane 2 (index bit 1) shows in front; planes 1 and 3 pick colours 0 to 3, so index 5
            // gives colour 3.
            table[i] = (i & 2) ? rec.colors[kDualFrontColor] : rec.colors[(i & 1) | ((i >> 1) & 2)];
        } else {
            // With every plane fetched, index bit 5 selects the half-bright copy of colour i & 31.
            table[i] = (planes >= kDisplayPlanes && (i & 32)) ? half_bright(rec.colors[i & 31]) : rec.colors[i & 31];
        }
    }

    // Dual-playfield lines are not recorded for the diagnostic reader.
    if (!dual) {
        std::memcpy(s_line_bplpt[y], pointers, sizeof s_line_bplpt[y]);
        s_line_xoff[y] = static_cast<int16_t>(xoff);
        s_line_scr1[y] = static_cast<uint8_t>(scroll);
        s_line_bpu[y] = static_cast<uint8_t>(planes);
        s_line_width[y] = static_cast<uint16_t>(fetched);
    }

    if (row != nullptr) {
        fetch(s_render_src, pointers, fetched_planes, 2 * words);
        const int shift = xoff + scroll;  // column of fetched pixel 0
        // The drawn span is the display window cut to the fetched pixels and the row; columns
        // outside it take colour 0, and x - shift stays inside the fetched pixels.
        int from = window_start > shift ? window_start : shift;
        int to = window_end < shift + fetched ? window_end : shift + fetched;
        from = std::clamp(from, 0, kDisplayWidth);
        to = std::clamp(to, from, kDisplayWidth);
        std::fill(row, row + from, c0);
        for (int x = from; x < to; ++x) row[x] = table[s_index[x - shift]];
        std::fill(row + to, row + kDisplayWidth, c0);
    }

    // Pointers advance even when no row is drawn; planes 2, 4 and 6 add BPL2MOD, the rest BPL1MOD,
    // and dual playfield advances four planes though it fetches three.
    const uint32_t step = static_cast<uint32_t>(2 * words);
    const int advanced = dual ? kDualAdvancedPlanes : kDisplayPlanes;
    for (int p = 0; p < advanced; ++p) {
        pointers[p] += step + static_cast<uint32_t>(static_cast<int32_t>((p & 1) ? rec.bpl2mod : rec.bpl1mod));
    }
}

// Delay 1 takes the newest snapshot, the chip RAM left after the previous frame's decode; with
// delay 0, or before enough snapshots exist, the frame reads g_mem.
const uint8_t* choose_image(void) {
    int delay = g_native_render_delay;
    if (delay > kMaxDelay) delay = kMaxDelay;
    if (delay >= 1 && s_snap_count >= delay) return s_snap_ring[(s_snap_widx - delay + kSnapSlots) % kSnapSlots];
    return g_mem;
}

void take_snapshot(void) {
    if (g_native_render_delay == 0 || g_mem == nullptr) return;
    std::memcpy(s_snap_ring[s_snap_widx], g_mem, kChipRamBytes);
    s_snap_widx = (s_snap_widx + 1) % kSnapSlots;
    if (s_snap_count < kSnapSlots) ++s_snap_count;
}

}  // namespace

void native_render_frame(int /*ignored*/) {
    g_fx.valid = 0;
    native_ws_promote();
    s_render_src = choose_image();
    display_copper_walk(s_render_src, hw_get_cop1lc(), g_state.palette);

    uint32_t* fb = hw_get_framebuffer();
    uint32_t pointers[kDisplayPlanes] = {};
    // Anchors are applied in list order once their line is reached; only the planes in an anchor's
    // mask change.
    int next_anchor = 0;
    for (int y = 0; y < kDisplayLines; ++y) {
        for (; next_anchor < g_nanchors && g_anchors[next_anchor].line <= y; ++next_anchor) {
            const PlaneAnchor& a = g_anchors[next_anchor];
            for (int p = 0; p < kDisplayPlanes; ++p) {
                if ((a.mask >> p) & 1) pointers[p] = a.pointers[p];
            }
        }
        // With no framebuffer each line is still decoded for its recorded fetch and pointer
        // advance.
        decode_line(y, pointers, fb != nullptr ? fb + y * kDisplayWidth : nullptr);
    }
    take_snapshot();
}

// Returns the plane count decode_line recorded for the line and copies its fetch to the non-null
// outputs; an out-of-range line returns 0 and writes nothing.
int native_render_line_info(int line, uint32_t pointers[kDisplayPlanes], int32_t* xoff, int32_t* scroll,
                            int32_t* width) {
    if (line < 0 || line >= kDisplayLines) return 0;
    if (pointers != nullptr) std::memcpy(pointers, s_line_bplpt[line], sizeof s_line_bplpt[line]);
    if (xoff != nullptr) *xoff = s_line_xoff[line];
    if (scroll != nullptr) *scroll = s_line_scr1[line];
    if (width != nullptr) *width = s_line_width[line];
    return s_line_bpu[line];
}
