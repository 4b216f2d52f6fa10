/*
 * Paces the game loop: wait() sleeps each frame up to a deadline computed from an anchor time and
 * the count of frames since it. The period is either the 50 Hz base scaled by the speed
 * percentage, or a whole number of display refreshes when the display's period is close enough.
 * Each setter first re-anchors at the current frame's deadline under the old settings, so a change
 * never makes a frame jump. Two fixed 50 Hz cadences, whatever the speed, say when a shown frame
 * or an audio frame is due. Interval statistics sit under one mutex for reporting from another
 * thread, and a process-wide pacer on the SDL clock backs the pc_pace_ functions.
 */
#include "host/frame_pacer.h"

#include <SDL3/SDL_timer.h>

namespace tolvercast::engine {

namespace {

// 2,000,000,000 ns, the base period times 100, so dividing by the speed percentage gives the
// period at that speed: 20 ms at 100, 10 ms at 200, 40 ms at 50.
constexpr std::uint64_t kNsPerFrameAtOnePercent = FramePacer::kBaseFrameNs * 100;

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::uint64_t SdlPacerHost::now() const { return SDL_GetTicksNS(); }

void SdlPacerHost::sleep_for(std::uint64_t nanoseconds) { SDL_DelayPrecise(nanoseconds); }

FramePacer::FramePacer(PacerHost& host) : host_(host) {}

std::uint64_t FramePacer::base_period() const { return kNsPerFrameAtOnePercent / speed_percent_; }

std::uint32_t FramePacer::refreshes_per_frame() const {
    const std::uint64_t p = display_period_;
    if (p == 0) return 0;
    const std::uint64_t b = base_period();
    // Rounds B/P to the nearest whole count of refreshes, at least one. At 100% (B = 20 ms) a 144
    // Hz display (P = 6,944,444) gives n = 3, and 3P = 20,833,332 is 833,332 off, inside 10%, so
    // it locks to three refreshes. A 60 Hz display (P = 16,666,667) gives n = 1, 3,333,333 off,
    // outside it, so 0 unless matching at any speed.
    std::uint64_t n = (b + p / 2) / p;
    if (n == 0) n = 1;
    if (display_match_ == DisplayMatch::at_any_speed) return static_cast<std::uint32_t>(n);
    // Within 10 percent of B: |B - nP| x 100 <= B x 10. A difference above B can
    // never qualify, and below it the product cannot overflow.
    const std::uint64_t diff = distance(b, n * p);
    if (diff > b || diff * 10 > b) return 0;
    return static_cast<std::uint32_t>(n);
}

std::uint64_t FramePacer::target_period() const {
    const std::uint32_t n = refreshes_per_frame();
    return n ? n * display_period_ : base_period();
}

std::uint64_t FramePacer::deadline_for(std::uint64_t frame) const {
    // Always from the anchor and the frame number, so no rounding accumulates.
    const std::uint32_t n = refreshes_per_frame();
    if (n) return anchor_ + frame * n * display_period_;
    // Multiplies before dividing: at 300% one period is 6,666,666.67 ns, yet frame 3 lands exactly
    // on anchor + 20,000,000.
    return anchor_ + frame * kNsPerFrameAtOnePercent / speed_percent_;
}

void FramePacer::rebase(std::uint64_t anchor) {
    anchor_ = anchor;
    frames_since_anchor_ = 0;
}

void FramePacer::continue_sequence() {
    // The current frame's deadline, still under the old settings, becomes the anchor with the
    // count at zero, so the next deadline is one new period after it. Before the first wait there
    // is no sequence to carry.
    if (started_) rebase(deadline_for(frames_since_anchor_));
}

void FramePacer::set_speed_percent(std::uint32_t percent) {
    if (percent == 0) percent = 1;
    if (percent == speed_percent_) return;
    // Must run before the write, so that deadline_for still uses the old speed; the two setters
    // below keep the same order.
    continue_sequence();
    std::lock_guard lock(stats_mutex_);
    speed_percent_ = percent;
}

void FramePacer::set_display_refresh(std::uint64_t period_ns) {
    if (period_ns == display_period_) return;
    continue_sequence();
    std::lock_guard lock(stats_mutex_);
    display_period_ = period_ns;
}

void FramePacer::set_display_match(DisplayMatch match) {
    if (match == display_match_) return;
    continue_sequence();
    std::lock_guard lock(stats_mutex_);
    display_match_ = match;
}

void FramePacer::count_resync() {
    std::lock_guard lock(stats_mutex_);
    ++resyncs_;
}

void FramePacer::resync() {
    count_resync();
    // The next wait() starts a new sequence from its own time, without sleeping.
    started_ = false;
}

void FramePacer::record(std::uint64_t interval_ns) {
    const std::uint64_t target = target_period();
    std::lock_guard lock(stats_mutex_);
    // The first measured interval sets both extremes, so the zeroes left by forget_measurements()
    // are never compared against.
    if (frames_measured_ == 0 || interval_ns < shortest_) shortest_ = interval_ns;
    if (frames_measured_ == 0 || interval_ns > longest_) longest_ = interval_ns;
    ++frames_measured_;
    interval_sum_ += interval_ns;
    // On target when within 0.5 ms either side of the current target period, locked or not.
    if (distance(target, interval_ns) <= kOnTargetNs) ++frames_on_target_;
}

std::uint64_t FramePacer::wait() {
    const std::uint64_t now = host_.now();
    // The first call, and the first after resync(), anchors at now and returns 0 without sleeping
    // or recording an interval.
    if (!started_) {
        anchor_ = now;
        last_wait_ = now;
        frames_since_anchor_ = 0;
        started_ = true;
        return 0;
    }

    ++frames_since_anchor_;
    const std::uint64_t deadline = deadline_for(frames_since_anchor_);

    std::uint64_t woke = now;
    // Up to exactly 100 ms late still takes the normal branch below, which returns at once because
    // the deadline has passed.
    if (deadline + kResyncLateNs < now) {
        // Far behind (a stall, a debugger, a clock jump): start over from now
        // instead of racing through the missed frames.
        count_resync();
        // The count restarts at zero, so the next deadline is one period after now.
        rebase(now);
    } else {
        if (now < deadline) host_.sleep_for(deadline - now);
        woke = host_.now();
        // After an hour of frames the anchor moves to this deadline, not to the wake time, so
        // oversleeping shifts no later deadline and frame times period stays small.
        if (frames_since_anchor_ >= kReanchorFrames) rebase(deadline);
    }
    // Measured wake to wake, so it includes the caller's work between waits as well as the sleep.
    const std::uint64_t interval = woke - last_wait_;
    last_wait_ = woke;
    record(interval);
    return interval;
}

// Returns true at most once per call. With the anchor at A, a call at A + 70 ms gives true three
// times in a row (ticks at 20, 40 and 60 ms), then false. More than 100 ms behind a tick, or after
// an hour of ticks, it re-anchors at now and drops the backlog.
bool FramePacer::cadence_due(Cadence& cadence) {
    const std::uint64_t now = host_.now();
    if (!cadence.started) {
        cadence = Cadence{now, 0, true};
        return true;
    }
    const std::uint64_t due = cadence.anchor + (cadence.count + 1) * kBaseFrameNs;
    if (now < due) return false;
    ++cadence.count;
    if (now - due > kResyncLateNs || cadence.count >= kReanchorFrames) {
        cadence.anchor = now;
        cadence.count = 0;
    }
    return true;
}

PacingReport FramePacer::report() const {
    // The settings read by target_period() and refreshes_per_frame() are written under this lock
    // too, so a report's settings match its statistics.
    std::lock_guard lock(stats_mutex_);
    PacingReport r;
    r.frames_measured = frames_measured_;
    r.target_period_ns = target_period();
    r.mean_interval_ns = frames_measured_ ? interval_sum_ / frames_measured_ : 0;
    r.shortest_ns = shortest_;
    r.longest_ns = longest_;
    r.frames_on_target = frames_on_target_;
    r.resyncs = resyncs_;
    r.display_period_ns = display_period_;
    r.refreshes_per_frame = refreshes_per_frame();
    return r;
}

void FramePacer::forget_measurements() {
    std::lock_guard lock(stats_mutex_);
    frames_measured_ = 0;
    interval_sum_ = 0;
    shortest_ = 0;
    longest_ = 0;
    frames_on_target_ = 0;
    resyncs_ = 0;
}

}  // namespace tolvercast::engine

namespace {

// host is declared first, so it is built before the pacer that keeps a reference to it.
struct GamePacer {
    tolvercast::engine::SdlPacerHost host;
    tolvercast::engine::FramePacer pacer{host};
};

tolvercast::engine::FramePacer& game_pacer() {
    // Built on the first call; C++ initialises a local static once even when first calls come from
    // several threads.
    static GamePacer s_game_pacer;
    return s_game_pacer.pacer;
}

}  // namespace

void pc_pace_set_speed_percent(std::uint32_t percent) { game_pacer().set_speed_percent(percent); }

std::uint32_t pc_pace_speed_percent() { return game_pacer().speed_percent(); }

void pc_pace_set_display_refresh(std::uint64_t period_ns) { game_pacer().set_display_refresh(period_ns); }

void pc_pace_set_display_match_at_any_speed(int flag) {
    using Match = tolvercast::engine::FramePacer::DisplayMatch;
    game_pacer().set_display_match(flag ? Match::at_any_speed : Match::within_ten_percent);
}

std::uint64_t pc_pace_frame_wait() { return game_pacer().wait(); }

void pc_pace_resync() { game_pacer().resync(); }

int pc_pace_display_frame_due() { return game_pacer().display_frame_due() ? 1 : 0; }

int pc_pace_audio_frame_due() { return game_pacer().audio_frame_due() ? 1 : 0; }

void pc_pace_report(tolvercast::engine::PacingReport* report) {
    if (report) *report = game_pacer().report();
}

void pc_pace_forget_measurements() { game_pacer().forget_measurements(); }
