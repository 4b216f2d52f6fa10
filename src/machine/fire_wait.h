// The fire-button wait of the input latches: with press not 0, waits in vertical blanks until fire
// or the left mouse button is down; with press 0, until both are up. Defined with the input
// latches.
#pragma once

void hw_wait_fire(int press);
