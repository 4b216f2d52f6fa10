// The overlay primitives and the toast.
#include "native/overlay_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Clip bounds and row stride for every primitive in this file; any frame passed in must be at
// least this wide and this high.
int s_draw_w = kOverlayDefaultWidth;
int s_draw_h = kOverlayDefaultHeight;

// Rows of each glyph, row 0 first, bit 4 the leftmost column.
constexpr uint8_t s_font[kFontGlyphs][kFontRows] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00},  // .
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00},  // :
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1E, 0x09, 0x09, 0x09, 0x09, 0x09, 0x1E},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    // Past the letters, so that every glyph above keeps its number: the menu's marker, the world
    // line's arrows, the hints' slashes and the binding texts' chords and stick directions.
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x00, 0x00, 0x04, 0x0E, 0x04, 0x00, 0x00},  // + (as wide as the minus)
};

// Fills [x0, x1) x [y0, y1) after clipping; wide arithmetic so that no sum overflows.
void fill_clipped(uint32_t* frame, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour) {
    if (frame == nullptr) return;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    // Clipping example on the default 352 width: x from -5 to 3 fills columns 0-2, and x from 340
    // to 360 stops after column 351.
    x1 = std::min<int64_t>(x1, s_draw_w);
    y1 = std::min<int64_t>(y1, s_draw_h);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        // The row stride is the overlay width, and the end pointer is exclusive, matching the
        // half-open x range.
        std::fill(frame + y * s_draw_w + x0, frame + y * s_draw_w + x1, colour);
    }
}

// The toast is shown and drawn on the main thread but read from control-route workers: every
// access goes through this lock, and drawing works on a copy.
struct Toast {
    // Guards text, frames_left and accent together, so a reader never sees new text paired with an
    // old accent or count.
    std::mutex lock;
    char text[kToastCapacity] = {};
    int frames_left = 0;
    uint32_t accent = kToastAccentNormal;
};

// A function-local static, so the mutex is constructed on first use whatever order other files'
// initialisers run in.
Toast& toast() {
    static Toast t;
    return t;
}

}  // namespace

void pc_overlay_set_dims(int width, int height) {
    s_draw_w = width > 0 ? width : kOverlayDefaultWidth;
    s_draw_h = height > 0 ? height : kOverlayDefaultHeight;
}

int pc_overlay_w(void) { return s_draw_w; }

int pc_overlay_h(void) { return s_draw_h; }

// Letters share glyphs 21-46 whatever their case: 'q' and 'Q' both give 21 + 16 = 37. Digits take
// 7-16, so '5' gives 12.
int glyph_idx(char c) {
    // Cast first so that bytes above 127 compare as 128-255 rather than as negatives, and fall
    // through to -1.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return 21 + (u - 'a');
    if (u >= 'A' && u <= 'Z') return 21 + (u - 'A');
    if (u >= '0' && u <= '9') return 7 + (u - '0');
    switch (u) {
    case ' ': return 0;
    case '!': return 1;
    case '"': return 2;
    case '\'': return 3;
    case ',': return 4;
    case '-': return 5;
    case '.': return 6;
    case ':': return 17;
    case '?': return 18;
    case '(': return 19;
    case ')': return 20;
    case '>': return 47;
    case '<': return 48;
    case '/': return 49;
    case '+': return 50;
    default: return -1;
    }
}

// Rejects the -1 from glyph_idx, and any other out-of-range number, with null; pc_draw_text treats
// null as a blank advance.
const uint8_t* pc_font_glyph(int glyph) {
    if (glyph < 0 || glyph >= kFontGlyphs) return nullptr;
    return s_font[glyph];
}

void pc_fill_rect(uint32_t* frame, int x, int y, int w, int h, uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    // The far edges are summed in 64 bits, because x = INT_MAX with w = 10 would overflow an int.
    fill_clipped(frame, x, y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h, colour);
}

int pc_draw_text(uint32_t* frame, int x, int y, const char* text, int scale, uint32_t colour) {
    const int64_t s = scale > 0 ? scale : 1;
    int64_t pen = x;
    if (text != nullptr) {
        // The pen advances 6 x scale per character (five glyph columns plus a gap), even for
        // skipped characters. So "A~B" at scale 2 from x = 10 puts B at 34.
        for (const char* p = text; *p != '\0'; ++p, pen += 6 * s) {
            const uint8_t* rows = pc_font_glyph(glyph_idx(*p));
            // A glyph starting at or past the right edge is not drawn, but the pen still moves on.
            if (rows == nullptr || pen >= s_draw_w) continue;
            for (int row = 0; row < kFontRows; ++row) {
                for (int col = 0; col < kFontColumns; ++col) {
                    // Column 0 tests bit $10 and column 4 tests bit $01; H's row value $11 lights
                    // columns 0 and 4.
                    if ((rows[row] & (0x10 >> col)) == 0) continue;
                    const int64_t bx = pen + col * s;
                    const int64_t by = static_cast<int64_t>(y) + row * s;
                    // Each lit bit is clipped on its own, so text that runs partly off any edge
                    // still draws its visible part.
                    fill_clipped(frame, bx, by, bx + s, by + s, colour);
                }
            }
        }
    }
    // For long text at a large scale the pen can pass the int range; it is clamped rather than
    // wrapped.
    return static_cast<int>(std::clamp<int64_t>(pen, INT_MIN, INT_MAX));
}

int draw_text(uint32_t* frame, int x, int y, const char* text, uint32_t colour) {
    return pc_draw_text(frame, x, y, text, 1, colour);
}

void pc_toast_show(const char* text, int warning) {
    Toast& t = toast();
    const std::lock_guard<std::mutex> hold(t.lock);
    const char* from = text != nullptr ? text : "";
    // At most 95 bytes are copied, so the terminator always fits in the 96-byte buffer; longer
    // text is cut, not rejected.
    const size_t n = strnlen(from, kToastCapacity - 1);
    std::memcpy(t.text, from, n);
    t.text[n] = '\0';
    // Showing restarts the 160-frame count, even when the same text is already up.
    t.frames_left = kToastFrames;
    t.accent = warning != 0 ? kToastAccentWarning : kToastAccentNormal;
}

int pc_toast_visible(void) {
    Toast& t = toast();
    const std::lock_guard<std::mutex> hold(t.lock);
    // Empty text counts as hidden even with frames left, matching the case where pc_toast_overlay
    // draws nothing.
    return t.frames_left > 0 && t.text[0] != '\0' ? 1 : 0;
}

PcToastView pc_toast_view(void) {
    Toast& t = toast();
    const std::lock_guard<std::mutex> hold(t.lock);
    PcToastView v{};
    std::memcpy(v.text, t.text, sizeof v.text);
    v.frames_left = t.frames_left;
    v.accent = t.accent;
    return v;
}

// Counts down and copies the toast under the lock, then draws without holding it. A concurrent
// pc_toast_show therefore only changes the next frame.
void pc_toast_overlay(uint32_t* frame) {
    PcToastView v{};
    {
        Toast& t = toast();
        const std::lock_guard<std::mutex> hold(t.lock);
        // A hidden toast is neither drawn nor counted, so frames_left never drops below 0.
        if (t.frames_left <= 0 || t.text[0] == '\0') return;
        --t.frames_left;
        std::memcpy(v.text, t.text, sizeof v.text);
        v.accent = t.accent;
    }
    constexpr int kTop = 14;
    constexpr int kBottom = 29;
    // The width is the text's pen advance plus 16: ten characters give 6 * 10 + 16 = 76 pixels.
    const int box_w = 6 * static_cast<int>(std::strlen(v.text)) + 16;
    // The box is centred; when it is wider than the overlay, left goes negative and the fill's
    // clipping absorbs it.
    const int left = (s_draw_w - box_w) / 2;
    const int right = left + box_w - 1;
    // The background goes down first, then the four one-pixel accent edges on top of it. Rows
    // 14-29 make the box 16 pixels high.
    pc_fill_rect(frame, left, kTop, box_w, kBottom - kTop + 1, kToastBackground);
    pc_fill_rect(frame, left, kTop, box_w, 1, v.accent);
    pc_fill_rect(frame, left, kBottom, box_w, 1, v.accent);
    pc_fill_rect(frame, left, kTop, 1, kBottom - kTop + 1, v.accent);
    pc_fill_rect(frame, right, kTop, 1, kBottom - kTop + 1, v.accent);
    // The glyph rows 19-25 sit inside the border rows 14 and 29, with the text starting 8 pixels
    // in from the left edge.
    draw_text(frame, left + 8, 19, v.text, 0xFFFFFFFFu);
}
