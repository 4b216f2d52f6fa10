// Flow requests the frame loop serves.
#pragma once

extern int g_pc_restart_reinit;
