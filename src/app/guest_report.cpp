/*
 * Writes the guest state report through the signal-safe log writer. Probes attached from elsewhere
 * are held in atomics, and each is loaded once per report. The report starts with the message
 * line. Next comes one line of CPU and machine values, chosen by which probes answered. The beam
 * counters follow when machine state is present, and retired and recent call addresses when the
 * runtime is present.
 */
#include "app/guest_report.h"

#include <atomic>

#include "app/game_log.h"

namespace {

constexpr size_t kRetiredMax = 64;
constexpr size_t kRetiredPerLine = 16;
constexpr size_t kRecentCallsMax = 8;

std::atomic<const hw_report_runtime_probe*> s_runtime{nullptr};
std::atomic<const hw_report_machine_probe*> s_machine{nullptr};

// Retired addresses go out 16 per line; for example, 40 addresses give lines of 16, 16 and 8. A
// count above 64 from the probe is cut to the buffer's size.
void report_retired(const hw_report_runtime_probe& runtime) {
    if (runtime.retired == nullptr) return;
    uint32_t pcs[kRetiredMax];
    size_t count = runtime.retired(pcs, kRetiredMax);
    if (count > kRetiredMax) count = kRetiredMax;
    for (size_t first = 0; first < count; first += kRetiredPerLine) {
        const size_t left = count - first;
        tolvercast_log_signal_hex("retired", pcs + first, left < kRetiredPerLine ? left : kRetiredPerLine);
    }
}

// At most 8 calls, all on one line, and no line when the probe returns none.
void report_recent_calls(const hw_report_runtime_probe& runtime) {
    if (runtime.recent_calls == nullptr) return;
    uint32_t calls[kRecentCallsMax];
    size_t count = runtime.recent_calls(calls, kRecentCallsMax);
    if (count > kRecentCallsMax) count = kRecentCallsMax;
    if (count > 0) tolvercast_log_signal_hex("recent guest calls", calls, count);
}

}  // namespace

extern "C" {

void hw_report_attach_runtime(const hw_report_runtime_probe* probe) { s_runtime.store(probe); }

void hw_report_attach_machine(const hw_report_machine_probe* probe) { s_machine.store(probe); }

void hw_report_guest_state(const char* message) {
    tolvercast_log_signal_hex(message != nullptr ? message : "guest state", nullptr, 0);

    const hw_report_runtime_probe* runtime = s_runtime.load();
    uint32_t cpu[2] = {0, 0};
    // The runtime counts as present only when its cpu callback returns nonzero; cpu[0] and cpu[1]
    // then carry pc and call.
    const bool has_runtime = runtime != nullptr && runtime->cpu != nullptr && runtime->cpu(&cpu[0], &cpu[1]) != 0;

    const hw_report_machine_probe* machine = s_machine.load();
    // Zero-initialised, so any field the probe leaves unset reports as 0.
    hw_report_machine_facts facts{};
    const bool has_machine = machine != nullptr && machine->read != nullptr;
    if (has_machine) machine->read(&facts);

    if (has_runtime && has_machine) {
        const uint32_t values[4] = {cpu[0], cpu[1], facts.last_hw_read, facts.cop1lc};
        tolvercast_log_signal_hex("pc / call / last hw read / cop1lc", values, 4);
    } else if (has_machine) {
        const uint32_t values[2] = {facts.last_hw_read, facts.cop1lc};
        tolvercast_log_signal_hex("guest runtime absent; last hw read / cop1lc", values, 2);
    } else if (has_runtime) {
        tolvercast_log_signal_hex("machine state absent; pc / call", cpu, 2);
    } else {
        tolvercast_log_signal_hex("guest runtime absent; machine state absent", nullptr, 0);
    }

    if (has_machine) {
        const uint32_t values[4] = {facts.beam_crossed, facts.beam_taken, facts.beam_declined, facts.running_owner};
        tolvercast_log_signal_hex("beam crossed / taken / declined, guest owner (0=flow,3=vbl,6=timer)", values, 4);
    }
    if (has_runtime) {
        report_retired(*runtime);
        report_recent_calls(*runtime);
    }
}

}  // extern "C"
