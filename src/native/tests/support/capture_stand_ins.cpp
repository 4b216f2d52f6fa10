#include "native/tests/support/capture_stand_ins.h"

#include "native/game_view.h"
#include "native/native_hooks.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

void CaptureStandIns::reset() {
    output_width = 352;
    view_left_widths.clear();
    NativeHooks hooks{};
    hooks.output_width = [] { return output_width; };
    hooks.view_left = [](int width) {
        view_left_widths.push_back(width);
        if (g_mem == nullptr) return 0;
        const int camera = static_cast<int16_t>(guest_get16(g_mem + kGameCameraX));
        // With camera 100 and width 352 this gives 100 + 16 - (352 - 320) / 2 = 100.
        return camera + 16 - (width - 320) / 2;
    };
    pc_set_native_hooks(&hooks);
}
