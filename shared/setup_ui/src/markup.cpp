/*
 * Builds the Element tree from markup text with expat. A Reader turns start, end and text
 * callbacks into appended elements, tracking the insertion point, the nesting depth and whether it
 * is inside a style element. parse_markup fills a ParsedMarkup with the root, the rcss link hrefs
 * and the inline style text. parse_fragment wraps the text in a temporary root and moves that
 * root's children under an existing element. Element also keeps attributes, classes and listeners,
 * and bubbles dispatched events up through its parents.
 */
#include "setup_ui/markup.h"

#include <expat.h>

#include <algorithm>
#include <climits>

namespace setup_ui {

std::unique_ptr<Element> Element::text_node(std::string text) {
    auto node = std::make_unique<Element>("#text");
    node->is_text_ = true;
    node->text_ = std::move(text);
    return node;
}

// Every attribute is stored raw, and id and class are also mirrored. A class value replaces the
// whole class list, split on whitespace, with duplicates dropped: "a  b a" gives {a, b}.
void Element::set_attribute(const std::string& name, const std::string& value) {
    attributes_[name] = value;
    if (name == "id") {
        id_ = value;
    } else if (name == "class") {
        classes_.clear();
        size_t at = 0;
        while (at < value.size()) {
            const size_t start = value.find_first_not_of(" \t\r\n", at);
            if (start == std::string::npos) break;
            size_t end = value.find_first_of(" \t\r\n", start);
            if (end == std::string::npos) end = value.size();
            set_class(value.substr(start, end - start), true);
            at = end;
        }
    }
}

// Names keep insertion order and appear at most once.
void Element::set_class(const std::string& name, bool on) {
    const auto it = std::find(classes_.begin(), classes_.end(), name);
    if (on && it == classes_.end()) classes_.push_back(name);
    if (!on && it != classes_.end()) classes_.erase(it);
}

bool Element::is_class_set(const std::string& name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

Element* Element::append_child(std::unique_ptr<Element> child) {
    // Text nodes take no children, and a null child is refused. Both return nullptr.
    if (!child || is_text_) return nullptr;
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

// On a parse failure the whole input becomes a single text child, so malformed markup is shown
// literally rather than lost.
void Element::set_inner_rml(std::string_view rml) {
    children_.clear();
    std::string ignored;
    if (!parse_fragment(rml, *this, ignored)) {
        children_.clear();
        if (!rml.empty()) append_child(text_node(std::string(rml)));
    }
}

// All descendant text is concatenated in document order with no separators.
std::string Element::inner_text() const {
    if (is_text_) return text_;
    std::string out;
    for (const auto& child : children_) out += child->inner_text();
    return out;
}

// The search is depth-first with a node before its children, returns the first match, and never
// matches text nodes.
Element* Element::element_by_id(std::string_view id) {
    if (!is_text_ && id_ == id) return this;
    for (const auto& child : children_) {
        if (Element* found = child->element_by_id(id)) return found;
    }
    return nullptr;
}

void Element::remove_event_listener(EventId id, EventListener* listener) {
    // Every registration of this exact id and listener pair is removed.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.listener == listener; });
}

// The event bubbles from this element up through every ancestor, and the event's target stays this
// element.
void Element::dispatch(EventId id) {
    Event event{id, this};
    for (Element* at = this; at != nullptr; at = at->parent_) {
        // A copy: a listener may add or remove listeners.
        const std::vector<Listener> listeners = at->listeners_;
        for (const Listener& l : listeners) {
            if (l.id == id) l.listener->ProcessEvent(event);
        }
    }
}

namespace {

// Deeper nesting than any screen needs is refused, so a hostile document cannot exhaust the stack of the
// recursive passes over the tree.
constexpr int kMaxDepth = 64;

// current is where new elements are appended. Text arrives in chunks, so it collects in
// pending_text and is flushed at each tag boundary.
struct Reader {
    Element* current = nullptr;
    std::string pending_text;
    ParsedMarkup* markup = nullptr;  // null for fragments
    int depth = 0;
    bool too_deep = false;
    bool in_style = false;
    XML_Parser parser = nullptr;

    void flush_text() {
        if (pending_text.empty()) return;
        // Whitespace-only text between tags is dropped, but inside a style element all text is
        // kept.
        const bool blank = pending_text.find_first_not_of(" \t\r\n") == std::string::npos;
        // Style text goes into inline_style, not into the tree, although the style element itself
        // is still appended.
        if (in_style && markup != nullptr) {
            markup->inline_style += pending_text;
        } else if (!blank && current != nullptr) {
            current->append_child(Element::text_node(pending_text));
        }
        pending_text.clear();
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<Reader*>(data);
    r->flush_text();
    // Depth is counted before the element is built, so the 65th nested level stops the parse and
    // nothing for it is created.
    if (++r->depth > kMaxDepth) {
        r->too_deep = true;
        XML_StopParser(r->parser, XML_FALSE);
        return;
    }
    auto element = std::make_unique<Element>(name);
    // The attributes arrive as alternating name and value pointers, ended by a null.
    for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
        element->set_attribute(attributes[i], attributes[i + 1]);
    }
    if (r->markup != nullptr) {
        const std::string tag = name;
        const auto& attrs = element->attributes();
        // Only link elements with type text/rcss and an href are recorded, in document order.
        if (tag == "link") {
            const auto type = attrs.find("type");
            const auto href = attrs.find("href");
            if (type != attrs.end() && type->second == "text/rcss" && href != attrs.end()) {
                r->markup->style_links.push_back(href->second);
            }
        }
        if (tag == "style") r->in_style = true;
    }
    // The first element becomes the root, and every later one is appended under current and
    // becomes the new current.
    if (r->current == nullptr) {
        r->markup->root = std::move(element);
        r->current = r->markup->root.get();
    } else {
        r->current = r->current->append_child(std::move(element));
    }
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    r->flush_text();
    // Any end tag leaves style mode.
    r->in_style = false;
    --r->depth;
    // Moves up to the parent. After the root closes, current is null.
    if (r->current != nullptr) r->current = r->current->parent();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    static_cast<Reader*>(data)->pending_text.append(text, static_cast<size_t>(length));
}

bool run(Reader& reader, std::string_view text, std::string& error) {
    // expat takes the length as an int.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error = "the markup is too large";
        return false;
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        error = "the markup reader could not be created";
        return false;
    }
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    // The whole input is given in a single final call.
    const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    bool ok = status == XML_STATUS_OK && !reader.too_deep;
    // A stopped parse also reports an error status, so the depth refusal is checked first to give
    // its own message.
    if (reader.too_deep) {
        error = "the markup is nested too deeply";
    } else if (!ok) {
        error = std::string("the markup is not well formed: ") + XML_ErrorString(XML_GetErrorCode(parser)) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

// out is reset at the start and again on failure, so a partial tree is never handed back.
bool parse_markup(std::string_view text, ParsedMarkup& out, std::string& error) {
    out = ParsedMarkup{};
    Reader reader;
    reader.markup = &out;
    if (!run(reader, text, error) || !out.root) {
        if (error.empty()) error = "the markup has no element";
        out = ParsedMarkup{};
        return false;
    }
    return true;
}

bool parse_fragment(std::string_view text, Element& parent, std::string& error) {
    // A wrapper element gives the fragment the single root XML wants; its children move to the parent.
    ParsedMarkup holder;
    Reader reader;
    reader.markup = &holder;
    // XML needs a single root. A fragment like "<a/><b/>" would not parse on its own.
    std::string wrapped = "<fragment>";
    wrapped.append(text);
    wrapped += "</fragment>";
    if (!run(reader, wrapped, error) || !holder.root) return false;
    // The parent's old children are replaced only after a successful parse.
    parent.remove_children();
    for (auto& child : holder.root->take_children()) parent.append_child(std::move(child));
    return true;
}

}  // namespace setup_ui
