// Quiet stand-ins for what the real presentation host calls in components not built yet, so that
// the run diagnostics run inside real present steps: the control channel's pair here, the rest in
// frame/tests/support/quiet_present_standins.cpp (shared with the frame room's compose goldens).
#pragma once
