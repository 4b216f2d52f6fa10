#include "app/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/game_log.h"
#include "app/guest_report.h"
#include "app/pc_config.h"
#include "app/project_path.h"

namespace {

constexpr int kMaxFrames = 64;
constexpr size_t kPathSize = 1024;
// Room for the report and backtrace() inside the handler, with sanitizer
// frames too; pages never touched cost nothing.
constexpr size_t kSignalStackBytes = 256 * 1024;

struct FatalSignal {
    int number;
    const char* message;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "crash: SIGSEGV (bad memory access)"},
    {SIGBUS, "crash: SIGBUS (bad address)"},
    {SIGILL, "crash: SIGILL (illegal instruction)"},
    {SIGFPE, "crash: SIGFPE (arithmetic fault)"},
    {SIGABRT, "crash: SIGABRT (abort, failed assertion, or uncaught exception)"},
};

char s_crash_log_path[kPathSize];

void reset_fatal_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& fatal : kFatalSignals) sigaction(fatal.number, &action, nullptr);
}

void write_host_stack() {
    tolvercast_log_signal_hex("host stack, innermost first:", nullptr, 0);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    if (count <= 0) return;
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    const int fd = tolvercast_log_signal_fd();
    if (fd >= 0) backtrace_symbols_fd(frames, count, fd);
}

// Runs inside the signal: only stack buffers, atomics and write().
void on_fatal_signal(int number, siginfo_t* info, void*) {
    reset_fatal_signals();  // a fault inside the report takes the default action
    const char* message = "crash: unexpected signal";
    for (const FatalSignal& fatal : kFatalSignals) {
        if (fatal.number == number) message = fatal.message;
    }
    tolvercast_log_signal_hex(message, nullptr, 0);
    if (info != nullptr) {
        const uint64_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        const uint32_t values[4] = {static_cast<uint32_t>(address >> 32), static_cast<uint32_t>(address),
                                    static_cast<uint32_t>(number), static_cast<uint32_t>(info->si_code)};
        tolvercast_log_signal_hex("fault address (high / low) / signal / code", values, 4);
    }
    hw_report_guest_state("what the guest was doing");
    write_host_stack();
    _exit(3);
}

// Gives the calling thread a stack of its own for signal handlers, so that a
// stack overflow can still be reported. A stack the thread already has (a
// sanitizer runtime sets one up) is kept.
void use_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const long minimum = sysconf(_SC_SIGSTKSZ);
    const size_t size = minimum > 0 && static_cast<size_t>(minimum) > kSignalStackBytes ? static_cast<size_t>(minimum)
                                                                                        : kSignalStackBytes;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) munmap(memory, size);
}

}  // namespace

extern "C" {

int pc_crash_report_install(void) {
    use_signal_stack();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& fatal : kFatalSignals) sigaction(fatal.number, &action, nullptr);

    // The first backtrace() loads the unwinder, which allocates; do it now
    // rather than inside a signal.
    void* warm_up[1];
    backtrace(warm_up, 1);

    // The settings file is read now, with the handlers in place, so that its crash_log names the
    // crash file as the environment does; the rest of the start reads the same text.
    pc_config_load();
    s_crash_log_path[0] = '\0';
    const bool asked = pc_cfg_string("crash_log", "", s_crash_log_path, kPathSize) != 0 && s_crash_log_path[0] != '\0';
    if (!asked && !pc_project_path(0, "crash.log", s_crash_log_path, kPathSize)) s_crash_log_path[0] = '\0';
    if (s_crash_log_path[0] != '\0') {
        if (tolvercast_log_signal_file(s_crash_log_path)) return 1;
        // A file the player named and does not get is said once, with why; the tree's own file is no one's ask.
        if (asked) {
            tolvercast_log_write(TOLVERCAST_LOG_WARNING, "app",
                                 "cannot open the crash log %s: %s; crash reports go to standard error only",
                                 s_crash_log_path, std::strerror(errno));
        }
    }
    s_crash_log_path[0] = '\0';
    return 0;
}

const char* pc_crash_report_path(void) { return s_crash_log_path[0] != '\0' ? s_crash_log_path : nullptr; }

}  // extern "C"
