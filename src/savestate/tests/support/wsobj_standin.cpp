// The widescreen object cache is not built yet: the loads only need to reach its reset.
#include "native/widescreen_capture.h"

int g_wsobj_resets = 0;

void native_wsobj_commit_reset(void) { ++g_wsobj_resets; }
