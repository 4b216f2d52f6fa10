/*
 * Keeps the update check's state in file-level statics that two kinds of caller share. Any thread
 * hands in a release tag and a detail with pc_update_report, which only stores them as pending.
 * pc_update_tick, on the main thread, turns that pending pair into a state, a latest tag, a detail
 * and a status line by parsing the tag as a version and comparing it with kVersion.
 * pc_update_reset, pc_update_begin_checking and pc_update_set write the state directly and drop
 * any pending report. Every write takes s_mutex, so pc_update_view copies a set that belongs
 * together, while the plain accessors read without the lock.
 */
#include "app/update_state.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestov/version.hpp"

namespace {

constexpr const char* kVersion = "0.5.0";

// Guards the pending report, and every write of the state and its texts so that
// pc_update_view copies them whole. The main thread reads its own writes without it.
std::mutex s_mutex;
bool s_pending = false;
char s_pending_tag[kUpdateTagCapacity];
char s_pending_detail[kUpdateDetailCapacity];

int s_state = PC_UPDATE_IDLE;
char s_latest[kUpdateTagCapacity];
char s_detail[kUpdateDetailCapacity];
char s_line[kUpdateLineCapacity];

// Copies at most capacity - 1 bytes; a cut that would split a UTF-8 character drops all of it,
// so the texts stay valid for the JSON of the control channel.
template <size_t N>
void copy_cut(char (&out)[N], const char* text) {
    if (text == nullptr) text = "";
    size_t length = strnlen(text, N);
    if (length == N) {
        length = N - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

const char* pc_version(void) { return kVersion; }

void pc_update_reset(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_pending = false;
    s_pending_tag[0] = s_pending_detail[0] = '\0';
    s_state = PC_UPDATE_IDLE;
    s_latest[0] = s_detail[0] = s_line[0] = '\0';
}

void pc_update_begin_checking(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_pending = false;
    s_latest[0] = s_detail[0] = '\0';
    s_state = PC_UPDATE_CHECKING;
    copy_cut(s_line, "CHECKING FOR UPDATES...");
}

void pc_update_set(int state, const char* latest, const char* detail, const char* line) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_pending = false;
    s_state = state;
    copy_cut(s_latest, latest);
    copy_cut(s_detail, detail);
    copy_cut(s_line, line);
}

void pc_update_report(const char* tag, const char* detail) {
    std::lock_guard<std::mutex> lock(s_mutex);
    copy_cut(s_pending_tag, tag);
    copy_cut(s_pending_detail, detail);
    s_pending = true;
}

void pc_update_tick(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_pending) return;
    s_pending = false;
    char tag[kUpdateTagCapacity];
    char detail[kUpdateDetailCapacity];
    std::memcpy(tag, s_pending_tag, sizeof tag);
    std::memcpy(detail, s_pending_detail, sizeof detail);

    // An empty or unparsable tag leads to the failed state. Both buffers have kUpdateTagCapacity
    // bytes, so the memcpy copies the whole terminated tag.
    if (tag[0] != '\0' && kestov::version::parse(tag)) {
        std::memcpy(s_latest, tag, sizeof s_latest);
        s_detail[0] = '\0';
        if (kestov::version::is_newer(tag, kVersion)) {
            s_state = PC_UPDATE_AVAILABLE;
            std::snprintf(s_line, sizeof s_line, "UPDATE %s AVAILABLE", tag);
        } else {
            s_state = PC_UPDATE_UP_TO_DATE;
            std::snprintf(s_line, sizeof s_line, "UP TO DATE (v%s)", kVersion);
        }
        return;
    }
    s_state = PC_UPDATE_FAILED;
    // A tag that is not empty but is not a version takes precedence over any reported detail. An
    // empty tag uses the reported detail, or a fixed text when that detail is empty too.
    if (tag[0] != '\0') {
        copy_cut(s_detail, "the latest release tag is not a version");
    } else {
        copy_cut(s_detail, detail[0] != '\0' ? detail : "no release information");
    }
    // The longest line is the 21-byte prefix plus the 95 bytes of the detail, which fits the
    // 160-byte s_line.
    std::snprintf(s_line, sizeof s_line, "UPDATE CHECK FAILED: %s", s_detail);
}

// The plain accessors take no lock and are meant for the main thread only.
int pc_update_state(void) { return s_state; }

const char* pc_update_latest(void) { return s_latest; }

const char* pc_update_detail(void) { return s_detail; }

const char* pc_update_line(void) { return s_line; }

PcUpdateView pc_update_view(void) {
    PcUpdateView view{};
    std::lock_guard<std::mutex> lock(s_mutex);
    view.state = s_state;
    std::memcpy(view.latest, s_latest, sizeof view.latest);
    std::memcpy(view.detail, s_detail, sizeof view.detail);
    std::memcpy(view.line, s_line, sizeof view.line);
    return view;
}
