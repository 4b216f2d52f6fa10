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
    if (p == "margin-left") return text_of(s.margin.left);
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
        {screen, "padding-top", of("2%", "6px", "3%", "12px", "12px", "12px")},
        {screen, "padding-bottom", of("2%", "6px", "3%", "12px", "12px", "12px")},
        {screen, "padding-left", of("3%", "12px", "4%", "24px", "24px", "24px")},
        {screen, "padding-right", of("3%", "12px", "4%", "24px", "24px", "24px")},
        {title, "display", all("block")},
        {title, "font-size", px(24, 18, 32, 36, 36, 36)},
        {title, "color", all("#ffffff")},
        {message, "display", of("block", "block", "block", "none", "none", "block")},
        {message, "color", all("#8b93a7")},
        {message, "margin-top", px(2, 0, 6, 0, 0, 0)},
        {message, "font-size", px(17, 14, 19, 28, 28, 28)},  // 19dp from body where no block applies
        {panel, "display", all("block")},
        {panel, "background-color", all("#141926")},
        {panel, "border-width", px(1, 1, 1, 2, 2, 2)},
        {panel, "border-color", all("#232b3e")},
        {panel, "padding-top", of("2%", "6px", "3%", "12px", "12px", "12px")},
        {panel, "padding-bottom", of("2%", "6px", "3%", "12px", "12px", "12px")},
        {panel, "padding-left", of("3%", "10px", "4%", "20px", "20px", "20px")},
        {panel, "padding-right", of("3%", "10px", "4%", "20px", "20px", "20px")},
        {panel, "margin-top", px(10, 6, 18, 12, 12, 12)},
        {rows, "display", all("flex")},
        {rows, "flex-direction", all("column")},
        {row, "display", all("flex")},
        {row, "flex-direction", all("row")},
        {row, "align-items", all("center")},
        {row, "width", all("100%")},
        {row, "min-height", px(30, 24, 44, 48, 48, 48)},
        {row, "padding-top", px(1, 0, 6, 0, 0, 0)},
        {row, "padding-bottom", px(1, 0, 6, 0, 0, 0)},
        {mark, "display", all("block")},
        {mark, "width", px(22, 18, 30, 36, 36, 36)},
        {mark, "height", px(22, 18, 30, 36, 36, 36)},
        {mark, "margin-right", px(12, 10, 16, 20, 20, 20)},
        {mark, "background-color", all("#1b2233")},
        {mark, "border-width", px(2, 2, 2, 4, 4, 4)},
        {mark, "border-color", all("#3a4560")},
        {mark, "text-align", all("center")},
        {mark, "font-size", px(15, 13, 20, 26, 26, 26)},
        {mark, "color", all("#8b93a7")},
        {mark_on, "background-color", all("#4fc98a")},
        {mark_on, "border-width", px(2, 2, 2, 4, 4, 4)},
        {mark_on, "border-color", all("#4fc98a")},
        {mark_on, "color", all("#0b0e14")},
        {mark_on, "width", px(22, 18, 30, 36, 36, 36)},  // the plain mark rule and its blocks still size it
        {label, "display", all("block")},
        {label, "color", all("#8b93a7")},
        {label, "font-size", px(17, 15, 20, 30, 30, 30)},
        {label_on, "color", all("#e8ecf4")},
        {label_on, "font-size", px(17, 15, 20, 30, 30, 30)},
        {chooser, "display", of("block", "flex", "block", "flex", "flex", "flex")},
        {chooser, "max-width", of("420px", "none", "420px", "none", "none", "none")},
        {chooser, "margin-top", px(10, 6, 20, 12, 12, 12)},
        {chooser, "width", of("300px", "auto", "auto", "auto", "auto", "auto")},
        {browse, "display", all("block")},
        {browse, "background-color", all("#1d2740")},
        {browse, "border-width", px(1, 1, 1, 2, 2, 2)},
        {browse, "border-color", all("#2f3d5c")},
        {browse, "color", all("#e8ecf4")},
        {browse, "font-size", px(18, 15, 20, 30, 30, 30)},
        {browse, "padding-top", px(11, 6, 16, 12, 12, 12)},
        {browse, "padding-right", px(11, 12, 16, 24, 24, 24)},
        {browse, "padding-bottom", px(11, 6, 16, 12, 12, 12)},
        {browse, "padding-left", px(11, 12, 16, 24, 24, 24)},
        {browse, "text-align", all("center")},
        {browse_hover, "background-color", all("#253252")},
        {hint, "display", of("block", "block", "block", "none", "none", "block")},
        {hint, "color", all("#8b93a7")},
        {hint, "font-size", px(15, 13, 16, 26, 26, 26)},
        {hint, "margin-top", px(6, 0, 10, 0, 0, 0)},
        {progress, "display", all("block")},
        {progress, "height", px(10, 4, 10, 8, 8, 8)},
        {progress, "background-color", all("#232b3e")},
        {progress, "margin-top", px(18, 4, 18, 8, 8, 8)},
        {progress, "visibility", all("hidden")},
        {fill, "display", all("block")},
        {fill, "width", all("0%")},
        {fill, "height", px(10, 4, 10, 8, 8, 8)},
        {fill, "background-color", all("#5aa2ff")},
        {status, "display", all("block")},
        {status, "margin-top", px(10, 4, 16, 8, 8, 8)},
        {status, "color", all("#8b93a7")},
        {status, "min-height", px(20, 17, 26, 34, 34, 34)},
        {status, "font-size", px(16, 14, 18, 28, 28, 28)},
        {rejected, "color", all("#ff6b6b")},
        {accepted, "color", all("#4fc98a")},
        {actions, "display", of("block", "flex", "block", "flex", "flex", "flex")},
        {actions, "max-width", of("420px", "none", "420px", "none", "none", "none")},
        {actions, "margin-top", px(4, 4, 6, 8, 8, 8)},
        {actions, "width", of("300px", "auto", "auto", "auto", "auto", "auto")},
        {start, "display", all("block")},
        {start, "background-color", all("#5aa2ff")},
        {start, "border-width", px(1, 1, 1, 2, 2, 2)},
        {start, "border-color", all("#5aa2ff")},
        {start, "color", all("#0b0e14")},
        {start, "font-size", px(18, 15, 20, 30, 30, 30)},
        {start, "padding-top", px(11, 6, 16, 12, 12, 12)},
        {start, "padding-right", px(11, 16, 16, 32, 32, 32)},
        {start, "padding-bottom", px(11, 6, 16, 12, 12, 12)},
        {start, "padding-left", px(11, 16, 16, 32, 32, 32)},
        {start, "text-align", all("center")},
        {start_hover, "background-color", all("#6fb0ff")},
        {start_disabled, "background-color", all("#2a3348")},
        {start_disabled, "border-width", px(1, 1, 1, 2, 2, 2)},
        {start_disabled, "border-color", all("#2a3348")},
        {start_disabled, "color", all("#66708a")},
        {start_disabled, "padding-top", px(11, 6, 16, 12, 12, 12)},  // the blocks still size it
        {start_disabled_hover, "background-color", all("#2a3348")},  // equal specificity: the later rule
        {again, "display", all("block")},
        {again, "margin-top", px(8, 0, 12, 0, 0, 0)},
        {again, "background-color", all("#141926")},
        {again, "border-width", px(1, 1, 1, 2, 2, 2)},
        {again, "border-color", all("#2f3d5c")},
        {again, "color", all("#8b93a7")},
        {again, "font-size", px(16, 15, 18, 30, 30, 30)},
        {again, "padding-top", px(9, 6, 13, 12, 12, 12)},
        {again, "padding-right", px(9, 12, 13, 24, 24, 24)},
        {again, "padding-bottom", px(9, 6, 13, 12, 12, 12)},
        {again, "padding-left", px(9, 12, 13, 24, 24, 24)},
        {again, "text-align", all("center")},
        {footer, "display", of("block", "block", "block", "none", "none", "block")},
        {footer, "margin-top", px(8, 4, 18, 8, 8, 8)},
        {footer, "color", all("#66708a")},
        {footer, "font-size", px(14, 12, 16, 24, 24, 24)},
        {chooser, "flex-direction", all("row")},
        {chooser, "align-items", of("stretch", "center", "stretch", "center", "center", "center")},
        {hint, "margin-left", px(0, 10, 0, 20, 20, 20)},
        {actions, "flex-direction", all("row")},
        {again, "margin-left", px(0, 8, 0, 16, 16, 16)},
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

namespace {

// The screen's font, read through the screen's own file interface; the tests skip without it.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(kFont).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        ASSERT_TRUE(fonts_.load_face(kFont, "setup", files_));
    }

    LayoutBox lay(Screen& screen, const MediaEnvironment& media) {
        return layout_document(*screen.root, screen.sheet, media, fonts_);
    }

    SetupFileInterface files_;
    FontEngine fonts_;
};

}  // namespace

// Paragraphs of the screen 320 px wide, in the screen's font: greedy breaks at spaces, and a word longer than
// the line on a line of its own. The words' widths in DejaVu Sans (19 px: space 6, 16 px: space 5):
//   19 px: Tolvercast 99, needs 58, your 43, original 71, "Disk.1," 65, "Disk.2," 65, and 36, Disk.3 59,
//          images. 76: 99+6+58+6+43+6+71 = 289, and 6+65 more would make 360.
//   16 px: Your 37, disks 39, are 27, copied 53, into 30, this 28, device's 64, private 56, storage 61,
//          and 30, never 46, uploaded. 79; Pick 32, now 33, the hyphenated name 342 (wider than the line).
TEST_F(FontTest, ParagraphsWrapAt320PixelsAtWordBoundaries) {
    struct Case {
        const char* id;  // an element of the document, or "" for a paragraph made here
        const char* text;
        const char* font_size;  // set on the element, or "" to keep the style sheet's
        std::vector<std::string> lines;
        std::vector<float> widths;
        float line_height;
    };
    const Case cases[] = {
        {"message",
         "Tolvercast needs your original Disk.1, Disk.2, and Disk.3 images.",
         "",
         {"Tolvercast needs your original", "Disk.1, Disk.2, and Disk.3", "images."},
         {289, 243, 76},
         22},
        {"footer",
         "Your disks are copied into this device's private storage and never uploaded.",
         "",
         {"Your disks are copied into this device's", "private storage and never uploaded."},
         {308, 292},
         19},
        {"",
         "Pick Disk.1-Disk.2-Disk.3-and-the-Disk.4-images now",
         "16px",
         {"Pick", "Disk.1-Disk.2-Disk.3-and-the-Disk.4-images", "now"},
         {32, 342, 33},
         19},
    };
    for (const Case& c : cases) {
        Screen screen;
        Element* e = nullptr;
        if (*c.id != 0) {
            e = screen.by_id(c.id);
        } else {
            e = screen.by_id("screen")->append_child(std::make_unique<Element>("p"));
        }
        e->set_inner_rml(escape(c.text));
        e->set_property("width", "320px");
        if (*c.font_size != 0) e->set_property("font-size", c.font_size);
        // 1280 x 800: no media block applies, so the message has the body's 19 px and the footer 16 px.
        const LayoutBox laid = lay(screen, {1280, 800, 1});
        const LayoutBox* box = find_box(laid, e);
        ASSERT_NE(box, nullptr) << c.text;
        const float content_x = box->x + box->padding.left + box->style.border.left;
        const float content_y = box->y + box->padding.top + box->style.border.top;
        EXPECT_FLOAT_EQ(box->width, 320) << c.text;
        EXPECT_FLOAT_EQ(box->height, c.line_height * static_cast<float>(c.lines.size())) << c.text;
        ASSERT_EQ(box->text.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const TextFragment& f = box->text[i];
            EXPECT_EQ(f.text, c.lines[i]) << c.text;
            EXPECT_FLOAT_EQ(f.width, c.widths[i]) << f.text;
            EXPECT_FLOAT_EQ(f.x, content_x) << f.text;
            EXPECT_FLOAT_EQ(f.y, content_y + c.line_height * static_cast<float>(i)) << f.text;
        }
    }
}

namespace {

// Records what is drawn: every vertex of every drawn geometry, moved by its translation.
class RecordingRender : public RenderInterface {
public:
    CompiledGeometryHandle CompileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) override {
        geometries_.push_back(
            {std::vector<Vertex>(vertices.begin(), vertices.end()), std::vector<int>(indices.begin(), indices.end())});
        return geometries_.size();
    }
    void RenderGeometry(CompiledGeometryHandle g, Vector2f translation, TextureHandle) override {
        if (g == 0 || g > geometries_.size()) return;
        const auto& [vertices, indices] = geometries_[g - 1];
        for (int index : indices) {
            Vertex v = vertices[static_cast<size_t>(index)];
            v.position.x += translation.x;
            v.position.y += translation.y;
            drawn.push_back(v);
        }
    }
    void ReleaseGeometry(CompiledGeometryHandle) override {}
    TextureHandle LoadTexture(Vector2i& dimensions, const std::string&) override {
        dimensions = {0, 0};
        return 0;
    }
    TextureHandle GenerateTexture(std::span<const std::uint8_t>, Vector2i) override { return ++textures_; }
    void ReleaseTexture(TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rectanglei) override {}

    // Triangle corners drawn in this colour (premultiplied bytes; these are opaque).
    size_t corners_in(const Colour& c) const {
        size_t n = 0;
        for (const Vertex& v : drawn) {
            n += v.colour[0] == c.r && v.colour[1] == c.g && v.colour[2] == c.b && v.colour[3] == c.a ? 1 : 0;
        }
        return n;
    }

    std::vector<Vertex> drawn;  // three per triangle

private:
    std::vector<std::pair<std::vector<Vertex>, std::vector<int>>> geometries_;
    TextureHandle textures_ = 0;
};

void paint(Element& e, const char* background, const char* text) {
    e.set_property("background-color", background);
    e.set_property("color", text);
    for (const auto& child : e.children()) {
        if (!child->is_text()) paint(*child, background, text);
    }
}

bool within(const Element* e, const Element* ancestor) {
    for (; e != nullptr; e = e->parent()) {
        if (e == ancestor) return true;
    }
    return false;
}

}  // namespace

// Hidden as the screen hides them (the sheet's `visibility: hidden` of the progress bar, the view's visibility
// property on "again" and "chooser") and by `display: none`: nothing of the element or anything inside it is
// drawn, and a click where it would be reaches the element around it. Each element and everything in it is
// painted in colours of its own, so the recorded triangles tell whose they are; shown, the same element draws
// and is hit.
TEST_F(FontTest, HiddenElementsAreNeitherDrawnNorHit) {
    struct Case {
        const char* id;
        const char* property;
        const char* hidden;  // "" leaves the style sheet's value
        const char* shown;
    };
    const Case cases[] = {
        {"progress", "visibility", "", "visible"},      {"again", "visibility", "hidden", "visible"},
        {"chooser", "visibility", "hidden", "visible"}, {"again", "display", "none", "block"},
        {"chooser", "display", "none", "block"},        {"progress", "display", "none", "block"},
    };
    const Colour background{0xff, 0x00, 0xff, 255}, text{0x00, 0xff, 0x00, 255};
    for (const MediaEnvironment& media : kEnvironments) {
        for (const Case& c : cases) {
            char name[96];
            std::snprintf(name, sizeof name, "%s %s at %gx%g@%g", c.id, c.property, media.width, media.height,
                          media.dp_ratio);
            const Vector2i viewport{static_cast<int>(media.width), static_cast<int>(media.height)};
            const bool has_text = !Screen().by_id(c.id)->inner_text().empty();
            const auto draw = [&](Screen& screen, LayoutBox& laid, RecordingRender& render, const char* value) {
                Element* e = screen.by_id(c.id);
                paint(*e, "#ff00ff", "#00ff00");
                if (std::string(c.property) == "display") e->set_property("visibility", "visible");
                if (*value != 0) e->set_property(c.property, value);
                laid = lay(screen, media);
                draw_layout(laid, fonts_, render, viewport);
                return e;
            };

            Screen shown_screen;
            LayoutBox shown;
            RecordingRender shown_render;
            const Element* shown_element = draw(shown_screen, shown, shown_render, c.shown);
            const LayoutBox* box = find_box(shown, shown_element);
            ASSERT_NE(box, nullptr) << name;
            EXPECT_GT(shown_render.corners_in(background), 0u) << name;
            if (has_text) {
                EXPECT_GT(shown_render.corners_in(text), 0u) << name;
            }
            const float cx = box->x + box->width / 2, cy = box->y + box->height / 2;
            EXPECT_TRUE(within(hit_test(shown, cx, cy), shown_element)) << name;

            Screen hidden_screen;
            LayoutBox hidden;
            RecordingRender hidden_render;
            const Element* hidden_element = draw(hidden_screen, hidden, hidden_render, c.hidden);
            EXPECT_EQ(hidden_render.corners_in(background), 0u) << name;
            EXPECT_EQ(hidden_render.corners_in(text), 0u) << name;
            EXPECT_GT(hidden_render.drawn.size(), 0u) << name;  // the rest of the screen still draws
            EXPECT_FALSE(within(hit_test(hidden, cx, cy), hidden_element)) << name;
            if (std::string(c.property) == "display") {
                EXPECT_EQ(find_box(hidden, hidden_element), nullptr) << name;
            }
        }
    }
}
