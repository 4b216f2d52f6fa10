// The document engine's front: process-wide host interfaces and font, contexts holding one document each,
// documents read from markup with their linked style sheets, mouse input (hover and clicks), and one frame's
// layout and drawing through the render interface. Main thread only; at most a handful of contexts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "setup_ui/font.h"
#include "setup_ui/layout.h"
#include "setup_ui/markup.h"
#include "setup_ui/render.h"
#include "setup_ui/style.h"

namespace setup_ui {

class Document {
public:
    Element* GetElementById(std::string_view id) { return root_ ? root_->element_by_id(id) : nullptr; }
    std::unique_ptr<Element> CreateElement(const std::string& tag) { return std::make_unique<Element>(tag); }
    void Show() { shown_ = true; }
    void Close() { closed_ = true; }
    Element* root() { return root_.get(); }
    const StyleSheet& style_sheet() const { return sheet_; }

private:
    friend class Context;
    std::unique_ptr<Element> root_;
    StyleSheet sheet_;
    bool shown_ = false;
    bool closed_ = false;
};

class Context {
public:
    Context(std::string name, Vector2i dimensions) : name_(std::move(name)), dimensions_(dimensions) {}
    const std::string& name() const { return name_; }

    void SetDimensions(Vector2i dimensions) { dimensions_ = dimensions; }
    Vector2i GetDimensions() const { return dimensions_; }
    void SetDensityIndependentPixelRatio(float ratio) { dp_ratio_ = ratio; }
    float GetDensityIndependentPixelRatio() const { return dp_ratio_; }

    // Reads the markup and the style sheets it links (through the file interface); null when the markup does
    // not parse or a linked style sheet cannot be read. Replaces the context's earlier document.
    Document* LoadDocumentFromMemory(std::string_view rml, const std::string& source_url);
    Document* document() { return document_.get(); }

    // Lays the shown document out for the current size, ratio and hover state.
    bool Update();
    // Draws the last layout through the process-wide render interface.
    bool Render();

    void ProcessMouseMove(int x, int y, int modifiers);
    void ProcessMouseButtonDown(int button, int modifiers);
    void ProcessMouseButtonUp(int button, int modifiers);

    const LayoutBox* layout() const { return laid_out_ ? &layout_ : nullptr; }

private:
    void update_hover();

    std::string name_;
    Vector2i dimensions_;
    float dp_ratio_ = 1;
    std::unique_ptr<Document> document_;
    LayoutBox layout_;
    bool laid_out_ = false;
    int mouse_x_ = -1, mouse_y_ = -1;
    const Element* pressed_ = nullptr;
};

// Process-wide host interfaces (set before initialise, owned by the host) and the engine's lifetime.
namespace engine {
void set_render_interface(RenderInterface* render);
void set_system_interface(SystemInterface* system);
void set_file_interface(FileInterface* files);
RenderInterface* render_interface();
FileInterface* file_interface();
bool initialise();  // false without a render or file interface
void shutdown();    // removes every context and gives the glyph pages back to the render interface
bool initialised();
bool load_font_face(const std::string& path, const std::string& family, bool fallback);
FontEngine* fonts();
Context* create_context(const std::string& name, Vector2i dimensions);  // null for a name in use
Context* get_context(const std::string& name);
bool remove_context(const std::string& name);
}  // namespace engine

// Draws a laid-out tree: backgrounds, borders and text as triangles, inside a scissor of the viewport.
void draw_layout(const LayoutBox& root, FontEngine& fonts, RenderInterface& render, Vector2i viewport);

}  // namespace setup_ui
