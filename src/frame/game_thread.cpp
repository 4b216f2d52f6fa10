#include "frame/game_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/end_request.h"
#include "app/game_log.h"
#include "frame/frame_accounting.h"
#include "images/disk_boot.h"
#include "machine/beam.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "native/flow_requests.h"
#include "runtime/retired_instructions.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"

namespace {

constexpr uint32_t kCustomBase = 0xDFF000;
constexpr uint32_t kFlowStackTop = 0x80000;
constexpr uint32_t kResumeFallback = 0x577114;

// The hand-off between the two threads. s_turn, s_game_exit_req and MachineState::flow_returned
// change only under the mutex once a game thread exists. Never destroyed: a process that exits
// while the game thread waits on them (the menu's quit) must not destroy them under it.
std::mutex& s_hand_mtx = *new std::mutex;
std::condition_variable& s_hand_cv = *new std::condition_variable;
int s_turn = 0;  // 1 the game thread's turn, 0 the host's
// The main thread waits in game_thread_give_turn (what it serves meanwhile runs inside the game's frame). Main thread.
std::atomic<bool> s_main_waits_for_turn{false};
int s_game_exit_req = 0;
pthread_t s_game_thread;
bool s_game_thread_live = false;
uint32_t s_game_entry = 0x3000;
bool s_game_resume = false;
thread_local bool s_is_game_thread = false;
void (*s_wait_hook)(void) = nullptr;  // main thread only
// Set by the game thread before it hands back its last turn, read by the main thread after.
std::atomic<int> s_flow_died{0};
// Whether any game thread of this process has entered gameplay; game threads only.
bool s_gameplay_ran = false;
constexpr auto kWaitHookPeriod = std::chrono::milliseconds(5);

TolvercastImageIdentity identity_of(const rt_context& ctx) { return {ctx.image_kind, ctx.image_generation}; }

// Ends the game thread from wherever it is parked. pthread_exit unwinds the thread's stack like
// an exception that nothing can swallow, so every native frame, override and suppression entry
// between here and the thread's top is released on the way out.
[[noreturn]] void end_game_thread(void) { pthread_exit(nullptr); }

bool wait_for_turn(std::unique_lock<std::mutex>& lock) {
    s_hand_cv.wait(lock, [] { return s_turn != 0 || s_game_exit_req != 0; });
    return s_game_exit_req == 0;
}

const char* flow_name(uint32_t mode) {
    switch (mode) {
    case 0: return "the boot flow";
    case 1: return "the title";
    case 2: return "gameplay";
    case 3: return "the credits";
    default: return "the game";
    }
}

// A flow that ends with nothing to hand off to leaves no game to play: the program ends as a failure,
// and this line says what stopped.
void report_dead_flow(uint32_t entry) {
    const bool faulted = rt_last_call_faulted() != 0;
    // Before gameplay first runs the flow only faults on a disk whose boot or title image the guest
    // cannot run.
    if (faulted && !s_gameplay_ran && g_state.mode <= 1) {
        const char* disk1 = disk_boot_path(1);
        const char* what = g_state.mode == 0 ? "the boot flow stopped on a guest fault before the title"
                                             : "the title stopped on a guest fault before gameplay began";
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "%s: Disk.1 %s is damaged or not the game's Disk.1", what,
                             disk1 != nullptr ? disk1 : "(none)");
    } else if (faulted) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "%s stopped on a guest fault at $%06X",
                             flow_name(g_state.mode), rt_last_fault_pc());
    } else {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game",
                             "%s stopped: its flow returned from $%06X with nothing to hand off to (last insn $%06X)",
                             flow_name(g_state.mode), entry, rt_get_last_insn());
    }
}

int refuse_start(const char* why) {
    g_state.flow_returned = 1;  // the loop stops instead of running on with no game
    s_flow_died.store(1);
    pc_end_note_failure();
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "[game] not starting the game thread at $%06X: %s", s_game_entry,
                         why);
    return -1;
}

int create_game_thread(void) {
    if (!rt_host_registers_attached()) {
        return refuse_start("the machine's registers are not attached to the guest runtime (no chips)");
    }
    s_game_exit_req = 0;
    s_turn = 0;
    g_state.flow_returned = 0;
    s_flow_died.store(0);
    if (pthread_create(&s_game_thread, nullptr, game_thread_main, nullptr) != 0) {
        return refuse_start("the thread could not be created");
    }
    s_game_thread_live = true;
    return 0;
}

}  // namespace

// ---- Starting and stopping -------------------------------------------------------------------

void game_thread_stop(void) {
    if (!s_game_thread_live) return;
    if (s_is_game_thread) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "[game] the game thread cannot stop itself");
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(s_hand_mtx);
        s_game_exit_req = 1;
        s_turn = 1;
        s_hand_cv.notify_all();
    }
    pthread_join(s_game_thread, nullptr);
    s_game_thread_live = false;
}

int game_thread_live(void) { return s_game_thread_live ? 1 : 0; }

int pc_cps_start_at(uint32_t entry, uint32_t a5, bool gameplay, uint32_t d5, uint32_t d6) {
    game_thread_stop();
    s_game_entry = entry;
    s_game_resume = false;
    g_state.ctx = rt_context{};
    if (gameplay) {
        g_state.mode = 2;
        hw_begin_gameplay_frame_sequence();
        rt_context_reset(&g_state.ctx, RT_IMAGE_GAMEPLAY);
    } else {
        g_state.mode = 1;
        rt_context_reset(&g_state.ctx, RT_IMAGE_TITLE);
    }
    rt_context& ctx = g_state.ctx;
    ctx.a[5] = a5;
    ctx.a[6] = kCustomBase;
    ctx.a[7] = kFlowStackTop;
    ctx.d[5] = d5;
    ctx.d[6] = d6;
    return create_game_thread();
}

int game_thread_start_boot(uint32_t entry) {
    game_thread_stop();
    g_state.ctx = rt_context{};
    rt_context_reset(&g_state.ctx, RT_IMAGE_BOOT);
    s_game_entry = entry;
    s_game_resume = false;
    return create_game_thread();
}

int pc_resume_gameplay_thread(void) {
    game_thread_stop();
    g_state.mode = 2;
    const uint32_t pc = rt_get_pc();
    s_game_entry = pc != 0 ? pc : kResumeFallback;
    s_game_resume = true;
    return create_game_thread();
}

int game_thread_give_turn(void) {
    if (!s_game_thread_live) return 0;
    s_main_waits_for_turn = true;
    struct Done {
        ~Done() { s_main_waits_for_turn = false; }
    } done;
    std::unique_lock<std::mutex> lock(s_hand_mtx);
    s_turn = 1;
    s_hand_cv.notify_all();
    const auto handed_back = [] { return g_state.flow_returned != 0 || s_turn != 1; };
    void (*const hook)(void) = s_wait_hook;
    if (hook == nullptr) {
        s_hand_cv.wait(lock, handed_back);
        return 1;
    }
    while (!s_hand_cv.wait_for(lock, kWaitHookPeriod, handed_back)) {
        lock.unlock();
        hook();
        lock.lock();
    }
    return 1;
}

void game_thread_set_wait_hook(void (*hook)(void)) { s_wait_hook = hook; }

int game_thread_flow_died(void) { return s_flow_died.load(); }

int game_thread_turn_running(void) { return s_main_waits_for_turn ? 1 : 0; }

// ---- The game thread ----------------------------------------------------------------------------

void* game_thread_main(void*) {
    s_is_game_thread = true;
    {
        std::unique_lock<std::mutex> lock(s_hand_mtx);
        if (!wait_for_turn(lock)) return nullptr;
    }

    rt_context* ctx = &g_state.ctx;
    const uint32_t entry = s_game_entry;
    if (g_state.mode == 2) s_gameplay_ran = true;
    if (s_game_resume) {
        rt_resume(ctx, identity_of(*ctx), entry);
    } else {
        rt_call(ctx, identity_of(*ctx), entry);
    }

    if (g_state.restart_gameplay != 0 || g_pc_restart_reinit != 0 || g_state.restart_poster != 0) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game", "[game] flow returned from $%06X (last insn $%06X)%s", entry,
                             rt_get_last_insn(), " \u2014 screen hand-off");
    } else {
        // A fault is no return: the runtime's line and the one below say what stopped.
        if (rt_last_call_faulted() == 0) {
            tolvercast_log_write(TOLVERCAST_LOG_WARNING, "game", "[game] flow returned from $%06X (last insn $%06X)%s",
                                 entry, rt_get_last_insn(), "");
        }
        pc_log_retired_instructions("game");
        report_dead_flow(entry);
        s_flow_died.store(1);
        pc_end_note_failure();  // before the turn goes back: a stop signal from now on cannot make it 0
    }

    const std::lock_guard<std::mutex> lock(s_hand_mtx);
    g_state.flow_returned = 1;
    s_turn = 0;
    s_hand_cv.notify_all();
    return nullptr;
}

int game_thread_yield(void) {
    pc_note_wait_reached();
    if (!s_is_game_thread) {
        pc_note_wait_refused();
        return 0;
    }
    pc_note_wait_parked();
    bool go_on = false;
    {
        std::unique_lock<std::mutex> lock(s_hand_mtx);
        s_turn = 0;
        s_hand_cv.notify_all();
        go_on = wait_for_turn(lock);
    }
    if (!go_on) end_game_thread();
    return 1;
}

int pc_on_game_thread(void) { return s_is_game_thread ? 1 : 0; }

// ---- Interrupt handlers -------------------------------------------------------------------------

void coro_call_vector_as(PcOwner owner, uint32_t handler) {
    const uint64_t start = rt_get_guest_cycles();
    uint16_t blitter[hw::kBlitterWords];
    const bool blit_open = hw_blit_setup_open() != 0;
    if (blit_open) hw_blit_regs_save(blitter);

    pc_set_running_owner(owner);
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "irq", "-> $%06X", handler);
    rt_context& ctx = g_state.ctx;
    rt_context_bind(&ctx);
    uint32_t d[8];
    uint32_t a[8];
    std::memcpy(d, ctx.d, sizeof d);
    std::memcpy(a, ctx.a, sizeof a);
    const uint16_t sr = *ctx.sr;

    rt_call_interrupt(&ctx, identity_of(ctx), handler);

    std::memcpy(ctx.a, a, sizeof a);
    std::memcpy(ctx.d, d, sizeof d);
    *ctx.sr = sr;
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "irq", "<- $%06X", handler);
    pc_set_running_owner(PC_OWNER_FLOW);
    if (blit_open) hw_blit_regs_restore(blitter);
    pc_account_owner(owner, rt_get_guest_cycles() - start);
}
