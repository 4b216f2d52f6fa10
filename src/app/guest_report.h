// The signal-safe report of what the guest was doing, written by crash
// reports and the frame watchdog. The guest runtime and the machine state
// attach probes while they exist; a report taken without them says so
// instead of reading anything.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Filled by the guest runtime. Every function must be async-signal-safe and
// must not throw; each reports nothing (0) once the runtime is gone.
struct hw_report_runtime_probe {
    // The guest PC and the target of the most recent guest call; 0 when there
    // is no runtime to ask.
    int (*cpu)(uint32_t* pc, uint32_t* active_call);
    // The retired-instruction ring (oldest first), at most max PCs; the count.
    size_t (*retired)(uint32_t* pcs, size_t max);
    // The most recent guest call targets, at most max; the count.
    size_t (*recent_calls)(uint32_t* addresses, size_t max);
};

struct hw_report_machine_facts {
    uint32_t last_hw_read;
    uint32_t cop1lc;
    uint32_t beam_crossed;
    uint32_t beam_taken;
    uint32_t beam_declined;
    uint32_t running_owner;  // 0 flow, 3 level-3 handler, 6 level-6 handlers
};

// Filled by the emulated machine; read() must be async-signal-safe.
struct hw_report_machine_probe {
    void (*read)(hw_report_machine_facts* facts);
};

// Attach while the source exists and detach (null) before it goes away. The
// probe must stay valid while attached.
void hw_report_attach_runtime(const hw_report_runtime_probe* probe);
void hw_report_attach_machine(const hw_report_machine_probe* probe);

// Writes the report through tolvercast_log_signal_hex; "guest state" when
// message is null.
void hw_report_guest_state(const char* message);

}  // extern "C"
