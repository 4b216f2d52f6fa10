// The setup screen's element tree and its markup reader: elements with a tag, an id, classes, inline properties
// and text, read from RML (an XML dialect) through expat, which also resolves character references.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup_ui {

class Element;

enum class EventId : unsigned char { click, mousedown, mouseup, mouseover, mouseout };

struct Event {
    EventId id = EventId::click;
    Element* target = nullptr;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
};

class Element {
public:
    explicit Element(std::string tag) : tag_(std::move(tag)) {}
    static std::unique_ptr<Element> text_node(std::string text);

    const std::string& tag() const { return tag_; }
    bool is_text() const { return is_text_; }
    const std::string& text() const { return text_; }  // a text node's characters
    const std::string& id() const { return id_; }
    void set_id(std::string id) { id_ = std::move(id); }
    const std::map<std::string, std::string>& attributes() const { return attributes_; }
    void set_attribute(const std::string& name, const std::string& value);

    void set_class(const std::string& name, bool on);
    bool is_class_set(const std::string& name) const;
    const std::vector<std::string>& classes() const { return classes_; }

    // Inline declarations; they win over every rule of the style sheets.
    void set_property(const std::string& name, const std::string& value) { properties_[name] = value; }
    const std::map<std::string, std::string>& properties() const { return properties_; }

    bool hover() const { return hover_; }
    void set_hover(bool on) { hover_ = on; }

    Element* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
    Element* append_child(std::unique_ptr<Element> child);
    void remove_children() { children_.clear(); }
    std::vector<std::unique_ptr<Element>> take_children() {
        auto out = std::move(children_);
        children_.clear();
        return out;
    }

    // Replaces the children with the parsed markup fragment; markup that does not parse becomes its own text.
    void set_inner_rml(std::string_view rml);
    std::string inner_text() const;  // the text of every text node below, in document order

    Element* element_by_id(std::string_view id);

    void add_event_listener(EventId id, EventListener* listener) { listeners_.push_back({id, listener}); }
    void remove_event_listener(EventId id, EventListener* listener);
    // Calls this element's listeners, then its ancestors' (the bubble phase).
    void dispatch(EventId id);

private:
    std::string tag_;
    bool is_text_ = false;
    std::string text_;
    std::string id_;
    std::map<std::string, std::string> attributes_;
    std::vector<std::string> classes_;
    std::map<std::string, std::string> properties_;
    bool hover_ = false;
    Element* parent_ = nullptr;
    std::vector<std::unique_ptr<Element>> children_;
    struct Listener {
        EventId id;
        EventListener* listener;
    };
    std::vector<Listener> listeners_;
};

struct ParsedMarkup {
    std::unique_ptr<Element> root;         // the outermost element
    std::vector<std::string> style_links;  // href of every <link type="text/rcss">, in order
    std::string inline_style;              // the text of every <style> element
};

// Reads a whole document. false (with expat's message and line) for markup that is not well formed.
bool parse_markup(std::string_view text, ParsedMarkup& out, std::string& error);

// Reads a fragment (text and elements, no single root needed) into `parent`'s children.
bool parse_fragment(std::string_view text, Element& parent, std::string& error);

}  // namespace setup_ui
