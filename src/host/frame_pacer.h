// Frame pacer: holds the game to 50 frames a second scaled by a speed
// percentage, locked to whole display refreshes where the display's period is
// known, plus two 50 Hz real-time cadences (shown frames while running fast,
// audio production). Time is in nanoseconds throughout.
#pragma once

#include <cstdint>
#include <mutex>

namespace tolvercast::engine {

// Where the pacer gets its time from and how it sleeps.
class PacerHost {
public:
    virtual ~PacerHost() = default;
    virtual std::uint64_t now() const = 0;  // monotonic nanoseconds
    virtual void sleep_for(std::uint64_t nanoseconds) = 0;
};

class SdlPacerHost final : public PacerHost {
public:
    std::uint64_t now() const override;
    void sleep_for(std::uint64_t nanoseconds) override;
};

struct PacingReport {
    std::uint64_t frames_measured = 0;
    std::uint64_t target_period_ns = 0;
    std::uint64_t mean_interval_ns = 0;
    std::uint64_t shortest_ns = 0;
    std::uint64_t longest_ns = 0;
    std::uint64_t frames_on_target = 0;
    std::uint64_t resyncs = 0;
    std::uint64_t display_period_ns = 0;
    std::uint32_t refreshes_per_frame = 0;
};

class FramePacer {
public:
    enum class DisplayMatch : std::uint8_t {
        within_ten_percent,  // lock to refreshes only when close to the base period
        at_any_speed,
    };

    struct Cadence {
        std::uint64_t anchor = 0;
        std::uint64_t count = 0;
        bool started = false;
    };

    static constexpr std::uint64_t kBaseFrameNs = 20'000'000;    // 50 Hz
    static constexpr std::uint64_t kResyncLateNs = 100'000'000;  // 100 ms
    static constexpr std::uint64_t kReanchorFrames = 180'000;    // an hour at 50 Hz
    static constexpr std::uint64_t kOnTargetNs = 500'000;        // 0.5 ms

    explicit FramePacer(PacerHost& host);
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    std::uint32_t refreshes_per_frame() const;  // 0 when not locked
    std::uint64_t target_period() const;
    std::uint64_t deadline_for(std::uint64_t frame) const;  // frame counted from the anchor
    void rebase(std::uint64_t anchor);

    void set_speed_percent(std::uint32_t percent);  // 0 is stored as 1
    std::uint32_t speed_percent() const { return speed_percent_; }
    void set_display_refresh(std::uint64_t period_ns);  // 0 = not known
    void set_display_match(DisplayMatch match);

    void resync();
    void record(std::uint64_t interval_ns);
    std::uint64_t wait();  // sleeps to the next deadline; returns the measured interval

    bool cadence_due(Cadence& cadence);
    bool display_frame_due() { return cadence_due(display_cadence_); }
    bool audio_frame_due() { return cadence_due(audio_cadence_); }

    // Safe to call from any thread: the statistics and the settings they are
    // reported with are copied under one lock.
    PacingReport report() const;
    void forget_measurements();

private:
    std::uint64_t base_period() const;
    void count_resync();
    // Carries the frame sequence over a settings change without a jump.
    void continue_sequence();

    PacerHost& host_;
    std::uint32_t speed_percent_ = 100;
    std::uint64_t display_period_ = 0;
    DisplayMatch display_match_ = DisplayMatch::within_ten_percent;
    std::uint64_t anchor_ = 0;
    std::uint64_t frames_since_anchor_ = 0;
    bool started_ = false;
    std::uint64_t last_wait_ = 0;
    Cadence display_cadence_;
    Cadence audio_cadence_;

    // Guards the statistics, and the settings' writes, against report() and
    // forget_measurements() on another thread. The main thread reads its own
    // settings without it.
    mutable std::mutex stats_mutex_;
    std::uint64_t frames_measured_ = 0;
    std::uint64_t interval_sum_ = 0;
    std::uint64_t shortest_ = 0;
    std::uint64_t longest_ = 0;
    std::uint64_t frames_on_target_ = 0;
    std::uint64_t resyncs_ = 0;
};

}  // namespace tolvercast::engine

// The process-wide pacer on the SDL clock, created on first use.
void pc_pace_set_speed_percent(std::uint32_t percent);
std::uint32_t pc_pace_speed_percent();
void pc_pace_set_display_refresh(std::uint64_t period_ns);
void pc_pace_set_display_match_at_any_speed(int flag);
std::uint64_t pc_pace_frame_wait();
void pc_pace_resync();
int pc_pace_display_frame_due();
int pc_pace_audio_frame_due();
void pc_pace_report(tolvercast::engine::PacingReport* report);  // null: nothing
void pc_pace_forget_measurements();
