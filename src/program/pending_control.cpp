// Goes when the control channel lands: it never holds the game, hooks no frame, listens nowhere.
#include "app/game_log.h"
#include "app/pc_config.h"
#include "host/presentation_services.h"
#include "program/program_services.h"

int pc_control_paused(void) { return 0; }
void pc_control_frame(void) {}

void pc_control_server_start(void) {
    const int port = pc_cfg_int("http", 0);
    if (port > 0) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "control", "this build has no control channel; http=%d is ignored",
                             port);
    }
}
