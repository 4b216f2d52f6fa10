// The profile file's text, without any file or setting: what the fuzz target exercises.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "native/profile.h"

ProfileLevels pc_profile_parse(const char* text, size_t size) {
    ProfileLevels levels{};
    if (text == nullptr) return levels;
    const std::string_view all(text, std::min(size, kProfileReadMax));
    const size_t key = all.find("\"completed\"");
    if (key == std::string_view::npos) return levels;
    const size_t open = all.find('[', key);
    if (open == std::string_view::npos) return levels;
    size_t close = all.find(']', open);
    if (close == std::string_view::npos) close = all.size();
    // Digits past this many only make the number bigger than any level.
    constexpr int kBig = kProfileLevels + 1;
    for (size_t i = open + 1; i < close;) {
        if (all[i] < '0' || all[i] > '9') {
            ++i;
            continue;
        }
        int value = 0;
        for (; i < close && all[i] >= '0' && all[i] <= '9'; ++i) value = std::min(kBig, value * 10 + (all[i] - '0'));
        if (value >= 1 && value <= kProfileLevels) levels[static_cast<size_t>(value)] = true;
    }
    return levels;
}

std::string pc_profile_format(const ProfileLevels& levels) {
    std::string out = "{\n  \"completed\": [";
    bool first = true;
    for (int n = 1; n <= kProfileLevels; ++n) {
        if (!levels[static_cast<size_t>(n)]) continue;
        if (!first) out += ", ";
        out += std::to_string(n);
        first = false;
    }
    out += "]\n}\n";
    return out;
}
