// The phase log: once per presented frame, on a change of COP1LC, a "phase" line, the hot-PC
// profile of the screen that just ended as a "hot" line, then the profile cleared.
#include "app/game_log.h"
#include "control/guest_profile.h"
#include "control/run_diagnostics.h"
#include "frame/frame_accounting.h"
#include "machine/registers.h"

void pc_note_frame_phase(void) {
    const uint32_t cop1lc = hw_get_cop1lc() & 0xFFFFFF;
    std::atomic<uint32_t>& last = tolvercast::diag::FrameAccounting::instance().last_copper;
    if (cop1lc == last.load(std::memory_order_relaxed)) return;
    last.store(cop1lc, std::memory_order_relaxed);
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "phase", "frame=%u cop1lc=%06X", pc_presented_frame_num(), cop1lc);
    char report[512];
    if (pc_profile_report(report, sizeof report) > 0) tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hot", "%s", report);
    pc_profile_reset();
}
