#include "app/config_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace config_text {
namespace {

constexpr size_t kQuotedKeySize = 96;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an unquoted value ends in the file: comma, brackets or white space.
bool ends_bare_value(char c) { return c == '\0' || c == ',' || c == '}' || c == ']' || is_space(c); }

const char* skip_space(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_json_number(const char* p) {
    if (*p == '-') ++p;
    if (*p == '0') {
        ++p;
    } else if (is_digit(*p)) {
        while (is_digit(*p)) ++p;
    } else {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (!is_digit(*p)) return false;
        while (is_digit(*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) return false;
        while (is_digit(*p)) ++p;
    }
    return *p == '\0';
}

bool is_json_string(const char* p) {
    if (*p++ != '"') return false;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0' || c < 0x20) return false;
        if (c == '"') return p[1] == '\0';
        if (c != '\\') continue;
        ++p;
        if (std::strchr("\"\\/bfnrt", *p) != nullptr && *p != '\0') continue;
        if (*p != 'u') return false;
        for (int i = 1; i <= 4; ++i) {
            if (!is_hex_digit(p[i])) return false;
        }
        p += 4;
    }
}

std::string json_string(const char* text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// One past the end of the value that starts at p (as a write-back replaces it).
const char* value_end(const char* p) {
    if (*p != '"') {
        while (!ends_bare_value(*p)) ++p;
        return p;
    }
    for (++p; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') return p + 1;
            ++p;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return p;
}

// Whether the character at p is taken literally: an odd run of backslashes
// stands before it.
bool is_escaped(const char* text, const char* p) {
    size_t backslashes = 0;
    while (p > text && p[-1] == '\\') {
        --p;
        ++backslashes;
    }
    return backslashes % 2 != 0;
}

// Past blanks and "//" comments running to the end of their line.
size_t skip_space_and_comments(const std::string& text, size_t at) {
    while (at < text.size()) {
        if (is_space(text[at])) {
            ++at;
        } else if (text.compare(at, 2, "//") == 0) {
            const size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end;
        } else {
            break;
        }
    }
    return at;
}

}  // namespace

const char* unmergeable(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), is_space)) return nullptr;
    // Text before the object (a comment, a byte-order mark) stays where it is; text without one has nothing to
    // merge into.
    size_t at = skip_space_and_comments(text, text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
    if (at == text.size() || text[at] != '{') return "it is not a JSON object";
    int depth = 0;
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return nullptr;
        } else if (c == '/' && text.compare(at, 2, "//") == 0) {
            at = skip_space_and_comments(text, at) - 1;
        }
    }
    return quoted ? "it ends inside a quoted value" : "it has no closing brace";
}

std::string quoted_key(const char* key) { return json_string(key, std::strlen(key)); }

const char* find_value(const char* text, const char* key) {
    if (text == nullptr || key == nullptr) return nullptr;
    const std::string quoted = quoted_key(key);
    if (quoted.size() >= kQuotedKeySize) return nullptr;
    // The same quoted name may stand earlier as a value ("note": "fullscreen")
    // or inside another key after an escaped quote; only a key is followed by
    // its colon.
    for (const char* hit = std::strstr(text, quoted.c_str()); hit != nullptr;
         hit = std::strstr(hit + 1, quoted.c_str())) {
        if (is_escaped(text, hit)) continue;
        const char* p = skip_space(hit + quoted.size());
        if (*p == ':') return skip_space(p + 1);
    }
    return nullptr;
}

void copy_value(const char* value, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    size_t n = 0;
    if (*value == '"') {
        for (const char* p = value + 1; *p != '\0' && *p != '"' && n + 1 < size; ++p) {
            if (*p == '\\' && p[1] != '\0') ++p;
            buffer[n++] = *p;
        }
    } else {
        for (const char* p = value; !ends_bare_value(*p) && n + 1 < size; ++p) buffer[n++] = *p;
    }
    buffer[n] = '\0';
}

std::string sanitized_value(const char* json_value) {
    if (std::strcmp(json_value, "true") == 0 || std::strcmp(json_value, "false") == 0 ||
        std::strcmp(json_value, "null") == 0 || is_json_number(json_value) || is_json_string(json_value)) {
        return json_value;
    }
    size_t length = std::strlen(json_value);
    if (length >= 2 && json_value[0] == '"' && json_value[length - 1] == '"') {
        return json_string(json_value + 1, length - 2);
    }
    return json_string(json_value, length);
}

std::string plain_value(const std::string& json_value, size_t max_length) {
    std::string out(max_length + 1, '\0');
    copy_value(json_value.c_str(), out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string with_entry(const std::string& text, const char* key, const std::string& json_value) {
    if (const char* value = find_value(text.c_str(), key)) {
        const size_t start = static_cast<size_t>(value - text.c_str());
        const size_t end = static_cast<size_t>(value_end(value) - text.c_str());
        return text.substr(0, start) + json_value + text.substr(end);
    }
    const std::string entry = quoted_key(key) + ": " + json_value;
    const size_t brace = text.rfind('}');
    if (brace == std::string::npos) return "{\n  " + entry + "\n}\n";

    size_t kept = brace;
    while (kept > 0 && is_space(text[kept - 1])) --kept;
    std::string out = text.substr(0, kept);
    if (kept > 0 && text[kept - 1] != '{') out += ',';
    out += "\n  " + entry + "\n";
    out += text.substr(brace);
    return out;
}

}  // namespace config_text
