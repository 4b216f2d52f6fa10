// Reading and editing the configuration file's raw text. There is no JSON
// parser: a key is the first occurrence of its quoted name (not after an
// escaping backslash) that a colon follows, and a write-back splices the new
// value into the text.
#pragma once

#include <cstddef>
#include <string>

namespace config_text {

// Where the key's value starts in the text, or null when the key is absent.
const char* find_value(const char* text, const char* key);

// Copies a value found in the text as plain text: a quoted value up to its
// closing quote (a backslash takes the next character literally), any other
// value up to the first separator. At most size - 1 characters.
void copy_value(const char* value, char* buffer, size_t size);

// The key as a JSON string with its quotes, backslashes and quotes escaped.
std::string quoted_key(const char* key);

// json_value when it is a JSON literal, number or well-formed string; any
// other text is written as a JSON string of its plain text instead, so that a
// careless caller cannot break the file.
std::string sanitized_value(const char* json_value);

// Why a write-back cannot merge into the text without losing some of it, or null when it can. A blank text takes
// a new object; any other must open an object (after blanks, "//" comment lines and a byte-order mark) and close
// it with a brace outside the quoted values. Comments, duplicate keys and what else the lookups take stay
// mergeable: no other JSON rule is checked.
const char* unmergeable(const std::string& text);

// The value a write-back makes effective: the plain text copy_value gives,
// at most max_length characters.
std::string plain_value(const std::string& json_value, size_t max_length);

// The text with key set to json_value: an existing value is replaced in
// place, otherwise the entry goes before the last closing brace; a text
// without a closing brace becomes an object holding only this entry.
std::string with_entry(const std::string& text, const char* key, const std::string& json_value);

}  // namespace config_text
