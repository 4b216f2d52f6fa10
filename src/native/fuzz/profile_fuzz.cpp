// libFuzzer target: the profile file's lenient reader, on any bytes, and the text written back
// from what it read, which must read back the same.
//
// Seeds: src/native/fuzz/corpus/profile_fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "native/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ProfileLevels levels = pc_profile_parse(reinterpret_cast<const char*>(data), size);
    const std::string text = pc_profile_format(levels);
    if (pc_profile_parse(text.data(), text.size()) != levels) __builtin_trap();
    return 0;
}
