#include "program/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int decimal(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* word = argv[i];
        const bool has_value = i + 1 < argc && argv[i + 1] != nullptr;
        if (std::strcmp(word, "--vk-selftest") == 0) {
            line.vk_selftest = true;
            return line;
        }
        if (std::strcmp(word, "--disk") == 0) continue;
        if (std::strcmp(word, "--headless") == 0) {
            line.headless = true;
            continue;
        }
        if (std::strcmp(word, "--hidden") == 0) {
            line.hidden = true;
            continue;
        }
        if (has_value && std::strcmp(word, "--level") == 0) {
            line.level = decimal(argv[++i]);
            continue;
        }
        if (has_value && std::strcmp(word, "--load") == 0) {
            line.load_path = argv[++i];
            continue;
        }
        if (has_value && std::strcmp(word, "--http") == 0) {
            line.http_text = argv[++i];
            line.http_port = decimal(line.http_text);
            continue;
        }
        if (line.count < kMaxDiskPaths) line.paths[static_cast<size_t>(line.count++)] = word;
    }
    return line;
}

bool is_port_number(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 1 && value <= 65535;
}

HttpWord http_word(const char* text) {
    if (is_port_number(text)) return HttpWord::port;
    if (text == nullptr) return HttpWord::refused;
    const char* digits = *text == '-' ? text + 1 : text;
    const std::size_t length = std::strlen(digits);
    if (length == 0 || std::strspn(digits, "0123456789") != length) return HttpWord::refused;
    // Whole and not a port: at most 0 (negative, or zeros only) leaves the setting alone; above 65535 is refused.
    return text != digits || std::strspn(digits, "0") == length ? HttpWord::untouched : HttpWord::refused;
}

bool is_http_setting(const char* text) {
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    return value <= 65535;
}
