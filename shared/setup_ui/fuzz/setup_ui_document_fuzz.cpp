// Fuzzing of the setup screen's markup and style readers with the cascade and layout over what they read: the
// input is a document, a zero byte, then a style sheet. Nothing may crash, however the text is formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup_ui/layout.h"
#include "setup_ui/markup.h"
#include "setup_ui/style.h"

namespace {

class FixedMetrics : public setup_ui::TextMetrics {
public:
    float text_width(std::string_view utf8, float size) override { return static_cast<float>(utf8.size()) * size / 2; }
    float line_height(float size) override { return size * 1.25f; }
    float ascent(float size) override { return size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view rml = input.substr(0, split);
    const std::string_view rcss = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    setup_ui::StyleSheet sheet;
    std::string error;
    setup_ui::parse_style_sheet(rcss, sheet, error);
    setup_ui::ParsedMarkup markup;
    if (!setup_ui::parse_markup(rml, markup, error)) return 0;
    if (setup_ui::Element* e = markup.root.get()) {
        e->set_inner_rml(rml.substr(0, 256));
    }
    FixedMetrics metrics;
    for (const float dp : {1.0f, 2.5f}) {
        const setup_ui::LayoutBox box = setup_ui::layout_document(*markup.root, sheet, {480, 300, dp}, metrics);
        setup_ui::hit_test(box, 100, 100);
    }
    return 0;
}
