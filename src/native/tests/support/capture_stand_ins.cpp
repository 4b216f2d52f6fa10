#include "native/tests/support/capture_stand_ins.h"

#include "native/widescreen_capture_hooks.h"
#include "runtime/guest_bytes.h"

int hw_output_width(void) { return CaptureStandIns::output_width; }

int ws_view_left(int width) {
    CaptureStandIns::view_left_widths.push_back(width);
    if (g_mem == nullptr) return 0;
    const int camera = static_cast<int16_t>(guest_get16(g_mem + 0x57FDBA));
    return camera + 16 - (width - 320) / 2;
}
