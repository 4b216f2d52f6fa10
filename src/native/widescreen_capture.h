// Capture of the game's objects for the widescreen renderer. Declared here for the level-load
// hook and the display decoder; defined with the capture.
#pragma once

// Empties the cache of committed objects.
void native_wsobj_commit_reset(void);
// Writes the level-end text into the gameplay code.
void native_lc_text_set(void);
// Copies the pending capture tables into the ones the renderer reads; once per decoded frame.
void native_ws_promote(void);
