// A fresh guest runtime and machine for each decoder test, with the stand-ins reset and the
// render delay at 0: the snapshot ring lives for the whole process, so only tests run in a
// child process take snapshots.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "display/display_decoder.h"
#include "display/tests/support/display_readback.h"
#include "display/tests/support/guest_display.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "testing/fresh_runtime.h"

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        std::memset(&g_state, 0, sizeof g_state);
        hw_set_host_hooks(nullptr);
        DisplayReadback::reset();
        g_native_render_delay = 0;
    }
    void TearDown() override { rt_fini(); }

    static void decode() { native_render_frame(0); }
    static uint32_t pixel(int x, int y) { return DisplayReadback::pixel(x, y); }
    static uint32_t argb(uint16_t rgb12) { return hw_rgb12_to_argb(rgb12); }
};
