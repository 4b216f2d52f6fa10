/*
 * Parses a CSS-like style sheet into rules and works out the style of one element from those
 * rules. parse_style_sheet strips comments and splits the text into plain rule blocks and @media
 * blocks. add_rules then turns each comma-separated selector into its own StyleRule, numbered by
 * its place in the sheet. compute_style starts from values inherited from the parent and keeps the
 * rules whose media condition holds and whose selector matches. It sorts them by specificity and
 * then by that number, and runs apply_declaration over their declarations in turn, so later
 * entries overwrite earlier ones; the element's own properties are applied last.
 */
#include "setup_ui/style.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace setup_ui {

// A percentage is taken of the reference, so 10% of 300 gives 30; any other kind, such as auto or
// none, returns fallback.
float Length::resolve(float reference, float fallback) const {
    switch (kind) {
    case Kind::px: return value;
    case Kind::percent: return reference * value / 100.0f;
    default: return fallback;
    }
}

// Hover counts as a class. The weights 10000, 100 and 1 rank ids above classes above tags:
// ".row.provided .mark" has 3 classes, giving 300, and "#rows .mark" gives 10100.
int Selector::specificity() const {
    int ids = 0, classes = 0, tags = 0;
    for (const SimpleSelector& p : parts) {
        ids += p.id.empty() ? 0 : 1;
        classes += static_cast<int>(p.classes.size()) + (p.hover ? 1 : 0);
        tags += p.tag.empty() ? 0 : 1;
    }
    return ids * 10000 + classes * 100 + tags;
}

namespace {

// An empty tag or id in the simple selector matches any element, while text nodes never match
// anything.
bool matches_simple(const SimpleSelector& s, const Element& e) {
    if (e.is_text()) return false;
    if (!s.tag.empty() && s.tag != e.tag()) return false;
    if (!s.id.empty() && s.id != e.id()) return false;
    for (const std::string& c : s.classes) {
        if (!e.is_class_set(c)) return false;
    }
    // A part without :hover accepts the element in either hover state; a part with it needs the
    // element's hover flag set.
    return !s.hover || e.hover();
}

}  // namespace

bool Selector::matches(const Element& element) const {
    // The last part is the subject and must match the element itself before any ancestor is looked
    // at.
    if (parts.empty() || !matches_simple(parts.back(), element)) return false;
    // Each earlier part must match some ancestor above the one that matched the part after it; taking the
    // nearest ancestor each time is enough for descendant-only chains.
    const Element* at = element.parent();
    // i-- > 0 visits the parts from the second-last down to index 0 and stops without wrapping
    // below zero; a one-part selector skips the loop.
    for (size_t i = parts.size() - 1; i-- > 0;) {
        while (at != nullptr && !matches_simple(parts[i], *at)) at = at->parent();
        if (at == nullptr) return false;
        // The next earlier part must match strictly above this ancestor, so one element can't
        // satisfy two parts of the chain.
        at = at->parent();
    }
    return true;
}

// Limits are in dp and are scaled by dp_ratio before they are compared with the pixel size; a
// limit of zero or less counts as unset. With max-height 560 at ratio 2, heights up to 1120 px
// hold, so 1120 exactly still holds.
bool MediaCondition::holds(float width_px, float height_px, float dp_ratio) const {
    if (max_width > 0 && width_px > max_width * dp_ratio) return false;
    if (max_height > 0 && height_px > max_height * dp_ratio) return false;
    if (min_width > 0 && width_px < min_width * dp_ratio) return false;
    if (min_height > 0 && height_px < min_height * dp_ratio) return false;
    return true;
}

namespace {

// Each char is cast to unsigned char because std::isspace is undefined for negative values other
// than EOF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // i runs up to s.size() inclusive so the last piece is pushed too. Empty pieces are kept:
    // "a;;b;" gives "a", "", "b" and "", and an empty string gives one empty piece.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == by) {
            out.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// Unlike split, runs of whitespace produce no empty entries: "  a  b " gives just "a" and "b".
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// Reads one compound selector such as "div#m.mark:hover": an optional "*" or tag, then any run of
// #id, .class and :hover. A later #id replaces an earlier one. An unknown prefix, another
// pseudo-class, or "::after" (whose second ':' leaves an empty name) makes it return false.
bool parse_simple(std::string_view text, SimpleSelector& out) {
    size_t i = 0;
    auto name = [&]() {
        const size_t start = i;
        while (i < text.size() && name_char(text[i])) ++i;
        return std::string(text.substr(start, i - start));
    };
    if (i < text.size() && text[i] == '*') {
        ++i;
    } else if (i < text.size() && name_char(text[i])) {
        out.tag = name();
    }
    while (i < text.size()) {
        const char c = text[i++];
        const std::string n = name();
        if (n.empty()) return false;
        if (c == '#') {
            out.id = n;
        } else if (c == '.') {
            out.classes.push_back(n);
        } else if (c == ':' && n == "hover") {
            out.hover = true;
        } else {
            return false;
        }
    }
    // A selector that sets nothing is accepted only when the text is exactly "*", so empty text
    // fails.
    return !(out.tag.empty() && out.id.empty() && out.classes.empty() && !out.hover && text != "*");
}

// Whitespace-separated compound selectors form a descendant chain. A single bad compound rejects
// the whole selector, and so does empty text.
bool parse_selector(std::string_view text, Selector& out) {
    for (std::string_view part : words(text)) {
        SimpleSelector simple;
        if (!parse_simple(part, simple)) return false;
        out.parts.push_back(std::move(simple));
    }
    return !out.parts.empty();
}

// Scans digits, dots and one leading sign, then strtof must consume exactly that span. So "1.2.3"
// and a lone "-" fail, while "12dp" gives 12 with unit "dp". The unit is whatever follows,
// possibly empty, and is a view into text.
bool parse_number(std::string_view text, float& value, std::string_view& unit) {
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                               (i == 0 && (text[i] == '-' || text[i] == '+')))) {
        ++i;
    }
    if (i == 0) return false;
    std::string number(text.substr(0, i));
    char* end = nullptr;
    value = std::strtof(number.c_str(), &end);
    if (end != number.c_str() + number.size()) return false;
    unit = text.substr(i);
    return true;
}

// A media query's parenthesised conditions joined by "and".
bool parse_media(std::string_view text, MediaCondition& out) {
    // Only the parenthesised groups are read; the words between them, "and" included, are not
    // checked. A dp or px value is stored as the number written, a repeated feature keeps its last
    // value, and text with no group returns false.
    bool any = false;
    size_t i = 0;
    while ((i = text.find('(', i)) != std::string_view::npos) {
        const size_t close = text.find(')', i);
        if (close == std::string_view::npos) return false;
        const std::string_view inside = text.substr(i + 1, close - i - 1);
        i = close + 1;
        const size_t colon = inside.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view feature = trim(inside.substr(0, colon));
        float value = 0;
        std::string_view unit;
        if (!parse_number(trim(inside.substr(colon + 1)), value, unit) || (unit != "dp" && unit != "px")) return false;
        if (feature == "max-width") {
            out.max_width = value;
        } else if (feature == "max-height") {
            out.max_height = value;
        } else if (feature == "min-width") {
            out.min_width = value;
        } else if (feature == "min-height") {
            out.min_height = value;
        } else {
            return false;
        }
        any = true;
    }
    return any;
}

// Removes comments; false for an unterminated one.
bool strip_comments(std::string_view text, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) return false;
            i = end + 2;
            out += ' ';
        } else {
            out += text[i++];
        }
    }
    return true;
}

// Declarations are parsed once and copied into a rule for each comma-separated selector. A
// selector that fails to parse is dropped on its own while its siblings keep the rule.
void add_rules(std::string_view selectors, std::string_view body, const MediaCondition* media, StyleSheet& sheet) {
    std::vector<Declaration> declarations;
    for (std::string_view d : split(body, ';')) {
        const size_t colon = d.find(':');
        // Pieces without a colon, such as the empty one after a trailing ';', are skipped.
        if (colon == std::string_view::npos) continue;
        std::string property(trim(d.substr(0, colon)));
        // Property names are lowercased so matching ignores case; values keep their case as
        // written.
        std::transform(property.begin(), property.end(), property.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Only the first colon splits the declaration, so the value keeps any later colons.
        declarations.push_back({std::move(property), std::string(trim(d.substr(colon + 1)))});
    }
    for (std::string_view s : split(selectors, ',')) {
        StyleRule rule;
        if (!parse_selector(s, rule.selector)) continue;
        rule.declarations = declarations;
        if (media != nullptr) {
            rule.has_media = true;
            rule.media = *media;
        }
        // order is the rule's index in the sheet. It keeps counting across calls that append to
        // the same sheet, and it breaks specificity ties in source order.
        rule.order = static_cast<int>(sheet.rules.size());
        sheet.rules.push_back(std::move(rule));
    }
}

}  // namespace

// Appends to sheet without clearing it, and rules added before an error stay there. Returns false
// with a message for an unterminated comment or block.
bool parse_style_sheet(std::string_view input, StyleSheet& sheet, std::string& error) {
    std::string text;
    if (!strip_comments(input, text)) {
        error = "the style sheet has an unterminated comment";
        return false;
    }
    const std::string_view t = text;
    size_t i = 0;
    while (true) {
        const size_t open = t.find('{', i);
        if (open == std::string_view::npos) break;
        // The prelude is everything since the end of the previous block, so stray text without a
        // brace is read as part of the next selector.
        const std::string_view prelude = trim(t.substr(i, open - i));
        if (prelude.starts_with("@")) {
            // A block of rules: find its matching close brace, one level of nesting.
            size_t at = open + 1;
            const size_t begin = at;
            // Counts braces at any depth until the one that closes the block; at ends just past
            // that brace.
            int depth = 1;
            while (at < t.size() && depth > 0) {
                depth += t[at] == '{' ? 1 : t[at] == '}' ? -1 : 0;
                ++at;
            }
            if (depth != 0) {
                error = "the style sheet has an unterminated block";
                return false;
            }
            MediaCondition media;
            // Blocks other than @media, or @media blocks whose condition doesn't parse, are
            // skipped whole, so "@font-face { src: x; }" adds nothing.
            if (prelude.starts_with("@media") && parse_media(prelude.substr(6), media)) {
                // at - 1 is the closing brace, so inner holds only the block's contents.
                const std::string_view inner = t.substr(begin, at - 1 - begin);
                size_t j = 0;
                while (true) {
                    const size_t o = inner.find('{', j);
                    if (o == std::string_view::npos) break;
                    // Inner rules are matched brace to brace without counting depth; a rule
                    // missing its '}' ends the scan without an error.
                    const size_t c = inner.find('}', o);
                    if (c == std::string_view::npos) break;
                    add_rules(inner.substr(j, o - j), inner.substr(o + 1, c - o - 1), &media, sheet);
                    j = c + 1;
                }
            }
            i = at;
            continue;
        }
        // A plain rule's body ends at the first '}', so the body can't contain braces.
        const size_t close = t.find('}', open);
        if (close == std::string_view::npos) {
            error = "the style sheet has an unterminated block";
            return false;
        }
        add_rules(prelude, t.substr(open + 1, close - open - 1), nullptr, sheet);
        i = close + 1;
    }
    return true;
}

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts transparent, white and black, and #rgb, #rgba, #rrggbb or #rrggbbaa, with alpha
// defaulting to 255. out is written only on success.
bool parse_colour(std::string_view v, Colour& out) {
    if (v == "transparent") {
        out = {0, 0, 0, 0};
        return true;
    }
    if (v == "white") {
        out = {255, 255, 255, 255};
        return true;
    }
    if (v == "black") {
        out = {0, 0, 0, 255};
        return true;
    }
    // Every digit is checked before decoding, so hex never returns -1 inside the sums below.
    if (v.size() < 2 || v[0] != '#') return false;
    v.remove_prefix(1);
    for (char c : v) {
        if (hex(c) < 0) return false;
    }
    auto pair = [&](size_t at) { return static_cast<std::uint8_t>(hex(v[at]) * 16 + hex(v[at + 1])); };
    // A single digit stands for a repeated pair, so multiplying by 17 maps "f" to 255 and "a" to
    // 170.
    auto single = [&](size_t at) { return static_cast<std::uint8_t>(hex(v[at]) * 17); };
    if (v.size() == 3 || v.size() == 4) {
        out = {single(0), single(1), single(2), v.size() == 4 ? single(3) : std::uint8_t{255}};
    } else if (v.size() == 6 || v.size() == 8) {
        out = {pair(0), pair(2), pair(4), v.size() == 8 ? pair(6) : std::uint8_t{255}};
    } else {
        return false;
    }
    return true;
}

// auto gives a default Length and none gives the none kind. px, and a bare 0, stay as written. dp
// is multiplied by dp_ratio into pixels, so 18dp at ratio 2 is px 36. % stays a percentage for
// later resolution. Any other unit, or a bare nonzero number, fails.
bool parse_length(std::string_view v, float dp_ratio, Length& out) {
    if (v == "auto") {
        out = {};
        return true;
    }
    if (v == "none") {
        out = {Length::Kind::none, 0};
        return true;
    }
    float value = 0;
    std::string_view unit;
    if (!parse_number(v, value, unit)) return false;
    if (unit == "px" || (unit.empty() && value == 0)) {
        out = Length::px(value);
    } else if (unit == "dp") {
        out = Length::px(value * dp_ratio);
    } else if (unit == "%") {
        out = Length::percent(value);
    } else {
        return false;
    }
    return true;
}

// Only lengths that come out in pixels pass, so auto, none and percentages fail.
bool parse_px(std::string_view v, float dp_ratio, float& out) {
    Length l;
    if (!parse_length(v, dp_ratio, l) || l.kind != Length::Kind::px) return false;
    out = l.value;
    return true;
}

// One to four lengths, as the box shorthands take them.
bool parse_edges(std::string_view v, float dp_ratio, LengthEdges& out) {
    // Follows the CSS shorthand order: "1dp 2dp 3dp" at ratio 2 gives top 2, right 4, bottom 6,
    // and left copied from right, 4. Every word is parsed into l before out is touched, so one bad
    // word leaves out unchanged.
    const auto w = words(v);
    if (w.empty() || w.size() > 4) return false;
    Length l[4];
    for (size_t i = 0; i < w.size(); ++i) {
        if (!parse_length(w[i], dp_ratio, l[i])) return false;
    }
    const size_t n = w.size();
    out.top = l[0];
    out.right = n > 1 ? l[1] : l[0];
    out.bottom = n > 2 ? l[2] : l[0];
    out.left = n > 3 ? l[3] : out.right;
    return true;
}

}  // namespace

// Sets one property of s from d and returns whether the property was known and its value accepted.
// On false, that property keeps the value it had. dp is the pixel ratio applied to dp units.
bool apply_declaration(ComputedStyle& s, const Declaration& d, const ComputedStyle* parent, float dp) {
    const std::string& p = d.property;
    const std::string_view v = d.value;
    if (p == "display") {
        if (v == "block")
            s.display = Display::block;
        else if (v == "flex")
            s.display = Display::flex;
        else if (v == "inline")
            s.display = Display::inline_;
        else if (v == "none")
            s.display = Display::none;
        else
            return false;
        return true;
    }
    if (p == "flex-direction") {
        if (v == "row")
            s.flex_direction = FlexDirection::row;
        else if (v == "column")
            s.flex_direction = FlexDirection::column;
        else
            return false;
        return true;
    }
    if (p == "align-items") {
        if (v == "center")
            s.align_items = AlignItems::center;
        else if (v == "stretch")
            s.align_items = AlignItems::stretch;
        else if (v == "flex-start")
            s.align_items = AlignItems::flex_start;
        else if (v == "flex-end")
            s.align_items = AlignItems::flex_end;
        else
            return false;
        return true;
    }
    if (p == "text-align") {
        if (v == "left")
            s.text_align = TextAlign::left;
        else if (v == "center")
            s.text_align = TextAlign::center;
        else if (v == "right")
            s.text_align = TextAlign::right;
        else
            return false;
        return true;
    }
    if (p == "visibility") {
        if (v == "visible")
            s.visible = true;
        else if (v == "hidden")
            s.visible = false;
        else
            return false;
        return true;
    }
    if (p == "color") return parse_colour(v, s.colour);
    if (p == "background-color") return parse_colour(v, s.background);
    if (p == "font-family") {
        s.font_family = std::string(v);
        return true;
    }
    if (p == "font-size") {
        Length l;
        if (!parse_length(v, dp, l) || (l.kind != Length::Kind::px && l.kind != Length::Kind::percent)) return false;
        // font-size is resolved to pixels at once. A percentage is taken of the parent's font
        // size, or of 12 without a parent, so 150% under a 20 px parent is 30. The kind check
        // above refuses auto and none.
        s.font_size = l.resolve(parent != nullptr ? parent->font_size : 12.0f, 0);
        return true;
    }
    if (p == "width") return parse_length(v, dp, s.width);
    if (p == "height") return parse_length(v, dp, s.height);
    if (p == "min-height") return parse_length(v, dp, s.min_height);
    if (p == "max-width") return parse_length(v, dp, s.max_width);
    if (p == "margin") return parse_edges(v, dp, s.margin);
    if (p == "padding") return parse_edges(v, dp, s.padding);
    if (p == "margin-top") return parse_length(v, dp, s.margin.top);
    if (p == "margin-right") return parse_length(v, dp, s.margin.right);
    if (p == "margin-bottom") return parse_length(v, dp, s.margin.bottom);
    if (p == "margin-left") return parse_length(v, dp, s.margin.left);
    if (p == "padding-top") return parse_length(v, dp, s.padding.top);
    if (p == "padding-right") return parse_length(v, dp, s.padding.right);
    if (p == "padding-bottom") return parse_length(v, dp, s.padding.bottom);
    if (p == "padding-left") return parse_length(v, dp, s.padding.left);
    if (p == "border") {
        // A width and a colour, in either order.
        float width = s.border.top;
        Colour colour = s.border_colour;
        for (std::string_view w : words(v)) {
            if (!parse_px(w, dp, width) && !parse_colour(w, colour)) return false;
        }
        s.border = {width, width, width, width};
        s.border_colour = colour;
        return true;
    }
    return false;
}

ComputedStyle compute_style(const StyleSheet& sheet, const Element& element, const ComputedStyle* parent,
                            const MediaEnvironment& media) {
    // Only colour, font size, font family, text alignment and visibility come from parent; every
    // other field starts from ComputedStyle's defaults.
    ComputedStyle s;
    if (parent != nullptr) {
        s.colour = parent->colour;
        s.font_size = parent->font_size;
        s.font_family = parent->font_family;
        s.text_align = parent->text_align;
        s.visible = parent->visible;
    }
    const std::string& tag = element.tag();
    // Tag defaults are set before the rules so a rule can still override them.
    if (tag == "rml" || tag == "body") s.display = Display::block;
    if (tag == "head" || tag == "link" || tag == "style" || tag == "title" || tag == "script") {
        s.display = Display::none;
    }
    std::vector<const StyleRule*> matching;
    for (const StyleRule& rule : sheet.rules) {
        // Rules inside a media block whose condition fails are skipped before any matching.
        if (rule.has_media && !rule.media.holds(media.width, media.height, media.dp_ratio)) continue;
        if (rule.selector.matches(element)) matching.push_back(&rule);
    }
    // Sorts lowest specificity first and, at equal specificity, earlier order first, so the winner
    // writes last. For example, "#s.rejected" (10100) beats "#s" (10000) and the later "p" (1).
    std::stable_sort(matching.begin(), matching.end(), [](const StyleRule* a, const StyleRule* b) {
        const int sa = a->selector.specificity(), sb = b->selector.specificity();
        return sa != sb ? sa < sb : a->order < b->order;
    });
    for (const StyleRule* rule : matching) {
        // apply_declaration's result is ignored, so a bad declaration is simply passed over.
        for (const Declaration& d : rule->declarations) apply_declaration(s, d, parent, media.dp_ratio);
    }
    // The element's own properties go after every sheet rule and override the sheet's values.
    for (const auto& [name, value] : element.properties()) {
        apply_declaration(s, {name, value}, parent, media.dp_ratio);
    }
    return s;
}

}  // namespace setup_ui
