// Work asked of the game keeps the order it was asked in, whoever asked it (a key, a control route,
// the pause menu). Each ask takes a ticket; what the frame loop serves between frames (the
// quick-save at a frame step's end, the quick-load at the next one's start, a level's end or a game
// over that the game takes in its next frame, the menu's retry and exit at a step's start) waits
// for every earlier ask that would otherwise land after it, so none undoes an ask made before it.
#pragma once

// The next ticket: larger than every one given before. Any thread.
int pc_ask_ticket(void);

// A quick-save and a quick-load asked now: g_pc_pending_save and g_pc_pending_load (frame_loop.h)
// hold the ticket of the one waiting, 0 when none waits; asked again while one waits, it is served
// once, in the first one's place.
void pc_ask_quick_save(void);
void pc_ask_quick_load(void);

// The ticket of a level's end or game over the game has not had a frame to take yet (given to it,
// or held back behind an earlier quick-save or quick-load); 0 when none waits. Main thread.
int pc_level_end_pending(void);

// For the frame loop: the game thread has had a frame; a level's end given to it before has been
// taken (or passed over by the game: either way it is no longer waiting).
void pc_flow_asks_game_ran(void);
// For the frame loop, after it served a quick-save or quick-load: a level's end held back behind
// them goes to the game now, unless one asked before it still waits. Main thread.
void pc_flow_asks_served(void);
