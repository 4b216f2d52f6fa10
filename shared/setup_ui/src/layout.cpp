/*
 * Computes a tree of positioned boxes for a styled element tree. layout_document styles the root
 * and lays it out at the origin, against the viewport size. block resolves margins, padding and
 * width, then hands the content area to flow, which stacks blocks and breaks inline text into
 * lines, or to flex, which places a single line of items and aligns them on the cross axis. Both
 * of those call block back for each child element. Styles are recomputed from the sheet and the
 * parent style whenever needed, rather than stored on elements. hit_test and find_box search the
 * finished tree.
 */
#include "setup_ui/layout.h"

#include <algorithm>
#include <cctype>

namespace setup_ui {

namespace {

// A piece of inline text together with the style its words are measured and drawn with. One inline
// subtree can yield several runs.
struct Run {
    std::string text;
    ComputedStyle style;
};

// Holds only references to the sheet, the media and the metrics, so these must outlive the layout
// call.
class Layouter {
public:
    Layouter(const StyleSheet& sheet, const MediaEnvironment& media, TextMetrics& metrics)
        : sheet_(sheet), media_(media), metrics_(metrics) {}

    // Lays `element` out with its margin box's top-left at (x, y) inside a containing block of the given
    // content width and height (height < 0: not definite). `shrink` sizes an auto width to the content.
    LayoutBox block(const Element& element, const ComputedStyle& style, float x, float y, float cb_width,
                    float cb_height, bool shrink);

    // Computed afresh on every call, so one element may be styled several times, for example by
    // max_content and again by block.
    ComputedStyle style_of(const Element& e, const ComputedStyle* parent) {
        return compute_style(sheet_, e, parent, media_);
    }

private:
    float max_content(const Element& element, const ComputedStyle& style, float cb_width);
    void collect_runs(const Element& element, const ComputedStyle& style, std::vector<Run>& runs);
    float inline_width(const std::vector<Run>& runs);
    float lay_lines(const std::vector<Run>& runs, float x, float y, float width, TextAlign align,
                    std::vector<TextFragment>& out);
    float flow(LayoutBox& box, const Element& element, float content_x, float content_y, float width, float height);
    float flex(LayoutBox& box, const Element& element, float content_x, float content_y, float width, float height);

    const StyleSheet& sheet_;
    const MediaEnvironment& media_;
    TextMetrics& metrics_;
};

// Text nodes always count as inline, whatever style they are given.
bool is_inline(const Element& e, const ComputedStyle& s) { return e.is_text() || s.display == Display::inline_; }

// Splits on runs of any whitespace and drops empty pieces. "  a  b " gives {"a","b"}, and
// all-blank text gives no words.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// A text element yields a single run. Otherwise, direct text children take the given style, inline
// element children recurse with their own style, and block, flex and hidden children contribute
// nothing.
void Layouter::collect_runs(const Element& element, const ComputedStyle& style, std::vector<Run>& runs) {
    if (element.is_text()) {
        runs.push_back({element.text(), style});
        return;
    }
    for (const auto& child : element.children()) {
        if (child->is_text()) {
            runs.push_back({child->text(), style});
        } else {
            const ComputedStyle cs = style_of(*child, &style);
            if (cs.display == Display::inline_) collect_runs(*child, cs, runs);
        }
    }
}

// This is the width of all words set on one line, each gap being a space in the font size of the
// following word. Example: words 30 and 20 wide with a 5-wide space give 55.
float Layouter::inline_width(const std::vector<Run>& runs) {
    float width = 0;
    bool first = true;
    for (const Run& run : runs) {
        for (const std::string& word : split_words(run.text)) {
            if (!first) width += metrics_.text_width(" ", run.style.font_size);
            width += metrics_.text_width(word, run.style.font_size);
            first = false;
        }
    }
    return width;
}

// Greedy line breaking at spaces; a word wider than the line gets a line of its own. Returns the height.
float Layouter::lay_lines(const std::vector<Run>& runs, float x, float y, float width, TextAlign align,
                          std::vector<TextFragment>& out) {
    // The style pointer points into runs, which outlives this function.
    struct Word {
        std::string text;
        const ComputedStyle* style;
        float width;
    };
    std::vector<Word> all;
    for (const Run& run : runs) {
        for (std::string& w : split_words(run.text)) {
            const float ww = metrics_.text_width(w, run.style.font_size);
            all.push_back({std::move(w), &run.style, ww});
        }
    }
    float top = y;
    size_t i = 0;
    while (i < all.size()) {
        // Words of one line, merged into one fragment per style.
        size_t end = i;
        float line_width = 0;
        // A word joins the line while it fits. The first word of a line is always taken, so the
        // loop always advances. Example: width 100, words of 60, 30 and 20 with a space of 5: 60
        // fits, 95 fits, and 120 breaks, so the third word starts the next line.
        while (end < all.size()) {
            const float space = end > i ? metrics_.text_width(" ", all[end].style->font_size) : 0;
            if (end > i && line_width + space + all[end].width > width) break;
            line_width += space + all[end].width;
            ++end;
        }
        // Height and ascent are maxima over the line's words, so all fragments of a line with
        // mixed font sizes share one height and one ascent.
        float line_height = 0, ascent = 0;
        for (size_t k = i; k < end; ++k) {
            line_height = std::max(line_height, metrics_.line_height(all[k].style->font_size));
            ascent = std::max(ascent, metrics_.ascent(all[k].style->font_size));
        }
        float pen = x;
        // The leftover width is split for center and given entirely to the left for right
        // alignment. It is negative when a lone word overflows, which pushes that word left of x.
        if (align == TextAlign::center) pen = x + (width - line_width) / 2;
        if (align == TextAlign::right) pen = x + width - line_width;
        for (size_t k = i; k < end; ++k) {
            const ComputedStyle& s = *all[k].style;
            const float space = k > i ? metrics_.text_width(" ", s.font_size) : 0;
            // A word is merged only into a fragment on this same line (y == top) with the same
            // font size and colour. Its gap is included in the merged width.
            if (!out.empty() && k > i && out.back().y == top && out.back().font_size == s.font_size &&
                out.back().colour == s.colour) {
                out.back().text += " " + all[k].text;
                out.back().width += space + all[k].width;
            } else {
                // A new fragment starts after its gap, so a style change mid-line keeps the space
                // before the word.
                out.push_back({all[k].text, pen + space, top, all[k].width, line_height, ascent, s.font_size, s.colour,
                               s.visible});
            }
            pen += space + all[k].width;
        }
        top += line_height;
        i = end;
    }
    // The result is the total height of all lines, and 0 when there are no words.
    return top - y;
}

// This is the preferred width without any wrapping, including padding and border but not the
// element's own margins. Percent padding resolves against cb_width. Block children add their
// margins and are summed in a row flex and maximised otherwise. Inline content counts as one
// unbroken line.
float Layouter::max_content(const Element& element, const ComputedStyle& style, float cb_width) {
    const float frame = style.padding.left.resolve(cb_width, 0) + style.padding.right.resolve(cb_width, 0) +
                        style.border.left + style.border.right;
    // A fixed width ends the search. Example: width 100, padding 10 and 10, border 1 and 1 gives
    // 122.
    if (style.width.kind == Length::Kind::px) return style.width.value + frame;
    float inner = 0;
    std::vector<Run> runs;
    const bool row = style.display == Display::flex && style.flex_direction == FlexDirection::row;
    for (const auto& child : element.children()) {
        if (child->is_text()) {
            runs.push_back({child->text(), style});
            continue;
        }
        const ComputedStyle cs = style_of(*child, &style);
        if (cs.display == Display::none) continue;
        if (cs.display == Display::inline_) {
            collect_runs(*child, cs, runs);
            continue;
        }
        const float w = max_content(*child, cs, cb_width) + cs.margin.left.resolve(cb_width, 0) +
                        cs.margin.right.resolve(cb_width, 0);
        inner = row ? inner + w : std::max(inner, w);
    }
    inner = std::max(inner, inline_width(runs));
    return inner + frame;
}

LayoutBox Layouter::block(const Element& element, const ComputedStyle& style, float x, float y, float cb_width,
                          float cb_height, bool shrink) {
    LayoutBox box;
    box.element = &element;
    box.style = style;
    const ComputedStyle& s = box.style;
    box.margin = {s.margin.top.resolve(cb_width, 0), s.margin.right.resolve(cb_width, 0),
                  s.margin.bottom.resolve(cb_width, 0), s.margin.left.resolve(cb_width, 0)};
    box.padding = {s.padding.top.resolve(cb_width, 0), s.padding.right.resolve(cb_width, 0),
                   s.padding.bottom.resolve(cb_width, 0), s.padding.left.resolve(cb_width, 0)};
    const float frame_x = box.padding.left + box.padding.right + s.border.left + s.border.right;
    const float frame_y = box.padding.top + box.padding.bottom + s.border.top + s.border.bottom;
    // Example: cb_width 400, margins 20 and 20, padding 10 and 10, border 1 and 1 gives 338. A
    // negative value is clamped to 0.
    const float available = std::max(0.0f, cb_width - box.margin.left - box.margin.right - frame_x);
    float content_width = available;
    // Px and percent widths are explicit, with percent resolved against the containing width. An
    // auto width fills the available width unless shrink asks for max-content, capped at
    // available.
    if (s.width.kind == Length::Kind::px || s.width.kind == Length::Kind::percent) {
        content_width = s.width.resolve(cb_width, available);
    } else if (shrink) {
        // max_content includes padding and border, so frame_x is taken off to get a content width.
        content_width = std::min(available, std::max(0.0f, max_content(element, s, cb_width) - frame_x));
    }
    if (s.max_width.kind == Length::Kind::px || s.max_width.kind == Length::Kind::percent) {
        // max-width caps whichever width was chosen above.
        content_width = std::min(content_width, s.max_width.resolve(cb_width, content_width));
    }
    content_width = std::max(0.0f, content_width);
    // -1 means the height is not definite. Percent heights resolve only against a definite
    // containing height.
    float specified_height = -1;
    if (s.height.kind == Length::Kind::px) specified_height = s.height.value;
    if (s.height.kind == Length::Kind::percent && cb_height >= 0) specified_height = s.height.resolve(cb_height, 0);
    // The root fills the viewport, so percentages of heights below it are definite.
    if (element.parent() == nullptr && specified_height < 0 && cb_height >= 0) {
        specified_height = std::max(
            0.0f, cb_height - frame_y - s.margin.top.resolve(cb_width, 0) - s.margin.bottom.resolve(cb_width, 0));
    }
    // box.x and box.y are the border box's top-left corner. x and y were the margin box's corner.
    box.x = x + box.margin.left;
    box.y = y + box.margin.top;
    const float content_x = box.x + s.border.left + box.padding.left;
    const float content_y = box.y + s.border.top + box.padding.top;
    const float content_height = s.display == Display::flex
                                     ? flex(box, element, content_x, content_y, content_width, specified_height)
                                     : flow(box, element, content_x, content_y, content_width, specified_height);
    // A specified height wins even when the content is taller. min-height resolves against the
    // containing height, or against 0 when that height is not definite.
    float height = specified_height >= 0 ? specified_height : content_height;
    height = std::max(height, s.min_height.resolve(cb_height >= 0 ? cb_height : 0, 0));
    // The stored width and height are those of the border box.
    box.width = content_width + frame_x;
    box.height = height + frame_y;
    return box;
}

// Block children are stacked at cursor, each starting below the previous margin box, so a bottom
// margin and the next top margin add up rather than collapse. Consecutive inline content is
// gathered into runs and set as lines when a block interrupts it, and again at the end.
float Layouter::flow(LayoutBox& box, const Element& element, float content_x, float content_y, float width,
                     float height) {
    float cursor = content_y;
    std::vector<Run> runs;
    // Lines take the parent's text-align, and their fragments go into the parent box's text.
    auto flush = [&]() {
        if (runs.empty()) return;
        cursor += lay_lines(runs, content_x, cursor, width, box.style.text_align, box.text);
        runs.clear();
    };
    for (const auto& child : element.children()) {
        if (child->is_text()) {
            runs.push_back({child->text(), box.style});
            continue;
        }
        const ComputedStyle cs = style_of(*child, &box.style);
        if (cs.display == Display::none) continue;
        if (is_inline(*child, cs)) {
            collect_runs(*child, cs, runs);
            continue;
        }
        flush();
        // A child's containing block is this content width and this box's specified height, which
        // is -1 when it is not definite.
        LayoutBox child_box = block(*child, cs, content_x, cursor, width, height, false);
        cursor = child_box.y + child_box.height + child_box.margin.bottom;
        box.children.push_back(std::move(child_box));
    }
    flush();
    return cursor - content_y;
}

// Items are placed one after another in a single line, with no wrapping, growing or shrinking.
float Layouter::flex(LayoutBox& box, const Element& element, float content_x, float content_y, float width,
                     float height) {
    const ComputedStyle& s = box.style;
    const bool row = s.flex_direction == FlexDirection::row;
    const AlignItems align = s.align_items;
    // Items: every child element; text directly inside a flex container is not part of this screen's subset.
    float main = row ? content_x : content_y;
    float cross = 0;
    for (const auto& child : element.children()) {
        if (child->is_text()) continue;
        const ComputedStyle cs = style_of(*child, &s);
        if (cs.display == Display::none) continue;
        // Row items, and column items that are not stretched, shrink to their content. Stretched
        // column items fill the width.
        const bool shrink = row || align != AlignItems::stretch;
        // In a row, each item's containing width is what earlier items have left. block clamps it
        // at 0 once the row is full.
        LayoutBox item = row ? block(*child, cs, main, content_y, width - (main - content_x), height, shrink)
                             : block(*child, cs, content_x, main, width, height, shrink);
        if (row) {
            main = item.x + item.width + item.margin.right;
            cross = std::max(cross, item.margin.top + item.height + item.margin.bottom);
        } else {
            main = item.y + item.height + item.margin.bottom;
            cross = std::max(cross, item.margin.left + item.width + item.margin.right);
        }
        box.children.push_back(std::move(item));
    }
    const float used = main - (row ? content_x : content_y);
    // In a row, the cross size is the tallest item, raised to the definite height if there is one,
    // or else to min-height. min-height here resolves against 0. In a column, the cross size is
    // the content width.
    float line = row ? cross : width;
    if (row) {
        const float min_height = s.min_height.resolve(0, 0);
        line = std::max(line, height >= 0 ? height : std::max(min_height, cross));
    }
    // Cross-axis placement: shift each item (and everything inside it) by the offset.
    for (LayoutBox& item : box.children) {
        const float outer = row ? item.margin.top + item.height + item.margin.bottom
                                : item.margin.left + item.width + item.margin.right;
        float offset = 0;
        if (align == AlignItems::center) offset = (line - outer) / 2;
        if (align == AlignItems::flex_end) offset = line - outer;
        if (offset == 0) continue;
        struct Shift {
            // Positions are absolute, so the whole subtree, with all of its text, must move
            // together.
            static void apply(LayoutBox& b, float dx, float dy) {
                b.x += dx;
                b.y += dy;
                for (TextFragment& t : b.text) {
                    t.x += dx;
                    t.y += dy;
                }
                for (LayoutBox& c : b.children) apply(c, dx, dy);
            }
        };
        Shift::apply(item, row ? 0 : offset, row ? offset : 0);
    }
    // A row reports its cross size as its height. A column reports how far its items reached along
    // the main axis.
    return row ? line : used;
}

}  // namespace

LayoutBox layout_document(const Element& root, const StyleSheet& sheet, const MediaEnvironment& media,
                          TextMetrics& metrics) {
    Layouter layouter(sheet, media, metrics);
    const ComputedStyle style = layouter.style_of(root, nullptr);
    // The root's containing block is the viewport.
    return layouter.block(root, style, 0, 0, media.width, media.height, false);
}

namespace {

// Children are searched last-first, so later siblings win over earlier ones. A child can be hit
// outside its parent's rectangle, and inside a hidden parent, because boxes do not clip.
const Element* hit(const LayoutBox& box, float x, float y) {
    for (auto it = box.children.rbegin(); it != box.children.rend(); ++it) {
        if (const Element* found = hit(*it, x, y)) return found;
    }
    if (!box.style.visible) return nullptr;
    // The rectangle is half-open, so a point on the right or bottom edge misses.
    if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) return box.element;
    return nullptr;
}

}  // namespace

const Element* hit_test(const LayoutBox& root, float x, float y) { return hit(root, x, y); }

// The search is depth-first, parent before children, and returns the first match, or null when the
// element has no box.
const LayoutBox* find_box(const LayoutBox& root, const Element* element) {
    if (root.element == element) return &root;
    for (const LayoutBox& child : root.children) {
        if (const LayoutBox* found = find_box(child, element)) return found;
    }
    return nullptr;
}

}  // namespace setup_ui
