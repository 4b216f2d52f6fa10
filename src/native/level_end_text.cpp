// The level-end text the gameplay code shows: always LEVEL COMPLETE, never a password.
#include <cstring>

#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

constexpr uint32_t kLevelEndOffset = 0x578916;  // word: the text's column offset
constexpr uint32_t kLevelEndText = 0x578918;
constexpr char kLevelComplete[] = "LEVEL COMPLETE";  // with its zero byte at $578926

}  // namespace

void native_lc_text_set(void) {
    if (g_mem == nullptr) return;
    guest_put16(g_mem + kLevelEndOffset, 0x000F);
    std::memcpy(g_mem + kLevelEndText, kLevelComplete, sizeof kLevelComplete);
}
