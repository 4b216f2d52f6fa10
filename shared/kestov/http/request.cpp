/*
 * Splits a request target into its path and query, and decodes application/x-www-form-urlencoded
 * text into name and value fields, percent escapes and "+" included.
 */
#include "kestov/http_reader.hpp"
#include "kestov/http_request.hpp"

namespace kestov::http {

std::string_view Request::path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
}

// Everything after the first "?", so "/a?b?c" gives "b?c"; empty when there is no "?".
std::string_view Request::query() const {
    std::string_view t = target;
    const auto mark = t.find('?');
    return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace detail {

// Appends to `out` rather than replacing it; on false, `out` keeps whatever was decoded before the
// bad escape.
bool decode_form_component(std::string_view component, std::string& out) {
    out.reserve(out.size() + component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // An escape needs "%" plus two digits: "%4" at the end leaves size - i == 2, so it is
            // refused.
            if (component.size() - i < 3) return false;
            const int high = hex_digit(component[i + 1]);
            const int low = hex_digit(component[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

}  // namespace detail

// Fields are appended, never cleared, so a failure can leave earlier items in `fields`; an item
// without "=" gets an empty value.
bool parse_form_urlencoded(std::string_view text, std::vector<FormField>& fields, std::string& error) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        start = end + 1;
        // "a=1&&b=2" or a trailing "&" yields no empty field.
        if (item.empty()) continue;

        const auto equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        FormField field;
        if (!detail::decode_form_component(name, field.name) || !detail::decode_form_component(value, field.value)) {
            error = "invalid percent-encoding in form data";
            return false;
        }
        fields.push_back(std::move(field));
    }
    error.clear();
    return true;
}

}  // namespace kestov::http
