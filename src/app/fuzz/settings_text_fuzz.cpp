// libFuzzer target: the settings file's text as the lookups and the write-back handle it. Input: a
// key line, a value line (the JSON text a caller persists) and the file's text.
//
// Checked on every input: the scanner's members lie in order inside the text, each name a quoted
// string and each value not empty; a lookup gives the first member of that name; a copy stays
// inside its buffer; the sanitised value is JSON that sanitises to itself. A text the scanner cannot
// walk is damaged, and the write-back gives it back unchanged. For any other text, the write-back:
// - leaves a text the scanner walks, every other member reading as before (no member gained or
//   lost but the key's) and the key reading the value written (unless its quoted form is too long
//   to look up);
// - replaces an existing value and no other byte, or adds the entry on its own line before the
//   object's closing brace in the text's line ending, keeping every byte before the blanks in front
//   of that brace and all from it on; a comma is inserted right after the last value when none
//   stood after it, and never one more beside the text's own;
// - writing the same value again changes nothing.
//
// Seeds: src/app/fuzz/corpus/settings_text_fuzz.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

std::string copied(std::string_view value, size_t size) {
    const std::string raw(value);
    std::string buffer(size, '\x7F');
    config_text::copy_value(raw.c_str(), buffer.data(), buffer.size());
    const size_t length = std::strlen(buffer.c_str());
    check(length < size);
    return buffer.substr(0, length);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Walk {
    std::vector<config_text::Member> members;
    const char* damage = nullptr;
    bool blank = false;
    size_t brace = 0;
    // Each name's first value: what a lookup reads.
    std::map<std::string_view, std::string_view> readings;
};

Walk walk(std::string_view text) {
    Walk out;
    config_text::Scanner scanner(text);
    config_text::Member member;
    const char* last = text.data();
    while (scanner.next(member)) {
        check(member.name.data() >= last && member.value.data() > member.name.data());
        check(member.value.data() + member.value.size() <= text.data() + text.size());
        check(member.name.size() >= 2 && member.name.front() == '"' && member.name.back() == '"');
        check(!member.value.empty());
        last = member.value.data() + member.value.size();
        out.members.push_back(member);
        out.readings.emplace(member.name, member.value);
    }
    out.damage = scanner.damage();
    out.blank = scanner.blank();
    if (out.damage == nullptr && !out.blank) {
        out.brace = scanner.closing_brace();
        check(out.brace < text.size() && text[out.brace] == '}');
        check(text.data() + out.brace >= last);
    }
    return out;
}

size_t offset(std::string_view text, std::string_view part) { return static_cast<size_t>(part.data() - text.data()); }

// The commas between two members, outside comments (the scanner lets only blanks, commas and comments stand there).
int commas_between(std::string_view gap) {
    int commas = 0;
    for (size_t i = 0; i < gap.size(); ++i) {
        if (gap.substr(i, 2) == "//") {
            const size_t end = gap.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (gap[i] == ',') {
            ++commas;
        } else {
            check(is_blank(gap[i]));
        }
    }
    return commas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string key = c_text(next_line(rest));
    const std::string json_value = c_text(next_line(rest));
    const std::string text = c_text(rest);
    const std::string quoted = config_text::quoted_key(key.c_str());
    const bool findable = quoted.size() < kQuotedKeySize;

    const Walk before = walk(text);
    const std::optional<std::string_view> found = config_text::find_value(text, key.c_str());
    if (const auto reading = before.readings.find(quoted); findable && reading != before.readings.end()) {
        check(found && found->data() == reading->second.data() && found->size() == reading->second.size());
    } else {
        check(!found);
    }
    if (found) {
        for (size_t buffer_size : {1u, 8u, 64u}) copied(*found, buffer_size);
    }

    const std::string value = config_text::sanitized_value(json_value.c_str());
    check(config_text::sanitized_value(value.c_str()) == value);
    const std::string plain = config_text::plain_value(value, kPlainMax);
    check(plain.size() <= kPlainMax);

    const char* damage = config_text::unmergeable(text);
    check(damage == before.damage);
    if (!before.blank && text.find('}') == std::string::npos) check(damage != nullptr);

    const std::string written = config_text::with_entry(text, key.c_str(), value);
    if (damage != nullptr) {
        check(written == text);
        return 0;
    }
    const Walk after = walk(written);
    check(after.damage == nullptr && !after.blank);
    check(config_text::unmergeable(written) == nullptr);

    // Every other member reads as before; the key reads the value written.
    for (const auto& [name, reading] : before.readings) {
        if (findable && name == quoted) continue;
        const auto now = after.readings.find(name);
        check(now != after.readings.end() && now->second == reading);
    }
    for (const auto& [name, reading] : after.readings) check(name == quoted || before.readings.count(name) == 1);
    const std::optional<std::string_view> again = config_text::find_value(written, key.c_str());
    if (!findable) {
        check(!again);
    } else {
        check(again && *again == value);
        check(copied(*again, kPlainMax + 1) == plain);
        check(config_text::with_entry(written, key.c_str(), value) == written);
    }

    if (found) {
        const size_t start = offset(text, *found);
        check(written == text.substr(0, start) + value + text.substr(start + found->size()));
        return 0;
    }
    // The text's own line ending: that of its first line.
    const size_t first_line_end = text.find('\n');
    const std::string line_end =
        first_line_end != std::string::npos && first_line_end > 0 && text[first_line_end - 1] == '\r' ? "\r\n" : "\n";
    const std::string entry = line_end + "  " + quoted + ": " + value + line_end;
    if (before.blank) {
        check(written == "{" + entry + "}" + line_end);
        return 0;
    }
    const size_t brace = before.brace;
    const std::string_view tail = std::string_view(text).substr(brace);
    check(written.size() >= tail.size() + entry.size());
    check(std::string_view(written).substr(written.size() - tail.size()) == tail);
    const size_t head_size = written.size() - tail.size() - entry.size();
    check(written.compare(head_size, entry.size(), entry) == 0);
    size_t kept = brace;
    while (kept > 0 && is_blank(text[kept - 1])) --kept;
    const std::string_view head = std::string_view(written).substr(0, head_size);
    if (before.members.empty()) {
        check(head == std::string_view(text).substr(0, kept));
        return 0;
    }
    // One comma between the last member and the new one: the text's own, or one right after the last value.
    const config_text::Member& last = before.members.back();
    const size_t last_end = offset(text, last.value) + last.value.size();
    check(head.substr(0, last_end) == std::string_view(text).substr(0, last_end));
    const config_text::Member& last_now = after.members[after.members.size() - 2];
    const config_text::Member& added = after.members.back();
    check(added.name == quoted && offset(written, last_now.value) == offset(text, last.value));
    const size_t gap_start = offset(written, last_now.value) + last_now.value.size();
    const std::string_view original_gap = std::string_view(text).substr(last_end, kept - last_end);
    const int commas = commas_between(original_gap);
    check(commas_between(std::string_view(written).substr(gap_start, offset(written, added.name) - gap_start)) ==
          (commas == 0 ? 1 : commas));
    check(head.substr(last_end) == original_gap ||
          (head[last_end] == ',' && head.substr(last_end + 1) == original_gap));
    return 0;
}
