// Emptying the object commit cache, at a level load and after a savestate load.
#include "native/widescreen_capture.h"

void native_wsobj_commit_reset(void) { g_wsobj_commit_n = 0; }
