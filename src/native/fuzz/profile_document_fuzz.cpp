// libFuzzer target: the profile's document reader, which edits the "completed" list of any bytes a player may
// leave in the file. The first byte chooses the levels to write; where the edit is taken, the lenient reader finds
// every level in the result and a second edit with the same levels changes nothing.
//
// Seeds: src/native/fuzz/corpus/profile_document_fuzz.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProfileLevels levels{};
    if (size > 0) {
        for (int bit = 0; bit < 8; ++bit)
            if ((data[0] >> bit) & 1) levels[static_cast<size_t>(1 + bit * 11)] = true;
        ++data;
        --size;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out, reason;
    if (!pc_profile_with_completed(text, levels, out, reason)) {
        if (reason.empty()) __builtin_trap();
        return 0;
    }
    const ProfileLevels seen = pc_profile_parse(out.data(), out.size());
    for (int n = 1; n <= kProfileLevels; ++n)
        if (levels[static_cast<size_t>(n)] && !seen[static_cast<size_t>(n)]) __builtin_trap();
    std::string again, why;
    if (!pc_profile_with_completed(out, levels, again, why) || again != out) __builtin_trap();
    return 0;
}
