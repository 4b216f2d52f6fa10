// The setup screen's style sheets: the subset of RCSS its document uses (type, id, class and :hover selectors
// with descendant combinators, selector groups, two media conditions) and the cascade by specificity into one
// computed style per element. Lengths in dp become pixels by the context's density-independent pixel ratio.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup_ui/markup.h"

namespace setup_ui {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Colour&) const = default;
};

struct Length {
    enum class Kind : std::uint8_t { automatic, none, px, percent };
    Kind kind = Kind::automatic;
    float value = 0;
    bool operator==(const Length&) const = default;
    static Length px(float v) { return {Kind::px, v}; }
    static Length percent(float v) { return {Kind::percent, v}; }
    // Pixels against a reference length (percentages); `fallback` for auto and none.
    float resolve(float reference, float fallback) const;
};

// One compound selector part: tag (empty for any), id, classes, :hover.
struct SimpleSelector {
    std::string tag;
    std::string id;
    std::vector<std::string> classes;
    bool hover = false;
};

// Parts from the outermost ancestor to the subject, joined by descendant combinators.
struct Selector {
    std::vector<SimpleSelector> parts;
    int specificity() const;  // ids x 10000 + (classes and pseudo-classes) x 100 + tags
    bool matches(const Element& element) const;
};

struct Declaration {
    std::string property;
    std::string value;
};

// A media block's condition: each bound applies when set (> 0), in dp.
struct MediaCondition {
    float max_width = 0, max_height = 0, min_width = 0, min_height = 0;
    bool holds(float width_px, float height_px, float dp_ratio) const;
};

struct StyleRule {
    Selector selector;
    std::vector<Declaration> declarations;
    bool has_media = false;
    MediaCondition media;
    int order = 0;  // source order; later wins between equal specificities
};

struct StyleSheet {
    std::vector<StyleRule> rules;
};

// Appends the rules of `text` to `sheet`. Unknown at-rules and malformed rules are skipped; false only for
// text that cannot be read as rules at all (an unterminated block or comment), with the error set.
bool parse_style_sheet(std::string_view text, StyleSheet& sheet, std::string& error);

enum class Display : std::uint8_t { inline_, block, flex, none };
enum class FlexDirection : std::uint8_t { row, column };
enum class AlignItems : std::uint8_t { stretch, center, flex_start, flex_end };
enum class TextAlign : std::uint8_t { left, center, right };

struct Edges {
    float top = 0, right = 0, bottom = 0, left = 0;
};

struct LengthEdges {
    Length top = Length::px(0), right = Length::px(0), bottom = Length::px(0), left = Length::px(0);
};

struct ComputedStyle {
    Display display = Display::inline_;
    FlexDirection flex_direction = FlexDirection::row;
    AlignItems align_items = AlignItems::stretch;
    Length width, height, min_height = Length::px(0), max_width = {Length::Kind::none, 0};
    LengthEdges margin, padding;
    Edges border;  // widths in pixels
    Colour border_colour;
    Colour background;  // transparent by default
    // Inherited:
    Colour colour{0, 0, 0, 255};
    float font_size = 12;
    std::string font_family;
    TextAlign text_align = TextAlign::left;
    bool visible = true;
};

struct MediaEnvironment {
    float width = 0;  // viewport in pixels
    float height = 0;
    float dp_ratio = 1;
};

// The cascade for one element: matching rules by specificity and order, then the element's own properties;
// inherited properties come from `parent` (null at the root).
ComputedStyle compute_style(const StyleSheet& sheet, const Element& element, const ComputedStyle* parent,
                            const MediaEnvironment& media);

// One declaration applied to a style (shorthands expanded); false for a property or value it does not know.
bool apply_declaration(ComputedStyle& style, const Declaration& declaration, const ComputedStyle* parent,
                       float dp_ratio);

}  // namespace setup_ui
