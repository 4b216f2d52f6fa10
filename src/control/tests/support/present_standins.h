// Quiet stand-ins for what the real presentation host calls in components not built yet, so that
// the run diagnostics run inside real present steps.
#pragma once
