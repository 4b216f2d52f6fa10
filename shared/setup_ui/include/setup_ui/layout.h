// Layout of the setup screen's element tree: block flow, flex rows and columns (align-items), inline text
// wrapped at word boundaries, and hit-testing of the laid-out boxes. Text is measured through TextMetrics,
// so layout needs no font file (tests use a fixed-advance stand-in).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup_ui/markup.h"
#include "setup_ui/style.h"

namespace setup_ui {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    virtual float text_width(std::string_view utf8, float font_size) = 0;
    virtual float line_height(float font_size) = 0;
    virtual float ascent(float font_size) = 0;  // baseline below the line's top
};

// One line's piece of text: its left end and the line's top; the baseline lies `ascent` below the top.
struct TextFragment {
    std::string text;
    float x = 0, y = 0, width = 0, line_height = 0, baseline = 0;
    float font_size = 0;
    Colour colour;
    bool visible = true;
};

struct LayoutBox {
    const Element* element = nullptr;
    ComputedStyle style;
    float x = 0, y = 0, width = 0, height = 0;  // the border box
    Edges margin, padding;
    std::vector<LayoutBox> children;
    std::vector<TextFragment> text;  // the box's own inline content, line by line
};

// Lays the tree out in a viewport of the media environment's size; the root fills it.
LayoutBox layout_document(const Element& root, const StyleSheet& sheet, const MediaEnvironment& media,
                          TextMetrics& metrics);

// The deepest visible element whose border box holds the point (later siblings first); null outside all.
const Element* hit_test(const LayoutBox& root, float x, float y);

// The box laid out for `element`, or null.
const LayoutBox* find_box(const LayoutBox& root, const Element* element);

}  // namespace setup_ui
