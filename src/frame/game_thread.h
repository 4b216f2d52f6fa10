// The game thread: the guest's main flow runs on a thread of its own, as one long guest call,
// and strictly alternates with the main thread's frame loop. The main thread gives the turn once
// per frame and waits; the game thread runs until a native wait reaches past the end of the frame,
// parks and gives the turn back (or until its flow returns). Only the thread holding the turn runs
// guest code or touches the machine, so neither the runtime nor the chips take locks.
#pragma once

#include <cstdint>

// Who runs guest code: the main flow or one of the interrupt handlers the main thread calls.
enum PcOwner : uint32_t {
    PC_OWNER_FLOW = 0,    // the game thread's main flow
    PC_OWNER_LEVEL3 = 3,  // the vertical-blank handler
    PC_OWNER_LEVEL6 = 6,  // the timer (music) handlers
};

// ---- Starting and stopping (main thread) ---------------------------------------------------

// (Re)starts the game thread at a guest entry: stops a running one, clears the machine's context,
// resets the CPU under image kind 3 (gameplay: mode 2, the gameplay frame sequence) or 2 (mode 1),
// sets a5, a6 = $DFF000, a7 = $80000, d5 and d6, and creates the thread, which waits for its
// first turn. 0, or -1 (logged, no thread, the flow counts as returned) when the machine's
// registers are not attached to the runtime or the thread cannot be created.
int pc_cps_start_at(uint32_t entry, uint32_t a5, bool gameplay, uint32_t d5, uint32_t d6);
// (Re)starts the game thread with the boot flow: the CPU reset under image kind 1 (every register
// 0, sr $2700) and a guest call of entry. 0 or -1 as pc_cps_start_at.
int game_thread_start_boot(uint32_t entry);
// Restarts the game thread at the CPU's pc ($577114 when it is 0) in gameplay, resuming the guest
// flow from the state a savestate load left. 0 or -1 as pc_cps_start_at.
int pc_resume_gameplay_thread(void);
// Ends a game thread (from inside its wait, or before its first turn) and joins it; nothing
// without one. Every native frame between its wait and its top is unwound on the way out.
void game_thread_stop(void);
// 1 when the last started flow ended with nothing to hand off to (on a guest fault, or returning
// with no restart pending) or could not start: the game is dead and the program ends as a failure,
// the error line already logged. Cleared at every start.
int game_thread_flow_died(void);
// 1 while a game thread exists and has not been joined (its flow may have returned).
int game_thread_live(void);
// Gives the turn to a live game thread and waits until it parks again or its flow returns; 0 at
// once when there is no thread, else 1.
int game_thread_give_turn(void);
// 1 while the main thread waits in game_thread_give_turn: what it serves meanwhile (at a breakpoint
// stop) runs inside the game's frame, which ends before the next frame step. Main thread.
int game_thread_turn_running(void);
// Called about every 5 ms on the main thread while it waits in game_thread_give_turn (the control
// channel serves requests there while the game thread is stopped at a breakpoint); null for none.
// Main thread only.
void game_thread_set_wait_hook(void (*hook)(void));

// ---- The game thread ---------------------------------------------------------------------------

// The thread body (pthread start routine; the argument is not used).
void* game_thread_main(void* unused);
// The vertical-blank hook the native waits call once guest time has passed a frame's end. On the
// game thread: parks until the next turn and returns 1 (or ends the thread on an exit request).
// Anywhere else (a wait inside an interrupt handler on the main thread): counted as refused,
// returns 0 at once, and the wait goes on without yielding.
int game_thread_yield(void);
// 1 when the caller is the game thread.
int pc_on_game_thread(void);

// ---- Interrupt handlers (main thread) ----------------------------------------------------------

// Runs the guest interrupt handler at `handler` to its RTE under the machine's context, keeping
// the interrupted registers (and an open blitter set-up) as they were, and accounts its guest
// cycles to the owner.
void coro_call_vector_as(PcOwner owner, uint32_t handler);
