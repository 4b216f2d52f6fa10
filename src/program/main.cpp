// The program's entry point: the command line, the disks, the process-level handlers, the
// machine's bring-up in the boot flow or straight into gameplay, an optional savestate, the
// control channel and the update check, then the frame loop to its end.
#include <cstdio>
#include <string>
#include <vector>

#include "app/crash_report.h"
#include "app/end_request.h"
#include "app/file_writer.h"
#include "app/game_log.h"
#include "app/pc_config.h"
#include "app/update_state.h"
#include "control/control_server.h"
#include "control/guest_profile.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "host/present_backend.h"
#include "host/presentation.h"
#include "kestov/player_file.hpp"
#include "platform/setup_flow.h"
#include "program/command_line.h"
#include "program/process_signals.h"
#include "program/update_check.h"
#include "savestate/savestate.h"
#include "shell/startup.h"

namespace {

// The drain's turn on the main thread: the window's events are seen (a second close asks for the end again).
int drain_turn(void) {
    (void)hw_poll_window_events();
    return pc_end_asked_again();
}

// The one end of a game that ran, whatever asked for it (the window's close, the menu's quit, the frame limit, a
// stop signal, a game that died). The channel stops first: every tool is answered now, not after the files, and
// from the request on nothing changes a player's file; then a quick-save asked before it is taken (what else was asked
// of the game and not done is named) and the files queued before it are written (their lock waits 30 s in all), and
// the status is the one the end decided. The end asked for again during that drain ends at once, the files not
// written named.
int end_program(void) {
    pc_end_request();
    pc_control_server_stop();
    pc_file_writer_close();
    pc_flow_asks_at_end(pc_end_status() != 0);
    pc_end_drain_begins();
    if (pc_file_writer_finish(drain_turn) != 0) ::_exit(pc_end_status());
    pc_fini();
    const int status = pc_end_status();
    // A game that died (status 1) has said so; "stopped" is a normal end's line.
    if (status == 0) tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "stopped");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    program_process_signals();
    CommandLine line = parse_command_line(argc, argv);
    if (line.hidden) present_backend_set_hidden(1);
    if (line.vk_selftest) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "vulkan-selftest",
                             "this build has no Vulkan (-DTOLVERCAST_HAVE_VULKAN off)");
        return 1;
    }
    // Words the start cannot follow end it before a window, a sound device or the setup is asked for.
    const std::vector<std::string> problems = command_line_problems(line);
    for (const std::string& problem : problems)
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "app", "%s", problem.c_str());
    if (!problems.empty()) return 1;
    // A whole number of 0 or below asks for nothing: the setting http stays as it is.
    const HttpWord http_word_kind = line.http_text != nullptr ? http_word(line.http_text) : HttpWord::untouched;
    if (line.count == 0) {
        if (desktop_setup_disks(line.paths.data(), kMaxDiskPaths) == 0) return 1;
        line.count = 3;
    }

    program_stop_signals();
    // Without a crash file, the reports go to standard error, and nothing is said of files nobody asked for.
    if (pc_crash_report_install() != 0) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "crash reports append to %s", pc_crash_report_path());
    }
    if (line.headless) hw_request_headless();
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "Tolvercast %s", pc_version());

    // The quick-save's folder is used only on request: a killed save's leftover goes now.
    kestov::player_file::remove_leftovers("logs");
    shell_start();
    // Player files a frame asks for are written off the frame from now on.
    pc_file_writer_start();
    pc_set_profile_sampler(pc_profile_sample);
    const int started = line.level > 0 ? pc_init_to_gameplay(line.paths.data(), line.count, line.level)
                                       : pc_init_from_disk(line.paths.data(), line.count);
    if (started < 0) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "app", "initialization failed");
        pc_fini();
        return 1;
    }
    if (line.load_path != nullptr) {
        if (pc_loadstate(line.load_path) < 0) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "savestate", "load failed: %s", line.load_path);
            // The game thread already waits for its first turn: stop it before the exit tears
            // down what it waits on.
            pc_fini();
            return 1;
        }
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "savestate", "resuming from %s", line.load_path);
    }
    if (http_word_kind == HttpWord::port) {
        char port[16];
        std::snprintf(port, sizeof port, "%d", line.http_port);
        pc_cfg_set("http", port);
    }
    // From the file or the environment, a value that names no port leaves the game without its
    // channel and says so: a stored setting never stops the game from starting.
    char http[1024];
    if (pc_cfg_port("http", http, sizeof http) < 0) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "app",
                             "the setting http is %s, but a port is a decimal number from 1 to 65535 without quotes; "
                             "the control channel stays off",
                             http);
    }

    pc_control_server_start();
    platform_update_check_start();
    if (pc_run() != 0) pc_end_note_failure();
    return end_program();
}
