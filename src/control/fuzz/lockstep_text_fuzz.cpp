// Any text as the lockstep setting, the ignored ranges and a driver reply: nothing reads past the
// text, an accepted pair names two descriptors of 0 or more, and every range is non-empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/lockstep_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tolvercast::diag;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int r = -1, w = -1;
    if (parse_lockstep_pair(text.c_str(), &r, &w) && (r < 0 || w < 0)) std::abort();
    AddressRange ranges[kLockstepRangesMax];
    const int n = parse_lockstep_ignore(text.c_str(), ranges, kLockstepRangesMax);
    if (n < 0 || n > kLockstepRangesMax) std::abort();
    for (int i = 0; i < n; ++i) {
        if (ranges[i].end <= ranges[i].start) std::abort();
    }
    std::string path;
    if (classify_lockstep_reply(text.c_str(), &path) == LockstepReply::dump && path.size() + 5 > size) std::abort();
    return 0;
}
