/*
 * Reads and edits the configuration text through one Scanner. The constructor steps past a
 * byte-order mark, blanks, comments and the opening brace. Each next() call then yields one member
 * by measuring its name with string_end and its value with string_end, nested_end or the
 * bare-value walk. Any failure goes through fail(), which records a reason and stops the walk for
 * good. find_value, unmergeable and with_entry each run a fresh Scanner to its end, and with_entry
 * splices by turning the members' string_views back into offsets in the same text.
 */
#include "app/config_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace config_text {
namespace {

// same_name never matches a quoted key of this many characters or more, so such a key is never
// found: find_value gives nothing and with_entry appends a new entry each time.
constexpr size_t kQuotedKeySize = 96;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an unquoted value ends in the file: comma, brackets or white space.
bool ends_bare_value(char c) { return c == '\0' || c == ',' || c == '}' || c == ']' || is_space(c); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole text must be one JSON number, with no leading zeros: "01" stops after the '0' and
// fails on the '1', while "-1.5e+3" passes.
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
        // strchr also finds the terminating NUL, so a backslash at the very end must be excluded
        // explicitly.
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

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kNotAnObject[] = "it is not a JSON object";
constexpr char kEndsInsideQuotes[] = "it ends inside a quoted value";
constexpr char kNoClosingBrace[] = "it has no closing brace";
constexpr char kQuotesOpenAtLineEnd[] = "a quoted text in it is not closed on its line";
constexpr char kNotAMember[] = "it has a setting that is not a quoted name, a colon and a value";
constexpr char kBracketsDoNotMatch[] = "its brackets do not match";

bool is_blank_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_space); }

// The text's own line ending: that of its first line.
const char* line_end_of(std::string_view text) {
    // Only the first line decides; a text with no line end at all gets "\n".
    const size_t end = text.find('\n');
    return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

bool same_name(std::string_view name, const std::string& quoted) {
    return quoted.size() < kQuotedKeySize && name == quoted;
}

}  // namespace

Scanner::Scanner(std::string_view text) : text_(text) {
    blank_ = is_blank_text(text);
    if (blank_) {
        done_ = true;
        return;
    }
    // Text before the object (a byte-order mark, a comment) stays where it is.
    if (text_.starts_with(kByteOrderMark)) at_ = 3;
    skip_gap();
    if (at_ == text_.size() || text_[at_] != '{') {
        fail(kNotAnObject);
        return;
    }
    ++at_;
}

// Returns false so that next() can end with "return fail(...)".
bool Scanner::fail(const char* why) {
    damage_ = why;
    done_ = true;
    return false;
}

// Past blanks and "//" comments running to the end of their line.
void Scanner::skip_gap() {
    while (at_ < text_.size()) {
        if (is_space(text_[at_])) {
            ++at_;
        } else if (text_.substr(at_, 2) == "//") {
            const size_t end = text_.find('\n', at_);
            at_ = end == std::string_view::npos ? text_.size() : end;
        } else {
            break;
        }
    }
}

// One past the closing quote of the string opening at `at` (a backslash takes the next character). A string never
// runs past its line: a quote left open there would make the lines after it a value.
std::optional<size_t> Scanner::string_end(size_t at) {
    for (size_t i = at + 1; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '"') return i + 1;
        // A backslash at a line end or at the end of the text escapes nothing and falls through to
        // the failure branch; the reason is kEndsInsideQuotes only when nothing but blanks
        // follows.
        if (c == '\\' && i + 1 < text_.size() && text_[i + 1] != '\n') {
            ++i;
        } else if (c == '\n' || c == '\\') {
            // A file cut off inside a quoted value may still end with a line end.
            fail(is_blank_text(text_.substr(i + 1)) ? kEndsInsideQuotes : kQuotesOpenAtLineEnd);
            return std::nullopt;
        }
    }
    fail(kEndsInsideQuotes);
    return std::nullopt;
}

// One past the bracket closing the object or array opening at `at`; the strings and comments inside are walked
// whole.
std::optional<size_t> Scanner::nested_end(size_t at) {
    // The walk starts on an opening bracket and returns as soon as this empties, so it is never
    // empty when a closing bracket is checked.
    std::string closers;  // of the brackets open, the innermost last
    size_t i = at;
    while (i < text_.size()) {
        const char c = text_[i];
        if (c == '"') {
            const std::optional<size_t> end = string_end(i);
            if (!end) return std::nullopt;
            i = *end;
            continue;
        }
        if (text_.substr(i, 2) == "//") {
            const size_t end = text_.find('\n', i);
            i = end == std::string_view::npos ? text_.size() : end;
            continue;
        }
        if (c == '{' || c == '[') {
            closers += c == '{' ? '}' : ']';
        } else if (c == '}' || c == ']') {
            if (closers.back() != c) {
                fail(kBracketsDoNotMatch);
                return std::nullopt;
            }
            closers.pop_back();
            if (closers.empty()) return i + 1;
        }
        ++i;
    }
    fail(kNoClosingBrace);
    return std::nullopt;
}

// One past the end of the value starting at `at`. A bare value ends before a blank, a comment, a comma, a bracket
// or a quote.
std::optional<size_t> Scanner::value_end(size_t at) {
    const char first = text_[at];
    if (first == '"') return string_end(at);
    if (first == '{' || first == '[') return nested_end(at);
    size_t i = at;
    while (i < text_.size() && !is_space(text_[i]) && std::strchr(",{}[]\"", text_[i]) == nullptr &&
           text_.substr(i, 2) != "//") {
        ++i;
    }
    // Fails on a value that starts with a comma or a closing bracket (nothing was read), or with a
    // second colon, as in "a"::1.
    if (i == at || first == ':') {
        fail(kNotAMember);
        return std::nullopt;
    }
    return i;
}

// Commas are skipped wherever they stand, so leading, repeated or trailing commas never fail;
// comma_after_last_ only records whether one came after the latest member.
bool Scanner::next(Member& member) {
    while (!done_) {
        skip_gap();
        if (at_ == text_.size()) return fail(kNoClosingBrace);
        const char c = text_[at_];
        if (c == ',') {
            comma_after_last_ = true;
            ++at_;
            continue;
        }
        if (c == '}') {
            closing_brace_ = at_;
            done_ = true;
            return false;
        }
        if (c != '"') return fail(kNotAMember);
        const size_t name_start = at_;
        const std::optional<size_t> name_end = string_end(at_);
        if (!name_end) return false;
        at_ = *name_end;
        skip_gap();
        if (at_ == text_.size()) return fail(kNoClosingBrace);
        if (text_[at_] != ':') return fail(kNotAMember);
        ++at_;
        skip_gap();
        if (at_ == text_.size()) return fail(kNoClosingBrace);
        const size_t value_start = at_;
        const std::optional<size_t> value_end_at = value_end(at_);
        if (!value_end_at) return false;
        at_ = *value_end_at;
        member.name = text_.substr(name_start, *name_end - name_start);
        member.value = text_.substr(value_start, *value_end_at - value_start);
        // The member just read has no comma after it yet.
        comma_after_last_ = false;
        return true;
    }
    return false;
}

// Drains the scanner; the damage stays null when the closing brace is reached or the text is
// blank.
const char* unmergeable(std::string_view text) {
    Scanner scanner(text);
    Member member;
    while (scanner.next(member)) {
    }
    return scanner.damage();
}

std::string quoted_key(const char* key) { return json_string(key, std::strlen(key)); }

std::optional<std::string_view> find_value(std::string_view text, const char* key) {
    if (key == nullptr) return std::nullopt;
    const std::string quoted = quoted_key(key);
    Scanner scanner(text);
    Member member;
    while (scanner.next(member)) {
        if (same_name(member.name, quoted)) return member.value;
    }
    return std::nullopt;
}

// Escapes are not decoded: a backslash keeps only the character after it, so "a\"b" gives a"b and
// "\n" gives n. Copying stops at buffer size - 1 without a sign of truncation.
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

// Example: the unbalanced text "abc (a quote, then abc) is written as a JSON string of all four
// characters, with its quote escaped; the text "a"b" has outer quotes, so only its inner a"b is
// quoted again, as "a\"b".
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
    // One byte more than max_length leaves room for copy_value's terminator; the resize then cuts
    // the unused NULs.
    std::string out(max_length + 1, '\0');
    copy_value(json_value.c_str(), out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string with_entry(const std::string& text, const char* key, const std::string& json_value) {
    const std::string quoted = quoted_key(key);
    const std::string line_end = line_end_of(text);
    const std::string entry = quoted + ": " + json_value;
    Scanner scanner(text);
    // A blank text holds no object yet, so the scanner is not walked.
    if (scanner.blank()) return "{" + line_end + "  " + entry + line_end + "}" + line_end;
    Member member;
    std::optional<Member> found;
    size_t last_value_end = std::string::npos;
    while (scanner.next(member)) {
        if (!found && same_name(member.name, quoted)) found = member;
        // Member views point into text itself, so the pointer difference gives the value's offset.
        last_value_end = static_cast<size_t>(member.value.data() - text.data()) + member.value.size();
    }
    // A damaged text is given back unchanged rather than partly rewritten.
    if (scanner.damage() != nullptr) return text;
    if (found) {
        const size_t start = static_cast<size_t>(found->value.data() - text.data());
        // Only the value's span changes; the name, the spacing and the comments around it stay
        // byte for byte.
        return text.substr(0, start) + json_value + text.substr(start + found->value.size());
    }

    // The entry takes a line of its own before the closing brace (the blanks before that brace go); the comma goes
    // right after the last value, before a comment behind it, unless one is there.
    const size_t brace = scanner.closing_brace();
    size_t kept = brace;
    while (is_space(text[kept - 1])) --kept;
    std::string out;
    // Example: given {, a line "a": 1 // x, and }, adding b gives "a": 1, // x, then "b": 2 on its
    // own line, then }. The comma lands right after the 1, and the comment keeps its place.
    if (last_value_end != std::string::npos && !scanner.comma_after_last()) {
        out = text.substr(0, last_value_end) + "," + text.substr(last_value_end, kept - last_value_end);
    } else {
        out = text.substr(0, kept);
    }
    out += line_end + "  " + entry + line_end;
    out += text.substr(brace);
    return out;
}

}  // namespace config_text
