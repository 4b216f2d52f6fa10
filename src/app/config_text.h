// Reading and editing the configuration file's raw text. One scanner walks the text as the file is written: a
// JSON object (after a byte-order mark, blanks and "//" comment lines), its members' quoted names, values and the
// comments between them; strings (with their escapes) and nested objects and arrays are walked whole, so a name
// in a comment, a string or a nested value is never taken for a setting. The lookups, the merge check and the
// write-back all read the text through it; a write-back splices the new value into the text and keeps every other
// byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config_text {

// One top-level member: its name as written (quotes included) and its value as written (a string with its
// quotes, an object or array to its matching bracket, a bare value up to a blank, a comment, a comma, a bracket
// or a quote).
struct Member {
    std::string_view name;
    std::string_view value;
};

// Walks the text's top-level members in order. Text after the object's closing brace is not read.
class Scanner {
public:
    explicit Scanner(std::string_view text);

    // The next member; false at the object's closing brace, at the end of a blank text, or where the text cannot
    // be walked (damage() then says why). The members given before that stand.
    bool next(Member& member);

    // Why the text cannot be walked, or null. Set once next() has returned false.
    const char* damage() const { return damage_; }
    // The text is blank (spaces, tabs and line ends only): it holds no object yet.
    bool blank() const { return blank_; }
    // Where the object's closing brace stands, once next() has returned false without damage.
    size_t closing_brace() const { return closing_brace_; }
    // A comma follows the last member given (before the closing brace or the next member).
    bool comma_after_last() const { return comma_after_last_; }

private:
    void skip_gap();
    bool fail(const char* why);
    std::optional<size_t> string_end(size_t at);
    std::optional<size_t> nested_end(size_t at);
    std::optional<size_t> value_end(size_t at);

    std::string_view text_;
    size_t at_ = 0;
    bool blank_ = false;
    bool done_ = false;
    bool comma_after_last_ = false;
    const char* damage_ = nullptr;
    size_t closing_brace_ = 0;
};

// The value text of the first top-level member named key, or nothing when there is none.
std::optional<std::string_view> find_value(std::string_view text, const char* key);

// Copies a value's text (NUL-terminated: a copy of what find_value gives) as plain text: a quoted value up to its
// closing quote (a backslash takes the next character literally), any other value up to the first separator. At
// most size - 1 characters.
void copy_value(const char* value, char* buffer, size_t size);

// The key as a JSON string with its quotes, backslashes and quotes escaped.
std::string quoted_key(const char* key);

// json_value when it is a JSON literal, number or well-formed string; any
// other text is written as a JSON string of its plain text instead, so that a
// careless caller cannot break the file.
std::string sanitized_value(const char* json_value);

// Why a write-back cannot merge into the text without losing some of it, or null when it can: the scanner cannot
// walk it. A blank text takes a new object. Comments, duplicate keys (the first counts), a trailing or missing
// comma and text after the object stay mergeable: no other JSON rule is checked.
const char* unmergeable(std::string_view text);

// The value a write-back makes effective: the plain text copy_value gives,
// at most max_length characters.
std::string plain_value(const std::string& json_value, size_t max_length);

// The text with key set to json_value: the first top-level member's value is replaced and nothing else; otherwise
// the entry goes on a line of its own before the object's closing brace, one comma after the last member, in the
// text's own line ending. A blank text becomes an object holding only this entry; a text the scanner cannot walk
// is given back as it is.
std::string with_entry(const std::string& text, const char* key, const std::string& json_value);

}  // namespace config_text
