// Goes when the disk setup lands: a start without disk paths ends at once with status 1.
#include "app/game_log.h"
#include "program/program_services.h"

extern "C" int desktop_setup_disks(const char**, int) {
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup",
                         "no disk images named, and this build has no disk setup: name Disk.1, Disk.2 and Disk.3 "
                         "on the command line");
    return 0;
}
