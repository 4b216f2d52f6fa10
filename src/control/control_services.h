// What the control channel calls above itself: the update check's report and its copied view
// (program/update_check.cpp). The program links them; tests supply stand-ins.
#pragma once

#include "menus/menu_services.h"  // PcUpdateView, pc_update_view: the menu reads the copy too

// Any thread: stores the tag and detail (null counts as empty; longer texts are cut to 31 and
// 95 bytes, never inside a UTF-8 character) for the next pc_update_tick.
void pc_update_report(const char* tag, const char* detail);
