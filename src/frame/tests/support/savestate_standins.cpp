// The savestate functions the frame loop reaches through its hooks, as the frame tests need them. Apart
// from the other stand-ins so that the savestate room's tests can use those with the real ones.
#include "frame/tests/support/service_standins.h"

using frame_test::services;

int pc_savestate_allowed(const char** reason) {
    if (services().save_allowed != 0) return 1;
    if (reason != nullptr) *reason = services().save_refusal;
    return 0;
}

int pc_savestate(const char* path) {
    services().saves.emplace_back(path);
    services().served += "S";
    return services().save_result;
}

int pc_loadstate(const char* path) {
    services().loads.emplace_back(path);
    services().served += "D";
    return services().load_result;
}

const char* pc_loadstate_refusal(void) { return services().load_refusal; }

int pc_savestate_present(const char*) { return services().save_present; }
