// Three-part release versions ("1.2.3", optionally "v1.2.3") and the tag of a release description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestov::version {

struct Triple {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
};

// Exactly three dot-separated runs of decimal digits, each at most 2^31 - 1, after one optional 'v' or 'V';
// nothing else before, between or after.
std::optional<Triple> parse(std::string_view text);

// -1, 0 or 1 comparing major, then minor, then patch.
int compare(const Triple& a, const Triple& b);

// True when both texts parse and `candidate` is the greater version.
bool is_newer(std::string_view candidate, std::string_view current);

// The string value of the first "tag_name" key in a release description (a text scan: escapes are not read).
std::optional<std::string> tag_from_release_json(std::string_view json);

}  // namespace kestov::version
