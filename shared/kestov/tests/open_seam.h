// The open() seam of a test program (open_seam.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The next open of target (the same text) first renames swap_in over it; once.
void open_seam_arm(const char* target, const char* swap_in);
// 1 while armed: the open has not come yet.
int open_seam_armed(void);

#ifdef __cplusplus
}
#endif
