// Modern controls and the wider interaction range.
#pragma once

// Extra horizontal reach for pick-ups and interactions, in pixels (setting interact_extend,
// default 0; a negative value counts as 0).
int interact_extend_px(void);
