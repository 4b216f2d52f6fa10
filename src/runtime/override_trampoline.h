// Runs registered native functions as executor overrides.
#pragma once

#include "runtime/runtime.h"
#include "vessimark/execution_types.hpp"

// The override installed for one registration: runs its function on a fresh
// context with this thread's native frame pushed, then performs a
// replacement's RTS when the function left the pc where it was. Both must
// outlive the override.
vessimark::OverrideFunction make_override_trampoline(Runtime& runtime, const Registration& registration);

// Pops the return address at A7 into the pc (A7 += 4): true, or false after
// logging why the long at A7 could not be used (nothing changes then).
bool perform_native_return(Runtime& runtime);
