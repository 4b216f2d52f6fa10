/*
 * Parses version strings made of three dot-separated numbers, orders the results, and takes a
 * release tag out of JSON text. parse feeds compare, and is_newer joins them so that two strings
 * are compared only when both parse.
 */
#include "kestov/version.hpp"

namespace kestov::version {
namespace {

constexpr std::int64_t kComponentMax = 2147483647;  // 2^31 - 1

// Accepts only digits up to 2^31 - 1, so the result fits in int32_t. "007" gives 7. Both "" and
// "2147483648" fail and leave out untouched.
bool parse_component(std::string_view text, std::int32_t& out) {
    if (text.empty()) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // value is at most kComponentMax before this step, so the product stays well inside
        // int64_t.
        value = value * 10 + (c - '0');
        if (value > kComponentMax) return false;  // checked per digit, so leading zeros cost nothing
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

std::optional<Triple> parse(std::string_view text) {
    // Only one prefix letter is dropped, so "vv1.2.3" keeps a 'v' and fails as a component.
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    // Empty components are refused by parse_component.
    const std::size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    const std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || text.find('.', second_dot + 1) != std::string_view::npos) {
        return std::nullopt;
    }

    Triple triple;
    if (!parse_component(text.substr(0, first_dot), triple.major) ||
        !parse_component(text.substr(first_dot + 1, second_dot - first_dot - 1), triple.minor) ||
        !parse_component(text.substr(second_dot + 1), triple.patch)) {
        return std::nullopt;
    }
    return triple;
}

// Returns -1, 0 or 1, deciding on major first: 1.10.0 against 1.9.9 gives 1.
int compare(const Triple& a, const Triple& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const std::optional<Triple> newer = parse(candidate);
    const std::optional<Triple> running = parse(current);
    // An unparsable version on either side counts as not newer.
    if (!newer || !running) return false;
    return compare(*newer, *running) == 1;
}

// Finds the first "tag_name" text anywhere, skips whitespace after its colon, and returns the
// characters up to the next quote mark. A value that does not start with a quote gives nullopt.
std::optional<std::string> tag_from_release_json(std::string_view json) {
    constexpr std::string_view kKey = "\"tag_name\"";
    const std::size_t key = json.find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    const std::size_t colon = json.find(':', key + kKey.size());
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t at = colon + 1;
    while (at < json.size() && (json[at] == '\t' || json[at] == '\n' || json[at] == '\r' || json[at] == ' ')) ++at;
    if (at >= json.size() || json[at] != '"') return std::nullopt;
    const std::size_t close = json.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(json.substr(at + 1, close - at - 1));
}

}  // namespace kestov::version
