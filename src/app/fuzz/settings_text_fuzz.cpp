// libFuzzer target: the settings file's text as the lookups and the write-back handle it. Input: a
// key line, a value line (the JSON text a caller persists) and the file's text.
//
// Checked on every input: a lookup points into the text; a copy stays inside its buffer; the
// sanitised value is JSON that sanitises to itself; and after the write-back the key is found
// (unless its quoted form is too long to look up) with the value written, a replaced value keeps
// the text before it and after the old value, and an inserted entry keeps the closing brace and all
// after it. The merge check passes no text but a blank one without a closing brace (whose write-back
// would replace it), and where it passes, an inserted entry keeps every byte of the text but the
// blanks before its last brace, and the text written passes it again.
//
// Seeds: src/app/fuzz/corpus/settings_text_fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/config_text.h"

namespace {

constexpr size_t kQuotedKeySize = 96;  // the lookup's buffer for the quoted key
constexpr size_t kPlainMax = 63;       // what a write-back makes effective at most

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string_view next_line(std::string_view& rest) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// The text as a C string sees it: the settings are held NUL-terminated.
std::string c_text(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

std::string copied(const char* value, size_t size) {
    std::string buffer(size, '\x7F');
    config_text::copy_value(value, buffer.data(), buffer.size());
    const size_t length = std::strlen(buffer.c_str());
    check(length < size);
    return buffer.substr(0, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string key = c_text(next_line(rest));
    const std::string json_value = c_text(next_line(rest));
    const std::string text = c_text(rest);

    const char* found = config_text::find_value(text.c_str(), key.c_str());
    if (found != nullptr) {
        check(found >= text.c_str() && found <= text.c_str() + text.size());
        for (size_t buffer_size : {1u, 8u, 64u}) copied(found, buffer_size);
    }

    const std::string value = config_text::sanitized_value(json_value.c_str());
    check(config_text::sanitized_value(value.c_str()) == value);
    const std::string plain = config_text::plain_value(value, kPlainMax);
    check(plain.size() <= kPlainMax);

    const char* damage = config_text::unmergeable(text);
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!blank && text.find('}') == std::string::npos) check(damage != nullptr);

    const std::string written = config_text::with_entry(text, key.c_str(), value);
    const char* again = config_text::find_value(written.c_str(), key.c_str());
    if (config_text::quoted_key(key.c_str()).size() >= kQuotedKeySize) {
        check(again == nullptr);
        return 0;
    }
    check(again != nullptr);
    const size_t at = static_cast<size_t>(again - written.c_str());
    check(written.compare(at, value.size(), value) == 0);
    // A quoted value ends at its own closing quote; a bare one may run on into what followed the
    // old value in a malformed file.
    const std::string read_back = copied(again, kPlainMax + 1);
    if (value[0] == '"') {
        check(read_back == plain);
    } else {
        check(read_back.compare(0, plain.size(), plain) == 0);
    }
    if (found != nullptr) {
        const size_t start = static_cast<size_t>(found - text.c_str());
        check(at == start);
        check(written.compare(0, start, text, 0, start) == 0);
        const std::string_view tail = std::string_view(written).substr(start + value.size());
        check(tail.size() <= text.size() - start);
        check(std::string_view(text).substr(text.size() - tail.size()) == tail);
    } else if (const size_t brace = text.rfind('}'); brace != std::string::npos) {
        const std::string_view kept = std::string_view(text).substr(brace);
        check(written.size() >= kept.size() && std::string_view(written).substr(written.size() - kept.size()) == kept);
        if (damage == nullptr) {
            const size_t before = brace == 0 ? std::string::npos : text.find_last_not_of(" \t\r\n", brace - 1);
            const size_t head = before == std::string::npos ? 0 : before + 1;
            check(written.compare(0, head, text, 0, head) == 0);
            check(config_text::unmergeable(written) == nullptr);
        }
    }
    return 0;
}
