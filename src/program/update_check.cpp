/*
 * Starts the update check at most once per process, unless the update_check setting is off. This
 * build's transport leaves a pending "no HTTP client" failure for the next tick. The release host,
 * path and a URL built from them are also exposed.
 */
#include "program/update_check.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "app/pc_config.h"
#include "app/update_state.h"

namespace {

constexpr const char* kReleaseHost = "api.github.com";
constexpr const char* kReleasePath = "/repos/Palewright/tolvercast/releases/latest";

std::atomic<bool> s_started{false};

}  // namespace

void platform_update_check_start(void) {
    // The exchange marks the start before the setting is read, so a start skipped because of the
    // setting still blocks every later start.
    if (s_started.exchange(true)) return;
    if (pc_cfg_bool("update_check", 1) == 0) return;
    pc_update_reset();
    pc_update_begin_checking();
    platform_update_check_begin();
}

void platform_update_check_begin(void) { pc_update_report(nullptr, "this build has no HTTP client"); }

const char* pc_update_release_host(void) { return kReleaseHost; }

const char* pc_update_release_path(void) { return kReleasePath; }

const char* pc_update_release_url(void) {
    static char url[kUpdateUrlCapacity];
    static std::once_flag formatted;
    // call_once makes concurrent first callers wait for a single formatting. Every call then
    // returns the same static buffer.
    std::call_once(formatted, [] { std::snprintf(url, sizeof url, "https://%s%s", kReleaseHost, kReleasePath); });
    return url;
}
