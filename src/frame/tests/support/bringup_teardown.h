// Ends a test's bring-up: the machine, the presentation host and the disks closed, the hooks the
// bring-up installed taken back and the wait idioms' scans forgotten.
#pragma once

#include "frame/bringup.h"
#include "images/disk_boot.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "native/wait_idioms.h"
#include "runtime/rt_host.h"

namespace frame_test {

inline void tear_down_bringup() {
    pc_fini();
    disk_boot_close();
    rt_set_host_hooks(nullptr);
    hw_set_host_hooks(nullptr);
    g_hw_vblank_yield = nullptr;
    pc_wait_idioms_forget_scans();
}

}  // namespace frame_test
