#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/end_request.h"
#include "app/frame_watchdog.h"
#include "app/game_log.h"
#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "frame/frame_accounting.h"
#include "kestov/player_file.hpp"
#include "machine/registers.h"
#include "runtime/rt.h"

namespace tolvercast::diag {

namespace {

constexpr uint64_t kFoldPrime = 0x100000001B3ull;
constexpr int kReplyMax = 639;
// How long one look at the driver's pipes lasts before the end request is read again: the driver takes what time it
// needs, but an end asked for meanwhile (a stop signal, the window closed) is heard within this.
constexpr int kWaitSliceMs = 20;

void fold_run(uint64_t& x, const uint8_t* bytes, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);  // little-endian host (the savestates already rely on it)
        x ^= w;
        x *= kFoldPrime;
        x ^= x >> 29;
    }
    for (; i < size; ++i) {
        x ^= bytes[i];
        x *= kFoldPrime;
    }
}

struct Lockstep {
    bool initialised = false;
    bool active = false;
    // Non-blocking: every wait on the driver is a poll that also hears the program's end.
    int from_driver = -1;
    int to_driver = -1;
    // Read from the driver and not yet taken as a reply.
    std::string unread;
    AddressRange ignored[kLockstepRangesMax]{};
    int ignored_count = 0;
    uint64_t digests[kLockstepRegions]{};
    char line[kLockstepLineBytes]{};
};
Lockstep s_lockstep;

// Waits until the descriptor is ready for `events`: false once the program's end was asked for (the exchange then
// ends, so that the end is not held by a driver that never answers or never reads).
bool wait_for_driver(int fd, short events) {
    for (;;) {
        if (pc_end_requested() != 0) return false;
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, kWaitSliceMs);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Sends text and a line feed to the driver with SIGPIPE held back, so that a driver that has
// gone away ends the exchange instead of the process. False when the text could not be sent.
bool send_line(const char* text) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    std::string line(text);
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(s_lockstep.to_driver, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for_driver(s_lockstep.to_driver, POLLOUT)) break;
        } else {
            break;
        }
    }
    const bool sent = done == line.size();
    if (!sent) {
        const timespec none{};
        sigtimedwait(&pipe_only, nullptr, &none);  // the SIGPIPE this write raised, if any
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

// An inherited descriptor fit for the lockstep: a pipe or FIFO open for the direction asked.
// Anything else (a file, a socket, a terminal, a closed number) is left alone.
bool is_pipe_for(int fd, bool reading) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int mode = flags & O_ACCMODE;
    return mode == O_RDWR || mode == (reading ? O_RDONLY : O_WRONLY);
}

bool open_streams(const char* setting) {
    int read_fd = -1, write_fd = -1;
    if (!parse_lockstep_pair(setting, &read_fd, &write_fd)) return false;
    if (read_fd == write_fd || !is_pipe_for(read_fd, true) || !is_pipe_for(write_fd, false)) return false;
    for (const int fd : {read_fd, write_fd}) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    }
    s_lockstep.from_driver = read_fd;
    s_lockstep.to_driver = write_fd;
    return true;
}

void set_up(void) {
    s_lockstep.initialised = true;
    char setting[256];
    pc_cfg_string("lockstep", "", setting, sizeof setting);
    if (setting[0] == '\0') return;
    if (!open_streams(setting)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "lockstep",
                             "lockstep=%s is not a <readfd>:<writefd> pair this process inherited; running unmeasured",
                             setting);
        return;
    }
    char hello[96];
    std::snprintf(hello, sizeof hello, "lockstep hello version=%d regions=%zu bytes=%zu", 2,
                  static_cast<size_t>(kLockstepRegions), static_cast<size_t>(kRtGuestRamSize));
    s_lockstep.active = send_line(hello);
    if (!s_lockstep.active) return;

    char ignore[kLockstepIgnoreMax + 1];
    pc_cfg_string("lockstep_ignore", "", ignore, sizeof ignore);
    s_lockstep.ignored_count = parse_lockstep_ignore(ignore, s_lockstep.ignored, kLockstepRangesMax);
    tolvercast_log_write(
        TOLVERCAST_LOG_INFO, "lockstep",
        "holding every frame for the driver: %u regions over %u bytes, %u address ranges left out (%s)",
        static_cast<unsigned>(kLockstepRegions), static_cast<unsigned>(kRtGuestRamSize),
        static_cast<unsigned>(s_lockstep.ignored_count), ignore[0] != '\0' ? ignore : "none");
}

void end_streams(void) {
    ::close(s_lockstep.from_driver);
    ::close(s_lockstep.to_driver);
    s_lockstep.from_driver = s_lockstep.to_driver = -1;
    s_lockstep.unread.clear();
    s_lockstep.active = false;
}

// Builds the state line: false when it does not fit.
bool build_line(int frame) {
    const SoundRegisters s = sound_registers();
    char* line = s_lockstep.line;
    int used = std::snprintf(
        line, kLockstepLineBytes,
        "lockstep frame=%d cop1lc=%06X pal=%08X alc=%06X,%06X,%06X,%06X aper=%u,%u,%u,%u avol=%u,%u,%u,%u adma=%03X "
        "aaud=%X mem=",
        frame, hw_get_cop1lc() & 0xFFFFFF, copper_palette_hash(), s.location[0], s.location[1], s.location[2],
        s.location[3], s.period[0], s.period[1], s.period[2], s.period[3], s.volume[0], s.volume[1], s.volume[2],
        s.volume[3], s.dmacon & 0x200, s.dmacon & 0xF);
    for (int i = 0; i < kLockstepRegions; ++i) {
        if (used < 0 || static_cast<size_t>(used) >= kLockstepLineBytes) return false;
        used += std::snprintf(line + used, kLockstepLineBytes - static_cast<size_t>(used), "%s%016llX",
                              i == 0 ? "" : ",", static_cast<unsigned long long>(s_lockstep.digests[i]));
    }
    return used >= 0 && static_cast<size_t>(used) < kLockstepLineBytes;
}

// One reply line without its line feed; false at end of input, or once the program's end was asked for. A line
// longer than the reply limit is read to its end and answered as an unknown reply.
bool read_reply(std::string& reply) {
    std::string& unread = s_lockstep.unread;
    reply.clear();
    bool overlong = false;
    for (;;) {
        const size_t feed = unread.find('\n');
        const size_t take = feed != std::string::npos ? feed : unread.size();
        if (!overlong) reply.append(unread, 0, take);
        unread.erase(0, feed != std::string::npos ? feed + 1 : take);
        if (reply.size() > kReplyMax) {
            overlong = true;
            reply = "overlong";
        }
        if (feed != std::string::npos) return true;
        char buffer[kReplyMax + 2];
        const ssize_t n = ::read(s_lockstep.from_driver, buffer, sizeof buffer);
        if (n > 0) {
            unread.assign(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for_driver(s_lockstep.from_driver, POLLIN)) return false;
        } else {
            return n == 0 && (!reply.empty() || overlong);  // end of input: a last line without its feed counts
        }
    }
}

// False when the answer could not be sent.
bool dump_memory(const std::string& path) {
    size_t bytes = 0;
    std::string error = "no guest memory";
    if (g_mem != nullptr && kestov::player_file::write(path, {{g_mem, kRtGuestRamSize}}, error,
                                                       kestov::player_file::Target::device_in_place)) {
        bytes = kRtGuestRamSize;
    } else {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "lockstep", "cannot write %s: %s", path.c_str(), error.c_str());
    }
    char answer[64];
    std::snprintf(answer, sizeof answer, "lockstep dumped bytes=%zu", bytes);
    return send_line(answer);
}

// Sends the state line and reads replies until one lets the frame go on.
void exchange(void) {
    if (!send_line(s_lockstep.line)) {
        s_lockstep.active = false;  // the driver is gone: as at the end of its input
        return;
    }
    std::string reply;
    for (;;) {
        if (!read_reply(reply)) {
            s_lockstep.active = false;  // end of input or the program's end: the streams stay open
            return;
        }
        std::string path;
        switch (classify_lockstep_reply(reply.c_str(), &path)) {
        case LockstepReply::dump:
            if (dump_memory(path)) continue;
            s_lockstep.active = false;
            return;
        case LockstepReply::stop: s_lockstep.active = false; return;
        case LockstepReply::go_on: return;
        }
    }
}

}  // namespace

uint64_t region_digest(const uint8_t* memory, int region, const AddressRange* ranges, int count) {
    const uint64_t start = static_cast<uint64_t>(region) * kLockstepRegionBytes;
    const uint64_t end = start + kLockstepRegionBytes;
    // The ignored ranges clipped to the region, in address order.
    AddressRange cut[kLockstepRangesMax];
    int cuts = 0;
    for (int i = 0; i < count && cuts < kLockstepRangesMax; ++i) {
        const uint64_t a = std::max<uint64_t>(ranges[i].start, start);
        const uint64_t b = std::min<uint64_t>(ranges[i].end, end);
        if (a < b) cut[cuts++] = {static_cast<uint32_t>(a), b};
    }
    std::sort(cut, cut + cuts, [](const AddressRange& x, const AddressRange& y) { return x.start < y.start; });
    uint64_t x = kDigestSeed;
    uint64_t at = start;
    for (int i = 0; i <= cuts; ++i) {
        const uint64_t run_end = i < cuts ? cut[i].start : end;
        if (run_end > at) fold_run(x, memory + at, static_cast<size_t>(run_end - at));
        if (i < cuts) at = std::max(at, cut[i].end);
    }
    return x;
}

}  // namespace tolvercast::diag

using tolvercast::diag::s_lockstep;

void pc_lockstep_frame(void) {
    using namespace tolvercast::diag;
    if (!s_lockstep.initialised) set_up();
    if (!s_lockstep.active || g_mem == nullptr) return;
    for (int i = 0; i < kLockstepRegions; ++i) {
        s_lockstep.digests[i] = region_digest(g_mem, i, s_lockstep.ignored, s_lockstep.ignored_count);
    }
    const int frame = static_cast<int>(pc_presented_frame_num());
    if (!build_line(frame)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "lockstep",
                             "frame %d does not fit in %u bytes; stopping the comparison", frame,
                             static_cast<unsigned>(kLockstepLineBytes));
        end_streams();
        return;
    }
    // The driver takes what time it needs: waiting for it is not a frame that never finishes.
    hw_watchdog_disarm();
    exchange();
    hw_watchdog_rearm();
}
