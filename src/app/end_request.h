// The program's end: whether it has been asked for, and the status it ends with. Anything may ask
// (a stop signal, the window's close, the menu's quit, the frame limit, the end of the loop); the
// main thread then runs the one end sequence. A game that died decides status 1, and nothing that
// asks later changes it. Every function here is async-signal-safe.
#pragma once

// Asks for the end. Any thread or a signal handler.
void pc_end_request(void);
// A stop signal's handler: the first one asks for the end; a second ends the process at once with
// the status decided so far (the first may be stuck behind a slow disk). During the drain a signal
// is a request again instead, which the drain ends on (it names what it leaves unsaved).
void pc_end_on_stop_signal(void);
// The end's drain of the player's files begins: from now on any request (a signal, the window's
// close, the menu's quit) is a request again.
void pc_end_drain_begins(void);
// 1 once the end was asked for again during the drain: it stops at once.
int pc_end_asked_again(void);
// The game died: the end's status is 1, whatever asks for the end before or after.
void pc_end_note_failure(void);
// True once the end was asked for: holds let go, the loop runs no further frame and the player's
// files take no further change.
int pc_end_requested(void);
// The status the end decided: 0, or 1 once the game died.
int pc_end_status(void);
