// The game's image hand-offs that the host side also starts: the title and gameplay overlays.
#pragma once

void native_overlay_load(void);
void native_overlay_load_d0(void);
