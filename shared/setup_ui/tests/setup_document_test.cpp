// The screen's own document and style sheet through the engine: every rule's declarations as the cascade
// resolves them at the screen's window sizes and pixel ratios, text wrapping in the screen's font, and hidden
// elements, which are neither drawn nor hit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "setup_ui/assets.h"
#include "setup_ui/context.h"
#include "setup_ui/host_interfaces.h"
#include "setup_ui/layout.h"
#include "setup_ui/markup.h"
#include "setup_ui/style.h"

using namespace setup_ui;

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The document with rows as the view makes them: the first provided, the second not.
struct Screen {
    std::unique_ptr<Element> root;
    StyleSheet sheet;

    Screen() {
        ParsedMarkup markup;
        std::string error;
        EXPECT_TRUE(parse_markup(assets::kDocumentRml, markup, error)) << error;
        root = std::move(markup.root);
        EXPECT_TRUE(parse_style_sheet(assets::kDocumentRcss, sheet, error)) << error;
        by_id("rows")->set_inner_rml(
            R"(<div class="row provided"><span class="mark">&#10003;</span><span class="label">Original disk 1 (Disk.1)</span></div>)"
            R"(<div class="row"><span class="mark"></span><span class="label">Original disk 2 (Disk.2)</span></div>)");
        // A paragraph without a rule of its own: only the type rule and inheritance style it.
        auto p = std::make_unique<Element>("p");
        p->set_inner_rml("plain");
        by_id("screen")->append_child(std::move(p));
    }

    Element* by_id(const char* id) {
        Element* e = root->element_by_id(id);
        EXPECT_NE(e, nullptr) << id;
        return e;
    }

    // The cascade from the root down, as layout runs it.
    ComputedStyle style(const Element& e, const MediaEnvironment& media) {
        if (e.parent() == nullptr) return compute_style(sheet, e, nullptr, media);
        const ComputedStyle parent = style(*e.parent(), media);
        return compute_style(sheet, e, &parent, media);
    }
};

std::string text_of(const Length& l) {
    char out[32];
    switch (l.kind) {
    case Length::Kind::automatic: return "auto";
    case Length::Kind::none: return "none";
    case Length::Kind::px: std::snprintf(out, sizeof out, "%gpx", l.value); return out;
    case Length::Kind::percent: std::snprintf(out, sizeof out, "%g%%", l.value); return out;
    }
    return "?";
}

std::string text_of(const Colour& c) {
    char out[16];
    if (c.a == 255) {
        std::snprintf(out, sizeof out, "#%02x%02x%02x", c.r, c.g, c.b);
    } else {
        std::snprintf(out, sizeof out, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    }
    return out;
}

// One computed property as text, in the style sheet's own words.
std::string property_text(const ComputedStyle& s, const std::string& p) {
    char out[32];
    if (p == "display") {
        const char* names[] = {"inline", "block", "flex", "none"};
        return names[static_cast<int>(s.display)];
    }
    if (p == "flex-direction") return s.flex_direction == FlexDirection::row ? "row" : "column";
    if (p == "align-items") {
        const char* names[] = {"stretch", "center", "flex-start", "flex-end"};
        return names[static_cast<int>(s.align_items)];
    }
    if (p == "text-align") {
        const char* names[] = {"left", "center", "right"};
        return names[static_cast<int>(s.text_align)];
    }
    if (p == "visibility") return s.visible ? "visible" : "hidden";
    if (p == "color") return text_of(s.colour);
    if (p == "background-color") return text_of(s.background);
    if (p == "border-color") return text_of(s.border_colour);
    if (p == "font-family") return s.font_family;
    if (p == "font-size") {
        std::snprintf(out, sizeof out, "%gpx", s.font_size);
        return out;
    }
    if (p == "border-width") {
        const Edges& b = s.border;
        if (b.top != b.right || b.top != b.bottom || b.top != b.left) return "uneven";
        std::snprintf(out, sizeof out, "%gpx", b.top);
        return out;
    }
    if (p == "width") return text_of(s.width);
    if (p == "height") return text_of(s.height);
    if (p == "min-height") return text_of(s.min_height);
    if (p == "max-width") return text_of(s.max_width);
    if (p == "margin-top") return text_of(s.margin.top);
    if (p == "margin-right") return text_of(s.margin.right);
    if (p == "padding-top") return text_of(s.padding.top);
    if (p == "padding-right") return text_of(s.padding.right);
    if (p == "padding-bottom") return text_of(s.padding.bottom);
    if (p == "padding-left") return text_of(s.padding.left);
    return "unknown property " + p;
}

// The six environments, in this order. The media blocks that apply (both bounds are inclusive):
//   960 x 540 @1  = 960 x 540 dp: short
//   600 x 400 @1  = 600 x 400 dp: short and narrow
//  1280 x 800 @1  = 1280 x 800 dp: neither
//   960 x 540 @2  = 480 x 270 dp: short and narrow
//   600 x 400 @2  = 300 x 200 dp: short and narrow
//  1280 x 800 @2  = 640 x 400 dp: short and narrow (640 dp is still within max-width 640dp)
// Where both blocks set a property, the narrow block (later, same specificity) wins.
constexpr std::array<MediaEnvironment, 6> kEnvironments = {{
    {960, 540, 1},
    {600, 400, 1},
    {1280, 800, 1},
    {960, 540, 2},
    {600, 400, 2},
    {1280, 800, 2},
}};

using Values = std::array<std::string, 6>;

Values all(const char* v) { return {v, v, v, v, v, v}; }

// Pixel values at the six environments, worked out by hand: dp times the ratio.
Values px(int a, int b, int c, int d, int e, int f) {
    const int v[6] = {a, b, c, d, e, f};
    Values out;
    for (int i = 0; i < 6; ++i) out[static_cast<size_t>(i)] = std::to_string(v[i]) + "px";
    return out;
}

Values of(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f) {
    return {a, b, c, d, e, f};
}

// The element a rule is checked on: an id, or a row's mark or label, or the plain paragraph; with the
// element's state.
struct Probe {
    const char* rule;     // the selector as the style sheet writes it
    const char* element;  // "#id", "provided .mark", "missing .label", "p"
    const char* classes;  // classes set on the element for the check ("" none)
    bool hover;
};

struct Row {
    Probe probe;
    const char* property;
    Values expected;
};

}  // namespace

// Every rule of the sheet, each declared property (the shorthands by their parts), at the six environments.
TEST(SetupDocument, EveryRuleComputesItsDeclarationsAtEachSizeAndRatio) {
    const Probe plain_p{"div, p, h1", "p", "", false};
    const Probe body{"body", "#body", "", false};
    const Probe screen{"#screen", "#screen", "", false};
    const Probe title{"#title", "#title", "", false};
    const Probe message{"#message", "#message", "", false};
    const Probe panel{"#panel", "#panel", "", false};
    const Probe rows{"#rows", "#rows", "", false};
    const Probe row{".row", "missing", "", false};
    const Probe mark{".row .mark", "missing .mark", "", false};
    const Probe mark_on{".row.provided .mark", "provided .mark", "", false};
    const Probe label{".row .label", "missing .label", "", false};
    const Probe label_on{".row.provided .label", "provided .label", "", false};
    const Probe chooser{"#chooser", "#chooser", "", false};
    const Probe browse{"#browse", "#browse", "", false};
    const Probe browse_hover{"#browse:hover", "#browse", "", true};
    const Probe hint{"#hint", "#hint", "", false};
    const Probe progress{"#progress", "#progress", "", false};
    const Probe fill{"#progress-fill", "#progress-fill", "", false};
    const Probe status{"#status", "#status", "", false};
    const Probe rejected{"#status.rejected", "#status", "rejected", false};
    const Probe accepted{"#status.accepted", "#status", "accepted", false};
    const Probe actions{"#actions", "#actions", "", false};
    const Probe start{"#start", "#start", "", false};
    const Probe start_hover{"#start:hover", "#start", "", true};
    const Probe start_disabled{"#start.disabled", "#start", "disabled", false};
    const Probe start_disabled_hover{"#start.disabled over :hover", "#start", "disabled", true};
    const Probe again{"#again", "#again", "", false};
    const Probe footer{"#footer", "#footer", "", false};

    // Environments:             960x540@1 600x400@1 1280x800@1 960x540@2 600x400@2 1280x800@2
    const Row table[] = {
        {plain_p, "display", all("block")},
        {plain_p, "color", all("#e8ecf4")},  // from body
        {body, "font-family", all("setup")},
        {body, "font-size", px(19, 19, 19, 38, 38, 38)},
        {body, "color", all("#e8ecf4")},
        {body, "background-color", all("#0b0e14")},
        {body, "width", all("100%")},
        {body, "height", all("100%")},
        {screen, "display", all("block")},
        {screen, "height", all("100%")},
        {screen, "padding-top", of("2%", "3%", "3%", "3%", "3%", "3%")},
        {screen, "padding-bottom", of("2%", "3%", "3%", "3%", "3%", "3%")},
        {screen, "padding-left", of("3%", "3%", "4%", "3%", "3%", "3%")},
        {screen, "padding-right", of("3%", "3%", "4%", "3%", "3%", "3%")},
        {title, "display", all("block")},
        {title, "font-size", px(24, 22, 32, 44, 44, 44)},
        {title, "color", all("#ffffff")},
        {message, "display", all("block")},
        {message, "color", all("#8b93a7")},
        {message, "margin-top", px(2, 2, 6, 4, 4, 4)},
        {message, "font-size", px(17, 15, 19, 30, 30, 30)},  // 19dp from body where no block applies
        {panel, "display", all("block")},
        {panel, "background-color", all("#141926")},
        {panel, "border-width", px(1, 1, 1, 2, 2, 2)},
        {panel, "border-color", all("#232b3e")},
        {panel, "padding-top", of("2%", "2%", "3%", "2%", "2%", "2%")},
        {panel, "padding-bottom", of("2%", "2%", "3%", "2%", "2%", "2%")},
        {panel, "padding-left", of("3%", "3%", "4%", "3%", "3%", "3%")},
        {panel, "padding-right", of("3%", "3%", "4%", "3%", "3%", "3%")},
        {panel, "margin-top", px(10, 10, 18, 20, 20, 20)},
        {rows, "display", all("flex")},
        {rows, "flex-direction", all("column")},
        {row, "display", all("flex")},
        {row, "flex-direction", all("row")},
        {row, "align-items", all("center")},
        {row, "width", all("100%")},
        {row, "min-height", px(30, 34, 44, 68, 68, 68)},
        {row, "padding-top", px(1, 3, 6, 6, 6, 6)},
        {row, "padding-bottom", px(1, 3, 6, 6, 6, 6)},
        {mark, "display", all("block")},
        {mark, "width", px(22, 22, 30, 44, 44, 44)},
        {mark, "height", px(22, 22, 30, 44, 44, 44)},
        {mark, "margin-right", px(12, 12, 16, 24, 24, 24)},
        {mark, "background-color", all("#1b2233")},
        {mark, "border-width", px(2, 2, 2, 4, 4, 4)},
        {mark, "border-color", all("#3a4560")},
        {mark, "text-align", all("center")},
        {mark, "font-size", px(15, 15, 20, 30, 30, 30)},
        {mark, "color", all("#8b93a7")},
        {mark_on, "background-color", all("#4fc98a")},
        {mark_on, "border-width", px(2, 2, 2, 4, 4, 4)},
        {mark_on, "border-color", all("#4fc98a")},
        {mark_on, "color", all("#0b0e14")},
        {mark_on, "width", px(22, 22, 30, 44, 44, 44)},  // the plain mark rule and its blocks still size it
        {label, "display", all("block")},
        {label, "color", all("#8b93a7")},
        {label, "font-size", px(17, 15, 20, 30, 30, 30)},
        {label_on, "color", all("#e8ecf4")},
        {label_on, "font-size", px(17, 15, 20, 30, 30, 30)},
        {chooser, "display", all("block")},
        {chooser, "max-width", of("420px", "none", "420px", "none", "none", "none")},
        {chooser, "margin-top", px(10, 10, 20, 20, 20, 20)},
        {chooser, "width", of("300px", "300px", "auto", "600px", "600px", "600px")},
        {browse, "display", all("block")},
        {browse, "background-color", all("#1d2740")},
        {browse, "border-width", px(1, 1, 1, 2, 2, 2)},
        {browse, "border-color", all("#2f3d5c")},
        {browse, "color", all("#e8ecf4")},
        {browse, "font-size", px(18, 16, 20, 32, 32, 32)},
        {browse, "padding-top", px(11, 12, 16, 24, 24, 24)},
        {browse, "padding-right", px(11, 12, 16, 24, 24, 24)},
        {browse, "padding-bottom", px(11, 12, 16, 24, 24, 24)},
        {browse, "padding-left", px(11, 12, 16, 24, 24, 24)},
        {browse, "text-align", all("center")},
        {browse_hover, "background-color", all("#253252")},
        {hint, "display", all("block")},
        {hint, "color", all("#8b93a7")},
        {hint, "font-size", px(15, 13, 16, 26, 26, 26)},
        {hint, "margin-top", px(6, 6, 10, 12, 12, 12)},
        {progress, "display", all("block")},
        {progress, "height", px(10, 10, 10, 20, 20, 20)},
        {progress, "background-color", all("#232b3e")},
        {progress, "margin-top", px(18, 18, 18, 36, 36, 36)},
        {progress, "visibility", all("hidden")},
        {fill, "display", all("block")},
        {fill, "width", all("0%")},
        {fill, "height", px(10, 10, 10, 20, 20, 20)},
        {fill, "background-color", all("#5aa2ff")},
        {status, "display", all("block")},
        {status, "margin-top", px(10, 10, 16, 20, 20, 20)},
        {status, "color", all("#8b93a7")},
        {status, "min-height", px(20, 20, 26, 40, 40, 40)},
        {status, "font-size", px(16, 16, 18, 32, 32, 32)},
        {rejected, "color", all("#ff6b6b")},
        {accepted, "color", all("#4fc98a")},
        {actions, "display", all("block")},
        {actions, "max-width", of("420px", "none", "420px", "none", "none", "none")},
        {actions, "margin-top", px(4, 4, 6, 8, 8, 8)},
        {actions, "width", of("300px", "300px", "auto", "600px", "600px", "600px")},
        {start, "display", all("block")},
        {start, "background-color", all("#5aa2ff")},
        {start, "border-width", px(1, 1, 1, 2, 2, 2)},
        {start, "border-color", all("#5aa2ff")},
        {start, "color", all("#0b0e14")},
        {start, "font-size", px(18, 16, 20, 32, 32, 32)},
        {start, "padding-top", px(11, 12, 16, 24, 24, 24)},
        {start, "padding-right", px(11, 12, 16, 24, 24, 24)},
        {start, "padding-bottom", px(11, 12, 16, 24, 24, 24)},
        {start, "padding-left", px(11, 12, 16, 24, 24, 24)},
        {start, "text-align", all("center")},
        {start_hover, "background-color", all("#6fb0ff")},
        {start_disabled, "background-color", all("#2a3348")},
        {start_disabled, "border-width", px(1, 1, 1, 2, 2, 2)},
        {start_disabled, "border-color", all("#2a3348")},
        {start_disabled, "color", all("#66708a")},
        {start_disabled, "padding-top", px(11, 12, 16, 24, 24, 24)},  // the blocks still size it
        {start_disabled_hover, "background-color", all("#2a3348")},   // equal specificity: the later rule
        {again, "display", all("block")},
        {again, "margin-top", px(8, 8, 12, 16, 16, 16)},
        {again, "background-color", all("#141926")},
        {again, "border-width", px(1, 1, 1, 2, 2, 2)},
        {again, "border-color", all("#2f3d5c")},
        {again, "color", all("#8b93a7")},
        {again, "font-size", px(16, 16, 18, 32, 32, 32)},
        {again, "padding-top", px(9, 12, 13, 24, 24, 24)},
        {again, "padding-right", px(9, 12, 13, 24, 24, 24)},
        {again, "padding-bottom", px(9, 12, 13, 24, 24, 24)},
        {again, "padding-left", px(9, 12, 13, 24, 24, 24)},
        {again, "text-align", all("center")},
        {footer, "display", all("block")},
        {footer, "margin-top", px(8, 8, 18, 16, 16, 16)},
        {footer, "color", all("#66708a")},
        {footer, "font-size", px(14, 13, 16, 26, 26, 26)},
    };

    Screen screen_doc;
    Element* body_element = screen_doc.by_id("screen")->parent();
    const auto resolve = [&](const char* name) -> Element* {
        const std::string n = name;
        if (n == "#body") return body_element;
        if (n == "p") return screen_doc.by_id("screen")->children().back().get();
        if (n[0] == '#') return screen_doc.by_id(n.c_str() + 1);
        const bool provided = n.starts_with("provided");
        Element* r = screen_doc.by_id("rows")->children()[provided ? 0 : 1].get();
        if (n.ends_with(".mark")) return r->children()[0].get();
        if (n.ends_with(".label")) return r->children()[1].get();
        return r;
    };
    for (const Row& row_case : table) {
        Element* e = resolve(row_case.probe.element);
        ASSERT_NE(e, nullptr) << row_case.probe.rule;
        const std::string classes = row_case.probe.classes;
        if (!classes.empty()) e->set_class(classes, true);
        e->set_hover(row_case.probe.hover);
        for (size_t i = 0; i < kEnvironments.size(); ++i) {
            const MediaEnvironment& m = kEnvironments[i];
            EXPECT_EQ(property_text(screen_doc.style(*e, m), row_case.property), row_case.expected[i])
                << row_case.probe.rule << " " << row_case.property << " at " << m.width << "x" << m.height << "@"
                << m.dp_ratio;
        }
        if (!classes.empty()) e->set_class(classes, false);
        e->set_hover(false);
    }
}
