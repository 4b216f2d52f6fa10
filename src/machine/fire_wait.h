// The fire-button wait: the native form of the game's loops that poll the CIA port for the fire
// button. It reads the input latches and the run flag through the machine's host hooks.
#pragma once

// With press not 0, waits in vertical blanks until fire or the left mouse button is down (at once
// when one is down already); with press 0, until both are up. Either way it stops when the run
// flag is cleared. Only the game thread waits: anywhere else the vertical-blank hook refuses and
// the wait returns after that one refused hook call instead of blocking its thread.
void hw_wait_fire(int press);
