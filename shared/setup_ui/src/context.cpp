/*
 * Runs the engine from one process-wide state that holds the host's interfaces, the font engine
 * and the named contexts. A context loads a document and its style sheets through the file
 * interface, lays it out on Update and draws the last layout on Render, so Update must run after
 * any change for Render to show it. Mouse input is resolved by hit tests on that same layout.
 * Drawing turns each laid-out box into premultiplied coloured quads plus text batches per glyph
 * page, and each batch is compiled, drawn and released at once.
 */
#include "setup_ui/context.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace setup_ui {

// Gives 0 when the seek to the end fails. Otherwise the length is the offset Tell reports at the
// end, so a 300-byte file gives 300.
std::size_t FileInterface::Length(FileHandle file) {
    const std::size_t at = Tell(file);
    if (!Seek(file, 0, 2)) return 0;
    const std::size_t length = Tell(file);
    // Puts back the caller's position, so Length can be called between reads without disturbing
    // them.
    Seek(file, static_cast<long>(at), 0);
    return length;
}

// A zero handle from Open means the file could not be opened, since handles start at 1. The length
// is checked against `limit` before anything is allocated, so an oversized file costs no memory. A
// short read counts as failure, `out` is emptied on any failure, and the file is closed on every
// path after a successful open.
bool FileInterface::LoadFile(const std::string& path, std::string& out, std::size_t limit) {
    const FileHandle file = Open(path);
    if (file == 0) return false;
    const std::size_t length = Length(file);
    bool ok = length <= limit;
    if (ok) {
        out.resize(length);
        ok = Read(out.data(), length, file) == length;
    }
    Close(file);
    if (!ok) out.clear();
    return ok;
}

namespace {

// One engine per process, reached only through state(). The interface pointers are never deleted
// here, while the font engine and the contexts are owned and die at shutdown.
struct EngineState {
    RenderInterface* render = nullptr;
    SystemInterface* system = nullptr;
    FileInterface* files = nullptr;
    bool initialised = false;
    std::unique_ptr<FontEngine> fonts;
    std::vector<std::unique_ptr<Context>> contexts;
};

// A function-local static, so the state is built on first use whatever the order of static
// initialisation.
EngineState& state() {
    static EngineState s;
    return s;
}

}  // namespace

namespace engine {

void set_render_interface(RenderInterface* render) { state().render = render; }
void set_system_interface(SystemInterface* system) { state().system = system; }
void set_file_interface(FileInterface* files) { state().files = files; }
RenderInterface* render_interface() { return state().render; }
FileInterface* file_interface() { return state().files; }

// Needs the render and file interfaces, which drawing, fonts and style loading go through; the
// system interface is not required. Calling it again replaces the font engine, so loaded faces and
// glyph caches start over.
bool initialise() {
    EngineState& s = state();
    if (s.render == nullptr || s.files == nullptr) return false;
    s.fonts = std::make_unique<FontEngine>();
    s.initialised = true;
    return true;
}

// Contexts go first. Then glyph page textures are given back to the renderer while it is still
// set. The interface pointers stay, so initialise can run again.
void shutdown() {
    EngineState& s = state();
    s.contexts.clear();
    if (s.fonts && s.render != nullptr) s.fonts->release_textures(*s.render);
    s.fonts.reset();
    s.initialised = false;
}

bool initialised() { return state().initialised; }

// Fails before initialise. The third parameter is ignored.
bool load_font_face(const std::string& path, const std::string& family, bool) {
    EngineState& s = state();
    return s.initialised && s.fonts->load_face(path, family, *s.files);
}

FontEngine* fonts() { return state().fonts.get(); }

// Names are unique: a name already in use, or an engine not yet initialised, gives null. Each
// context sits in its own unique_ptr, so the returned pointer stays valid while the vector grows,
// until remove_context or shutdown.
Context* create_context(const std::string& name, Vector2i dimensions) {
    EngineState& s = state();
    if (!s.initialised || get_context(name) != nullptr) return nullptr;
    s.contexts.push_back(std::make_unique<Context>(name, dimensions));
    return s.contexts.back().get();
}

Context* get_context(const std::string& name) {
    for (auto& c : state().contexts) {
        if (c->name() == name) return c.get();
    }
    return nullptr;
}

bool remove_context(const std::string& name) {
    return std::erase_if(state().contexts, [&](const auto& c) { return c->name() == name; }) > 0;
}

}  // namespace engine

// Nothing changes on failure. A markup error, a missing file interface, a linked sheet that cannot
// be read or is over 1 MiB, or a sheet that does not parse each returns null and keeps the current
// document. Linked sheets are parsed in link order, then the inline style, all into one sheet. The
// second parameter is ignored.
Document* Context::LoadDocumentFromMemory(std::string_view rml, const std::string&) {
    ParsedMarkup markup;
    std::string error;
    if (!parse_markup(rml, markup, error)) return nullptr;
    auto document = std::make_unique<Document>();
    FileInterface* files = engine::file_interface();
    for (const std::string& link : markup.style_links) {
        std::string text;
        if (files == nullptr || !files->LoadFile(link, text, 1u << 20)) return nullptr;
        if (!parse_style_sheet(text, document->sheet_, error)) return nullptr;
    }
    if (!markup.inline_style.empty() && !parse_style_sheet(markup.inline_style, document->sheet_, error)) {
        return nullptr;
    }
    document->root_ = std::move(markup.root);
    document_ = std::move(document);
    // The old document's elements are gone, and the layout and the pressed element point into
    // them, so both are dropped until the next Update.
    laid_out_ = false;
    pressed_ = nullptr;
    return document_.get();
}

// Lays the whole document out again on every call, at the context's size and dp ratio. With no
// document, a hidden or closed one, or no font engine, it only marks the layout stale, so Render
// draws nothing. Always returns true.
bool Context::Update() {
    FontEngine* fonts = engine::fonts();
    if (!document_ || !document_->shown_ || document_->closed_ || fonts == nullptr) {
        laid_out_ = false;
        return true;
    }
    const MediaEnvironment media{static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y), dp_ratio_};
    layout_ = layout_document(*document_->root_, document_->sheet_, media, *fonts);
    laid_out_ = true;
    // Hover follows the new layout: a row that moved under a still mouse is hovered.
    update_hover();
    return true;
}

bool Context::Render() {
    RenderInterface* render = engine::render_interface();
    FontEngine* fonts = engine::fonts();
    if (!laid_out_ || render == nullptr || fonts == nullptr) return true;
    draw_layout(layout_, *fonts, *render, dimensions_);
    return true;
}

// Hover is rebuilt from scratch each time. Every element is cleared, then the element under the
// mouse and all its ancestors are set, so a :hover rule on a container holds while the mouse is
// over any of its children.
void Context::update_hover() {
    if (!document_ || !document_->root_) return;
    const Element* over =
        laid_out_ ? hit_test(layout_, static_cast<float>(mouse_x_), static_cast<float>(mouse_y_)) : nullptr;
    struct Walk {
        static void clear(Element& e) {
            e.set_hover(false);
            for (const auto& c : e.children()) clear(*c);
        }
    };
    Walk::clear(*document_->root_);
    for (Element* e = const_cast<Element*>(over); e != nullptr; e = e->parent()) e->set_hover(true);
}

void Context::ProcessMouseMove(int x, int y, int) {
    mouse_x_ = x;
    mouse_y_ = y;
    update_hover();
}

// The press uses the last position given to ProcessMouseMove, not its arguments. The element hit
// is kept for the release.
void Context::ProcessMouseButtonDown(int, int) {
    pressed_ = laid_out_ ? hit_test(layout_, static_cast<float>(mouse_x_), static_cast<float>(mouse_y_)) : nullptr;
    if (pressed_ != nullptr) const_cast<Element*>(pressed_)->dispatch(EventId::mousedown);
}

// mouseup goes to whatever is under the mouse at release, and click only when that is the element
// the press hit. Pressing a button, moving off it and releasing elsewhere is therefore no click.
// The press is forgotten either way.
void Context::ProcessMouseButtonUp(int, int) {
    const Element* over =
        laid_out_ ? hit_test(layout_, static_cast<float>(mouse_x_), static_cast<float>(mouse_y_)) : nullptr;
    const Element* pressed = pressed_;
    pressed_ = nullptr;
    if (over == nullptr) return;
    const_cast<Element*>(over)->dispatch(EventId::mouseup);
    // A click: pressed and released on the same element.
    if (over == pressed) const_cast<Element*>(over)->dispatch(EventId::click);
}

namespace {

// Appends one rectangle as the triangles 0,1,2 and 0,2,3, in the premultiplied form Vertex
// expects. An empty or fully transparent rectangle adds nothing. For example, red 200 at alpha 128
// gives 200 × 128/255 ≈ 100.4, which is stored as 100.
void quad(std::vector<Vertex>& vertices, std::vector<int>& indices, float x0, float y0, float x1, float y1, Colour c) {
    if (x1 <= x0 || y1 <= y0 || c.a == 0) return;
    const float a = c.a / 255.0f;
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>(std::lround(c.r * a)),
                                    static_cast<std::uint8_t>(std::lround(c.g * a)),
                                    static_cast<std::uint8_t>(std::lround(c.b * a)), c.a};
    const int base = static_cast<int>(vertices.size());
    for (const Vector2f p : {Vector2f{x0, y0}, Vector2f{x1, y0}, Vector2f{x1, y1}, Vector2f{x0, y1}}) {
        Vertex v;
        v.position = p;
        std::copy(std::begin(colour), std::end(colour), v.colour);
        vertices.push_back(v);
    }
    for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
}

// Compiles, draws and releases at once, so no geometry handle outlives the call. A handle of 0
// means the renderer could not compile, and the batch is skipped.
void draw_geometry(RenderInterface& render, const std::vector<Vertex>& vertices, const std::vector<int>& indices,
                   TextureHandle texture) {
    if (indices.empty()) return;
    const CompiledGeometryHandle g = render.CompileGeometry(vertices, indices);
    if (g == 0) return;
    render.RenderGeometry(g, {0, 0}, texture);
    render.ReleaseGeometry(g);
}

void draw_box(const LayoutBox& box, FontEngine& fonts, RenderInterface& render) {
    const ComputedStyle& s = box.style;
    if (s.visible) {
        // Boxes snap to whole pixels so that edges stay sharp.
        const float x0 = std::round(box.x), y0 = std::round(box.y);
        const float x1 = std::round(box.x + box.width), y1 = std::round(box.y + box.height);
        std::vector<Vertex> vertices;
        std::vector<int> indices;
        quad(vertices, indices, x0, y0, x1, y1, s.background);
        // The top and bottom edges span the full width, and the left and right ones run between
        // them, so no corner is covered twice, which would darken a translucent border colour.
        const float bt = std::round(s.border.top), br = std::round(s.border.right);
        const float bb = std::round(s.border.bottom), bl = std::round(s.border.left);
        quad(vertices, indices, x0, y0, x1, y0 + bt, s.border_colour);
        quad(vertices, indices, x0, y1 - bb, x1, y1, s.border_colour);
        quad(vertices, indices, x0, y0 + bt, x0 + bl, y1 - bb, s.border_colour);
        quad(vertices, indices, x1 - br, y0 + bt, x1, y1 - bb, s.border_colour);
        draw_geometry(render, vertices, indices, 0);
        // Glyphs are batched per atlas page, so each page costs one draw call per box, however
        // many text fragments the box holds.
        std::map<int, FontEngine::PageGeometry> pages;
        for (const TextFragment& text : box.text) {
            if (text.visible) fonts.text_geometry(text, render, pages);
        }
        for (const auto& [page, geometry] : pages)
            draw_geometry(render, geometry.vertices, geometry.indices, geometry.texture);
    }
    // Children are drawn after their parent, so they land on top. A box that is not visible still
    // draws its children, which hide only through their own style.
    for (const LayoutBox& child : box.children) draw_box(child, fonts, render);
}

}  // namespace

// The scissor is the whole viewport, and it is turned off again afterwards so later drawing by the
// host is not clipped.
void draw_layout(const LayoutBox& root, FontEngine& fonts, RenderInterface& render, Vector2i viewport) {
    render.SetScissorRegion({0, 0, viewport.x, viewport.y});
    render.EnableScissorRegion(true);
    draw_box(root, fonts, render);
    render.EnableScissorRegion(false);
}

}  // namespace setup_ui
