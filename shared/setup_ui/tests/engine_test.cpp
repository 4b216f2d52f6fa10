// The document engine: markup, selectors and cascade, block and flex layout, text wrapping, hit-testing.
#include <gtest/gtest.h>

#include <string>

#include "setup_ui/assets.h"
#include "setup_ui/layout.h"
#include "setup_ui/markup.h"
#include "setup_ui/style.h"

using namespace setup_ui;

namespace {

// Every character is half the font size wide; lines are 1.25 font sizes tall.
class FixedMetrics : public TextMetrics {
public:
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the three-byte check
    // mark counts once. At size 20 each character is 10 wide.
    float text_width(std::string_view utf8, float size) override {
        float n = 0;
        for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
        return n * size / 2;
    }
    // At 20 px a line is 25 tall, the figure the layout tests below rely on.
    float line_height(float size) override { return size * 1.25f; }
    float ascent(float size) override { return size; }
};

// gtest's ASSERT macros can't be used in a function that returns a value, so a parse failure is
// only reported and whatever root came back, possibly null, is returned.
std::unique_ptr<Element> parse(const std::string& text) {
    ParsedMarkup markup;
    std::string error;
    EXPECT_TRUE(parse_markup(text, markup, error)) << error;
    return std::move(markup.root);
}

// A parse error is reported with its message, and the sheet is still returned with whatever rules
// were added.
StyleSheet sheet_of(const std::string& text) {
    StyleSheet sheet;
    std::string error;
    EXPECT_TRUE(parse_style_sheet(text, sheet, error)) << error;
    return sheet;
}

}  // namespace

TEST(Markup, ReadsIdsClassesLinksAndCharacterReferences) {
    ParsedMarkup markup;
    std::string error;
    // The leading comment is skipped and link hrefs are collected into style_links. &amp;,
    // &#10003; and &lt;/&gt; are decoded, the check mark becoming three UTF-8 bytes.
    ASSERT_TRUE(parse_markup(R"(<!-- screen --><rml><head><link type="text/rcss" href="a.rcss"/></head>
        <body><p id="x" class="one  two">Salt &amp; &#10003; &lt;b&gt;</p></body></rml>)",
                             markup, error))
        << error;
    EXPECT_EQ(markup.style_links, std::vector<std::string>{"a.rcss"});
    Element* p = markup.root->element_by_id("x");
    ASSERT_NE(p, nullptr);
    // The double space in the class attribute still yields exactly the two classes.
    EXPECT_TRUE(p->is_class_set("one"));
    EXPECT_TRUE(p->is_class_set("two"));
    EXPECT_EQ(p->inner_text(), "Salt & \xE2\x9C\x93 <b>");
}

TEST(Markup, RefusesBadMarkupWithAMessage) {
    // Empty input, an unclosed or mismatched element, an unknown entity, a repeated attribute and
    // bare text must each fail, set a message and leave root null.
    const char* cases[] = {"", "<a>", "<a></b>", "<a>&bogus;</a>", "<a x='1' x='2'/>", "text only"};
    for (const char* text : cases) {
        ParsedMarkup markup;
        std::string error;
        EXPECT_FALSE(parse_markup(text, markup, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(markup.root, nullptr);
    }
    std::string deep;
    // 200 nested elements exceed the parser's depth limit, which has its own message.
    for (int i = 0; i < 200; ++i) deep += "<d>";
    for (int i = 0; i < 200; ++i) deep += "</d>";
    ParsedMarkup markup;
    std::string error;
    EXPECT_FALSE(parse_markup(deep, markup, error));
    EXPECT_EQ(error, "the markup is nested too deeply");
}

TEST(Markup, InnerRmlReplacesChildrenAndKeepsUnparsableTextAsText) {
    Element e("div");
    e.set_inner_rml("<span class=\"mark\">&#10003;</span><span>a &lt;b&gt;</span>");
    ASSERT_EQ(e.children().size(), 2u);
    EXPECT_EQ(e.inner_text(),
              "\xE2\x9C\x93"
              "a <b>");
    // Text that doesn't parse as markup is kept as literal text rather than refused.
    e.set_inner_rml("5 < 6");
    EXPECT_EQ(e.inner_text(), "5 < 6");
    e.set_inner_rml("");
    EXPECT_TRUE(e.children().empty());
}

TEST(Style, SelectorsMatchAndRankBySpecificity) {
    auto root = parse(R"(<body><div id="rows" class="list"><div class="row provided">
        <span id="m" class="mark">x</span></div></div></body>)");
    const Element* mark = root->element_by_id("m");
    struct Case {
        const char* selector;
        bool matches;
        int specificity;
    };
    // Weights follow ids*10000 + classes*100 + tags. "body .list div span.mark" has two classes
    // and three tags, giving 203. It matches because each earlier part finds the next ancestor up
    // in turn: div.row, then div#rows.list, then body. "#m:hover" fails without hover yet still
    // counts it as a class.
    const Case cases[] = {
        {"span", true, 1},
        {"*", true, 0},
        {".mark", true, 100},
        {"#m", true, 10000},
        {".row .mark", true, 200},
        {".row.provided .mark", true, 300},
        {"body .list div span.mark", true, 203},
        {"#rows .mark", true, 10100},
        {".row.missing .mark", false, 300},
        {".mark .row", false, 200},
        {"div#m", false, 10001},
        {"#m:hover", false, 10100},
    };
    // Each selector gets its own one-rule sheet, so rules[0] is the rule under test.
    for (const Case& c : cases) {
        StyleSheet sheet = sheet_of(std::string(c.selector) + " { color: #fff; }");
        ASSERT_EQ(sheet.rules.size(), 1u) << c.selector;
        EXPECT_EQ(sheet.rules[0].selector.matches(*mark), c.matches) << c.selector;
        EXPECT_EQ(sheet.rules[0].selector.specificity(), c.specificity) << c.selector;
    }
}

TEST(Style, CascadeOrderMediaHoverAndInheritance) {
    auto root = parse(R"(<body><p id="s" class="rejected">t</p></body>)");
    Element* p = root->element_by_id("s");
    const StyleSheet sheet = sheet_of(R"(
        /* later and more specific rules win */
        body { color: #e8ecf4; font-size: 19dp; text-align: center; }
        #s.rejected { color: #ff6b6b; }
        #s { color: #8b93a7; font-size: 18dp; padding: 1dp 2dp 3dp; border: 2dp #3a4560; }
        #s:hover { background-color: #253252; }
        p { color: #000; margin-top: 6dp; }
        @media (max-height: 560dp) { #s { font-size: 16dp; margin-top: 10%; } }
        @font-face { src: x; }
    )");
    // At ratio 2 the 560dp limit is 1120 px, and this 1200 px tall window is past it, so the
    // @media rule is off.
    MediaEnvironment tall{960, 1200, 2};
    const ComputedStyle body = compute_style(sheet, *root, nullptr, tall);
    ComputedStyle s = compute_style(sheet, *p, &body, tall);
    // #s.rejected outranks both the later p rule and plain #s.
    EXPECT_EQ(s.colour, (Colour{0xff, 0x6b, 0x6b, 255}));
    // 18dp times the ratio of 2.
    EXPECT_EQ(s.font_size, 36);
    // Inherited from body's computed style, since p sets no text-align.
    EXPECT_EQ(s.text_align, TextAlign::center);
    // 6dp from p is the only margin-top in play while the media rule is off.
    EXPECT_EQ(s.margin.top, Length::px(12));
    EXPECT_EQ(s.padding.top, Length::px(2));
    // "padding: 1dp 2dp 3dp" has three values, so left copies right.
    EXPECT_EQ(s.padding.right, Length::px(4));
    EXPECT_EQ(s.padding.bottom, Length::px(6));
    EXPECT_EQ(s.padding.left, Length::px(4));
    EXPECT_EQ(s.border.left, 4);
    EXPECT_EQ(s.border_colour, (Colour{0x3a, 0x45, 0x60, 255}));
    // Without hover, #s:hover stays out and the background keeps its default, which has zero
    // alpha.
    EXPECT_EQ(s.background.a, 0);

    MediaEnvironment short_one{960, 1120, 2};  // 560 dp exactly: the block applies
    p->set_hover(true);
    s = compute_style(sheet, *p, &body, short_one);
    // 16dp times 2: the media block's #s ties plain #s on specificity and wins by coming later.
    EXPECT_EQ(s.font_size, 32);
    // Percentages are stored unresolved.
    EXPECT_EQ(s.margin.top, Length::percent(10));
    EXPECT_EQ(s.background, (Colour{0x25, 0x32, 0x52, 255}));

    // Element properties apply after every sheet rule.
    p->set_property("visibility", "hidden");
    p->set_property("width", "50%");
    s = compute_style(sheet, *p, &body, short_one);
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.width, Length::percent(50));
}

TEST(Style, SkipsWhatItDoesNotKnowAndRefusesUnterminatedText) {
    StyleSheet sheet;
    std::string error;
    // '>' and '::after' are not understood, so those two rules are dropped and only ok remains.
    EXPECT_TRUE(parse_style_sheet("a > b { color: red } p::after { x: y } ok { color: #fff }", sheet, error));
    ASSERT_EQ(sheet.rules.size(), 1u);
    EXPECT_EQ(sheet.rules[0].selector.parts[0].tag, "ok");
    EXPECT_FALSE(parse_style_sheet("p { color: #fff", sheet, error));
    EXPECT_FALSE(parse_style_sheet("/* open", sheet, error));
    // The @media block's braces never balance: the inner rule closes, but the block doesn't.
    EXPECT_FALSE(parse_style_sheet("@media (max-width: 1dp) { p { x: y }", sheet, error));
}

namespace {

struct Laid {
    std::unique_ptr<Element> root;
    LayoutBox box;
    // Looks up the box laid out for the element with this id.
    const LayoutBox& of(const char* id) {
        const LayoutBox* b = find_box(box, root->element_by_id(id));
        EXPECT_NE(b, nullptr) << id;
        return *b;
    }
};

Laid lay(const std::string& rml, const std::string& rcss, float w = 400, float h = 300) {
    Laid out;
    out.root = parse(rml);
    // One static metrics object serves every call.
    static FixedMetrics metrics;
    // The base rule comes first so rules in rcss override it on ties, and the ratio of 1 makes dp
    // equal px.
    out.box = layout_document(*out.root, sheet_of("div, p { display: block; } " + rcss), {w, h, 1}, metrics);
    return out;
}

}  // namespace

TEST(Layout, BlocksStackWithMarginsPaddingBordersAndPercentages) {
    Laid l = lay(R"(<body><div id="a"><div id="b"/><p id="c">hi</p></div></body>)",
                 "body { height: 100%; } #a { height: 50%; padding: 5% 10px; border: 2px #fff; margin-top: 4px; }"
                 "#b { height: 20px; max-width: 100px; margin: 3px; } #c { font-size: 16px; }");
    const LayoutBox& a = l.of("a");
    // a sits below its 4 px top margin.
    EXPECT_FLOAT_EQ(a.y, 4);
    EXPECT_FLOAT_EQ(a.width, 400);  // auto width fills the line; padding and border inside
    // The 5% padding is of the 400 px width, 20 above and 20 below. Add 2 px borders top and
    // bottom to the 150 px that is 50% of the 300 px body.
    EXPECT_FLOAT_EQ(a.height, 150 + 2 * 20 + 4);
    const LayoutBox& b = l.of("b");
    // Sum of a's left border, a's left padding and b's own margin.
    EXPECT_FLOAT_EQ(b.x, 2 + 10 + 3);
    EXPECT_FLOAT_EQ(b.y, 4 + 2 + 20 + 3);
    // max-width caps b's auto width.
    EXPECT_FLOAT_EQ(b.width, 100);
    const LayoutBox& c = l.of("c");
    // Below b's 20 px height and its 3 px bottom margin.
    EXPECT_FLOAT_EQ(c.y, b.y + 20 + 3);
    // One line at 16 px is 20 tall, and "hi" is two 8 px characters.
    EXPECT_FLOAT_EQ(c.height, 20);
    ASSERT_EQ(c.text.size(), 1u);
    EXPECT_EQ(c.text[0].text, "hi");
    EXPECT_FLOAT_EQ(c.text[0].width, 16);
}

TEST(Layout, FlexRowCentresItemsAndColumnStretches) {
    Laid l = lay(R"(<body><div id="rows"><div id="r" class="row"><span id="m" class="mark">x</span>
        <span id="t" class="label">Disk one</span></div></div></body>)",
                 "#rows { display: flex; flex-direction: column; }"
                 ".row { display: flex; flex-direction: row; align-items: center; width: 100%; min-height: 44px;"
                 " padding-top: 6px; padding-bottom: 6px; }"
                 ".mark { display: block; width: 30px; height: 30px; margin-right: 16px; border: 2px #fff;"
                 " text-align: center; font-size: 20px; }"
                 ".label { display: block; font-size: 20px; }");
    const LayoutBox& r = l.of("r");
    // 100% of the 400 px column.
    EXPECT_FLOAT_EQ(r.width, 400);
    // min-height 44 plus 6 px padding above and below.
    EXPECT_FLOAT_EQ(r.height, 44 + 12);
    const LayoutBox& m = l.of("m");
    // 30 px content plus a 2 px border on each side.
    EXPECT_FLOAT_EQ(m.width, 34);
    // With align-items center, the 34 px mark sits centred in the 44 px content area below the top
    // padding.
    EXPECT_FLOAT_EQ(m.y, 6 + (44 - 34) / 2.0f);
    ASSERT_EQ(m.text.size(), 1u);
    EXPECT_FLOAT_EQ(m.text[0].x, 2 + (30 - 10) / 2.0f);  // centred in the 30 px content
    const LayoutBox& t = l.of("t");
    // After m's 34 px and its 16 px right margin; the whitespace between the spans takes no room.
    EXPECT_FLOAT_EQ(t.x, 34 + 16);
    EXPECT_FLOAT_EQ(t.width, 80);  // shrinks to its text
    // Its single 25 px line is centred the same way as m.
    EXPECT_FLOAT_EQ(t.y, 6 + (44 - 25) / 2.0f);
}

TEST(Layout, WrapsTextAtSpacesAndGivesALongWordItsOwnLine) {
    struct Case {
        float width;
        std::vector<std::string> lines;
    };
    // Whitespace runs collapse to one space and the ends are trimmed, and at 20 px each character
    // is 10 wide. At 40, "aa bbb" would take 60, so each word goes alone and cccc fills exactly
    // 40. At 25, bbb and cccc are both wider than the line and still get a line each.
    const Case cases[] = {
        {200, {"aa bbb cccc"}},
        {60, {"aa bbb", "cccc"}},  // 6 characters of 10 px
        {40, {"aa", "bbb", "cccc"}},
        {25, {"aa", "bbb", "cccc"}},  // cccc overflows alone
    };
    for (const Case& c : cases) {
        Laid l = lay(R"(<body><p id="p">  aa
            bbb   cccc </p></body>)",
                     "p { font-size: 20px; width: " + std::to_string(static_cast<int>(c.width)) + "px; }");
        const LayoutBox& p = l.of("p");
        std::vector<std::string> lines;
        for (const TextFragment& f : p.text) lines.push_back(f.text);
        EXPECT_EQ(lines, c.lines) << c.width;
        // Each line adds one 25 px line height.
        EXPECT_FLOAT_EQ(p.height, 25.0f * c.lines.size()) << c.width;
    }
}

TEST(Layout, HitTestFindsTheDeepestVisibleElement) {
    Laid l = lay(R"(<body><div id="a"><p id="b">button</p><p id="c">hidden</p></div></body>)",
                 "#a { padding: 10px; } #b { height: 20px; } #c { height: 20px; visibility: hidden; }");
    // a's 10 px padding puts b between 10 and 30 down.
    EXPECT_EQ(hit_test(l.box, 15, 15), l.root->element_by_id("b"));
    EXPECT_EQ(hit_test(l.box, 15, 35), l.root->element_by_id("a"));  // c is hidden: its parent gets it
    // Inside a's padding but over no child.
    EXPECT_EQ(hit_test(l.box, 5, 5), l.root->element_by_id("a"));
    // a ends 60 px down, so here only the body box holds the point.
    EXPECT_EQ(hit_test(l.box, 5, 200)->tag(), "body");
    // Right of the 400 px viewport nothing is hit.
    EXPECT_EQ(hit_test(l.box, 500, 5), nullptr);
}

namespace {

// Depth-first search that returns the first element in document order with this id.
Element* find_id(Element& e, const std::string& id) {
    if (e.id() == id) return &e;
    for (const auto& c : e.children()) {
        if (Element* found = find_id(*c, id)) return found;
    }
    return nullptr;
}

}  // namespace

// The screen's own document and style sheet: the buttons' sizes follow the short, narrow and low media blocks at
// each window size and pixel ratio (a later block wins where several apply: at 500dp tall or less the buttons
// shrink to fit the smallest window), and hover and `.disabled` give
// their colours, `.disabled` also over hover.
TEST(EmbeddedDocument, ButtonsFollowTheMediaBlocksHoverAndDisabled) {
    // The document and sheet come from assets, so the expected numbers below depend on their
    // contents.
    const std::unique_ptr<Element> root = parse(assets::kDocumentRml);
    ASSERT_NE(root, nullptr);
    const StyleSheet sheet = sheet_of(assets::kDocumentRcss);
    Element* browse = find_id(*root, "browse");
    Element* start = find_id(*root, "start");
    ASSERT_NE(browse, nullptr);
    ASSERT_NE(start, nullptr);
    struct Case {
        float width, height, ratio;
        float font_size, padding;  // of both buttons, in pixels
    };
    const Case cases[] = {
        {960, 540, 1, 18, 11}, {600, 400, 1, 15, 6},  {1280, 800, 1, 20, 16},
        {960, 540, 2, 30, 12}, {600, 400, 2, 30, 12}, {1280, 800, 2, 30, 12},
    };
    // Splits 0xRRGGBB into its bytes; each cast keeps the low 8 bits of its shift, and alpha is
    // 255.
    const auto rgb = [](std::uint32_t v) {
        return Colour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v), 255};
    };
    // At ratio 2 every window size yields the same 30 px font and 12 px padding.
    for (const Case& c : cases) {
        const MediaEnvironment media{c.width, c.height, c.ratio};
        const std::string name =
            std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.ratio);
        for (Element* button : {browse, start}) {
            // No parent is given, so nothing is inherited.
            const ComputedStyle s = compute_style(sheet, *button, nullptr, media);
            EXPECT_EQ(s.font_size, c.font_size) << name << " " << button->id();
            // padding.top is compared as its resolved pixel value.
            EXPECT_EQ(s.padding.top.value, c.padding) << name << " " << button->id();
        }
        // A disabled start button gets the same colour with or without hover.
        const struct {
            Element* element;
            bool hover, disabled;
            std::uint32_t background;
        } looks[] = {{browse, false, false, 0x1d2740}, {browse, true, false, 0x253252}, {start, false, false, 0x5aa2ff},
                     {start, true, false, 0x6fb0ff},   {start, false, true, 0x2a3348},  {start, true, true, 0x2a3348}};
        for (const auto& l : looks) {
            l.element->set_hover(l.hover);
            l.element->set_class("disabled", l.disabled);
            EXPECT_EQ(compute_style(sheet, *l.element, nullptr, media).background, rgb(l.background))
                << name << " " << l.element->id() << " hover " << l.hover << " disabled " << l.disabled;
            // Reset so the next look, and the next window size, start without hover or the class.
            l.element->set_hover(false);
            l.element->set_class("disabled", false);
        }
    }
}
