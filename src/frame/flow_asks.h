// Work asked of the game is one queue, in the order asked, whoever asked it (a key, a control route,
// the pause menu): the asks only enter it, and the frame loop takes them between two frames only, where
// a frame step ends (before its sound) and where the next one starts. One rule table (flow_asks.cpp) says for each kind
// where it can be served and what it does to an ask still pending before it: wait behind it, join it, or be refused at
// once with the reason. An ask is answered from that table when it is made, so an ask taken into the queue is done (or,
// when the game ends or dies first, named in one line at the end).
#pragma once

enum class FlowAsk : int {
    quick_save,
    quick_load,
    level_end,      // the level completed (the game takes it in its next frame)
    game_over,      // the game over (the same)
    retry,          // the pause menu's RETRY
    exit_to_title,  // the pause menu's EXIT TO MAIN MENU
    memory_write,   // a write into guest memory (/poke): never queued, written at once or refused
};

// Asks for it: null when it is queued (or, for a memory write, may be written now); else why it is
// refused, and nothing changed. Main thread (the routes run there too).
const char* pc_flow_ask(FlowAsk ask);
// The same for a key: a refusal shows as a toast.
void pc_flow_ask_from_key(FlowAsk ask);
// Why the ask would be refused now, or null; nothing is asked.
const char* pc_flow_ask_refusal(FlowAsk ask);
// 1 while an ask of the kind waits in the queue (a level's end or game over also while the game has
// not had the frame that takes it).
int pc_flow_ask_pending(FlowAsk ask);
// The ask's name in lines ("the quick-save", ...).
const char* pc_flow_ask_name(FlowAsk ask);

// For the frame loop, between frames (a step's end, the next one's start): serves the queue's asks in order until one
// has to wait for a frame of the game (a level's end given to it, a restart under way).
void pc_flow_asks_serve(void);
// For the frame loop: the game thread has had a turn. A level's end or game over given to it before is
// taken once the game has cleared its flag (a turn may end without reading it: the first one after a
// load restarted the game thread); until then what waits behind it waits.
void pc_flow_asks_game_ran(void);
// For the control channel between frames: 1 while a quick-save or quick-load waits that the coming
// frame steps serve, so that work sent after its answer runs after it. Never while what it waits
// behind needs a frame of the game and no frame runs (the pause menu open): the channel goes on.
int pc_flow_asks_channel_waits(void);
// For the end of the program, once no further frame runs: a quick-save first in the queue is taken
// where the game stands and handed to the file writer, whose drain writes it (never from a game that
// died); every other ask still waiting, and a level's end the game never took, is named in one
// error line. 1 when anything was pending, else 0.
int pc_flow_asks_at_end(int game_died);
// Forgets every ask, silently (a fresh machine; tests).
void pc_flow_asks_forget(void);
