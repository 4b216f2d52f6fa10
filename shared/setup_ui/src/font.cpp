/*
 * Turns UTF-8 text into glyph metrics and textured quads with FreeType. It uses one face at a
 * time, rasterises glyphs lazily per pixel size and code point, and packs them into 512 × 512 RGBA
 * atlas pages. Layout asks for widths, line heights and ascents. Drawing calls text_geometry,
 * which first uploads each page that gained glyphs and then emits quads grouped by page. Per-size
 * caches are dropped when load_face installs a face, and page textures are given back by
 * release_textures.
 */
#include "setup_ui/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace setup_ui {

// Decodes one code point and moves `at` past it; `at` must be below the text's size. A malformed
// sequence (a stray continuation byte, a bad lead, or continuations that run past the end or are
// not 10xxxxxx) gives U+FFFD and skips one byte only, so callers always move forward. For example,
// C3 A9 takes the two-byte branch with cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
char32_t next_codepoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        ++at;
        return 0xFFFD;
    }
    // at + extra must index the last continuation byte. A two-byte lead as the final byte has at +
    // 1 == size and is refused.
    if (at + static_cast<std::size_t>(extra) >= text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((byte(at + static_cast<std::size_t>(i)) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(at + static_cast<std::size_t>(i)) & 0x3F);
    }
    at += static_cast<std::size_t>(extra) + 1;
    return cp;
}

namespace {

// Each page is 512 × 512 pixels of four bytes, 1 MiB, and it is always uploaded whole.
constexpr int kPageSize = 512;

// Metrics in pixels. left and top place the bitmap relative to the pen and the baseline, and px
// and py are the bitmap's top-left corner inside its page.
struct Glyph {
    float advance = 0;
    int left = 0, top = 0, width = 0, height = 0;
    int page = -1;  // -1: nothing to draw
    int px = 0, py = 0;
};

// Shelf packer state. Glyphs fill the current shelf left to right from shelf_x. shelf_y is where
// that shelf starts, and shelf_height is its tallest glyph with padding. dirty means the pixels
// changed since the texture was made.
struct Page {
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kPageSize * kPageSize * 4, 0);
    int shelf_x = 0, shelf_y = 0, shelf_height = 0;
    bool dirty = false;
    TextureHandle texture = 0;
};

// Kept per pixel size. ascent and line_height stay 0 when no face is loaded or the size cannot be
// set.
struct SizeCache {
    std::unordered_map<char32_t, Glyph> glyphs;
    float ascent = 0, line_height = 0;
    int page = -1;  // the page new glyphs of this size go to
};

}  // namespace

struct FontEngine::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // FreeType reads the face from these bytes while it lives: held on the heap so they never move, and
    // replaced only after the face that reads them is done.
    std::unique_ptr<const std::string> data;
    std::string family;
    std::unordered_map<int, SizeCache> sizes;
    std::vector<Page> pages;

    // The face is released before the library that made it.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    // Sizes are rounded to whole pixels and held to 1..256. So 19.6 and 20.4 share the 20-pixel
    // cache, and a size of 0 draws at 1.
    static int pixels(float font_size) { return std::clamp(static_cast<int>(std::lround(font_size)), 1, 256); }

    // FreeType's size metrics are 26.6 fixed point, hence the division by 64: an ascender of 1216
    // is 19 pixels. The entry is cached even when the size cannot be set.
    SizeCache& size(int px) {
        auto [it, added] = sizes.try_emplace(px);
        if (added && face != nullptr && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) == 0) {
            it->second.ascent = static_cast<float>(face->size->metrics.ascender) / 64.0f;
            it->second.line_height = static_cast<float>(face->size->metrics.height) / 64.0f;
        }
        return it->second;
    }

    const Glyph& glyph(int px, char32_t cp) {
        SizeCache& cache = size(px);
        // The entry is made before loading, so a code point that fails to load stays cached with
        // no advance and no page, and it is not tried again until load_face clears the caches.
        auto [it, added] = cache.glyphs.try_emplace(cp);
        if (!added || face == nullptr) return it->second;
        Glyph& g = it->second;
        // The face has one current size shared by all caches, so the size is set again before
        // every rasterisation.
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return g;
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return g;
        const FT_GlyphSlot slot = face->glyph;
        g.advance = static_cast<float>(slot->advance.x) / 64.0f;
        const FT_Bitmap& bitmap = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bitmap.width);
        g.height = static_cast<int>(bitmap.rows);
        // Only 8-bit grey bitmaps are packed. Empty glyphs such as a space keep their advance and
        // stay at page -1. A glyph over 510 pixels in either direction is measured but never
        // drawn.
        if (g.width == 0 || g.height == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
        if (g.width + 2 > kPageSize || g.height + 2 > kPageSize) return g;
        // Shelf packing with a pixel of space around each glyph, so linear filtering stays inside it.
        if (cache.page < 0) {
            cache.page = static_cast<int>(pages.size());
            pages.emplace_back();
        }
        Page* page = &pages[static_cast<std::size_t>(cache.page)];
        // For example, with shelf_x at 500, a glyph 12 wide needs 500 + 14 > 512, so a new shelf
        // starts below the tallest glyph of the current one.
        if (page->shelf_x + g.width + 2 > kPageSize) {
            page->shelf_y += page->shelf_height;
            page->shelf_x = 0;
            page->shelf_height = 0;
        }
        // A full page moves this size to a fresh page. Earlier pages keep their glyphs, which
        // still refer to them.
        if (page->shelf_y + g.height + 2 > kPageSize) {
            cache.page = static_cast<int>(pages.size());
            pages.emplace_back();
            page = &pages.back();
        }
        g.page = cache.page;
        g.px = page->shelf_x + 1;
        g.py = page->shelf_y + 1;
        // RGB is white and coverage goes to alpha, so the quad's vertex colour alone sets the text
        // colour.
        for (int y = 0; y < g.height; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            for (int x = 0; x < g.width; ++x) {
                std::uint8_t* p =
                    &page->rgba[(static_cast<std::size_t>(g.py + y) * kPageSize + static_cast<std::size_t>(g.px + x)) *
                                4];
                p[0] = p[1] = p[2] = 255;
                p[3] = row[x];
            }
        }
        page->shelf_x += g.width + 2;
        page->shelf_height = std::max(page->shelf_height, g.height + 2);
        page->dirty = true;
        return g;
    }
};

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {}
FontEngine::~FontEngine() = default;

// The new face is built first, so a file that fails to load or parse leaves the current face
// working; an empty file is refused too. The old face is released before its bytes are replaced,
// since FreeType reads them for the life of the face. Cached metrics and glyphs of the old face
// are dropped. Packed pages stay, and because each new size cache starts without a page, new
// glyphs go to fresh pages.
bool FontEngine::load_face(const std::string& path, const std::string& family, FileInterface& files) {
    auto data = std::make_unique<std::string>();
    if (!files.LoadFile(path, *data) || data->empty()) return false;
    // The library is made on first need. On failure it is reset to null so a later call tries
    // again.
    if (impl_->library == nullptr && FT_Init_FreeType(&impl_->library) != 0) {
        impl_->library = nullptr;
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(impl_->library, reinterpret_cast<const FT_Byte*>(data->data()),
                           static_cast<FT_Long>(data->size()), 0, &face) != 0) {
        return false;
    }
    if (impl_->face != nullptr) FT_Done_Face(impl_->face);
    impl_->face = face;
    impl_->data = std::move(data);
    impl_->family = family;
    impl_->sizes.clear();
    return true;
}

bool FontEngine::has_face() const { return impl_->face != nullptr; }

const std::string& FontEngine::family() const { return impl_->family; }

// A plain sum of advances without kerning, the same pen steps text_geometry takes, so measured and
// drawn widths agree.
float FontEngine::text_width(std::string_view utf8, float font_size) {
    const int px = Impl::pixels(font_size);
    float width = 0;
    for (std::size_t at = 0; at < utf8.size();) width += impl_->glyph(px, next_codepoint(utf8, at)).advance;
    return width;
}

float FontEngine::line_height(float font_size) { return impl_->size(Impl::pixels(font_size)).line_height; }

float FontEngine::ascent(float font_size) { return impl_->size(Impl::pixels(font_size)).ascent; }

void FontEngine::text_geometry(const TextFragment& text, RenderInterface& render, std::map<int, PageGeometry>& out) {
    const int px = Impl::pixels(text.font_size);
    // Pointers into the glyph map stay valid while later glyphs are added, since unordered_map
    // never moves its elements on insert or rehash.
    std::vector<std::pair<const Glyph*, float>> placed;
    float pen = std::round(text.x);
    const float baseline = std::round(text.y + text.baseline);
    for (std::size_t at = 0; at < text.text.size();) {
        const Glyph& g = impl_->glyph(px, next_codepoint(text.text, at));
        placed.push_back({&g, pen});
        pen += g.advance;
    }
    // Rasterising above may have changed pages, so every dirty page is uploaded whole before any
    // quad takes its texture handle. The page's old texture is released first.
    for (std::size_t i = 0; i < impl_->pages.size(); ++i) {
        Page& page = impl_->pages[i];
        if (!page.dirty) continue;
        if (page.texture != 0) render.ReleaseTexture(page.texture);
        page.texture = render.GenerateTexture(page.rgba, {kPageSize, kPageSize});
        page.dirty = false;
    }
    const float a = text.colour.a / 255.0f;
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>(std::lround(text.colour.r * a)),
                                    static_cast<std::uint8_t>(std::lround(text.colour.g * a)),
                                    static_cast<std::uint8_t>(std::lround(text.colour.b * a)), text.colour.a};
    // Quads snap to whole pixels at the pen and the baseline. UVs are the bitmap's rectangle over
    // the page size, so px 101 gives u0 = 101 / 512 ≈ 0.197. Glyphs with no page add no quad.
    for (const auto& [g, x] : placed) {
        if (g->page < 0) continue;
        PageGeometry& geometry = out[g->page];
        geometry.texture = impl_->pages[static_cast<std::size_t>(g->page)].texture;
        const float x0 = std::round(x) + static_cast<float>(g->left);
        const float y0 = baseline - static_cast<float>(g->top);
        const float x1 = x0 + static_cast<float>(g->width), y1 = y0 + static_cast<float>(g->height);
        const float u0 = static_cast<float>(g->px) / kPageSize, v0 = static_cast<float>(g->py) / kPageSize;
        const float u1 = static_cast<float>(g->px + g->width) / kPageSize;
        const float v1 = static_cast<float>(g->py + g->height) / kPageSize;
        const int base = static_cast<int>(geometry.vertices.size());
        const Vector2f corners[4][2] = {
            {{x0, y0}, {u0, v0}}, {{x1, y0}, {u1, v0}}, {{x1, y1}, {u1, v1}}, {{x0, y1}, {u0, v1}}};
        for (const auto& c : corners) {
            Vertex v;
            v.position = c[0];
            v.tex_coord = c[1];
            std::copy(std::begin(colour), std::end(colour), v.colour);
            geometry.vertices.push_back(v);
        }
        for (int k : {0, 1, 2, 0, 2, 3}) geometry.indices.push_back(base + k);
    }
}

// Pages are marked dirty so that a later text_geometry uploads them again instead of using a
// released handle.
void FontEngine::release_textures(RenderInterface& render) {
    for (Page& page : impl_->pages) {
        if (page.texture != 0) render.ReleaseTexture(page.texture);
        page.texture = 0;
        page.dirty = true;
    }
}

}  // namespace setup_ui
