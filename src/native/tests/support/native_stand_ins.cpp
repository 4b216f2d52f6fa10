#include "native/tests/support/native_stand_ins.h"

#include "machine/beam.h"
#include "machine/fire_wait.h"
#include "machine/tests/support/machine_fixture.h"
#include "native/native_hooks.h"
#include "native/profile.h"
#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// Records 0 for the tag when no guest memory is mapped.
void record(const char* name) { NativeStandIns::calls.emplace_back(name, g_mem ? guest_get32(g_mem + 0x1F0) : 0); }

}  // namespace

void NativeStandIns::install_native_hooks() {
    NativeHooks hooks{};
    hooks.set_start_level = [](int n) { start_levels.push_back(n); };
    pc_set_native_hooks(&hooks);
}

void native_wsobj_commit_reset(void) { record("native_wsobj_commit_reset"); }

void native_lc_text_set(void) { record("native_lc_text_set"); }

// Waits one frame and finds the button as asked.
void hw_wait_fire(int press) {
    NativeStandIns::fire_waits.push_back(press);
    FakeHost::inputs.fire = press ? 1 : 0;
    rt_add_guest_cycles(kHwFrameCycles);
}
