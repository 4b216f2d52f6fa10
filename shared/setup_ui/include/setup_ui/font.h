// Glyphs for the setup screen through FreeType: one face (read whole through the file interface), measured
// per pixel size, rasterised into glyph pages that become textures of the render interface, and text laid
// out as one textured quad per glyph.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup_ui/layout.h"
#include "setup_ui/render.h"

namespace setup_ui {

class FontEngine : public TextMetrics {
public:
    FontEngine();
    ~FontEngine() override;
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    // Reads the font file through `files` and makes it the face of `family`. false when the file cannot be
    // read or FreeType does not take it.
    bool load_face(const std::string& path, const std::string& family, FileInterface& files);
    bool has_face() const;
    const std::string& family() const;

    float text_width(std::string_view utf8, float font_size) override;
    float line_height(float font_size) override;
    float ascent(float font_size) override;

    // Appends one quad per visible glyph of `text` (top-left of its line at x, y; baseline `baseline` below)
    // to the geometry of the glyph page the glyph lies on. Pages upload to `render` when they gained glyphs.
    struct PageGeometry {
        TextureHandle texture = 0;
        std::vector<Vertex> vertices;
        std::vector<int> indices;
    };
    void text_geometry(const TextFragment& text, RenderInterface& render, std::map<int, PageGeometry>& out);

    // Gives the pages' textures back to `render` (before the render interface goes).
    void release_textures(RenderInterface& render);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes one UTF-8 character at `at`, advancing it; malformed bytes decode as U+FFFD one byte at a time.
char32_t next_codepoint(std::string_view text, std::size_t& at);

}  // namespace setup_ui
