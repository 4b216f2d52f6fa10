#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestov::http {

// One request as a handler sees it. Of the header fields only the four a
// handler needs to recognise cross-site callers are kept; repeated fields are
// combined with ", ".
struct Request {
    std::string method;  // the request line's method, a token, verbatim
    std::string target;  // path plus optional "?query", not decoded; only the bytes a request target may hold
    std::string body;    // exactly Content-Length bytes
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> sec_fetch_site;
    std::optional<std::string> referer;

    // target up to the first "?" (the whole target without one).
    std::string_view path() const;
    // target after the first "?" (empty without one).
    std::string_view query() const;
};

struct FormField {
    std::string name;
    std::string value;  // empty when the item had no "="
};

// Decodes application/x-www-form-urlencoded text and appends its fields to
// `fields` in text order. On a bad percent escape returns false with `error`
// set; the fields before the bad item stay appended.
bool parse_form_urlencoded(std::string_view text, std::vector<FormField>& fields, std::string& error);

}  // namespace kestov::http
