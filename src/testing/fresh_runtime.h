// A fresh guest runtime for tests of code that works on guest memory: zeroed 8 MiB of RAM,
// the boot image active, guest time at 0.
#pragma once

#include <gtest/gtest.h>

#include "runtime/rt.h"

inline void fresh_runtime(void) {
    rt_fini();
    ASSERT_EQ(rt_init(), 0);
}
