#pragma once

#include "engine/tick_clock.h"

#include <vector>

namespace ravolin::sound {

// Which audio frame plays at which moment of the tick clock. A sound card's clock runs some
// tens of ppm off the system clock, so the relation is followed, not fixed: a slow
// second-order loop takes the stream's own reports of the frame playing now and corrects
// phase and rate a little at a time, which moves no click audibly. Not thread-safe: the
// audio thread owns it.
class AudioClockFollower {
public:
    struct Settings {
        double nominalRateHz = 48000;
        // After a (re)start the phase is the median of the reports so far, for a while: a new
        // stream's first reports may be off by the time its playback took to begin (on
        // PipeWire 8 to 18 ms), and any one report can be a whole quantum off there.
        double acquireMs = 1500;
        // The tracking loop's time constant: long against the reports' jitter (a few ms),
        // short against 30 minutes.
        double loopSeconds = 8;
        // Reports this far off, several in a row, are a new timeline (an underrun that paused the
        // stream, a new stream), taken as it is.
        double snapMs = 20;
        // The latest few reports beyond their usual jitter (stepOverJitter times their mean
        // distance from the line, and at least minStepMs) are a step of the stream's timeline
        // against the tick clock: PipeWire's graph now and then falls a whole quantum (5 or
        // 11 ms) behind. The phase takes it at once; followed by the slow loop, the clicks for
        // about 10 s were off, and the rate was kicked by hundreds of ppm. Under 4 ms, a busy
        // two-core machine's reports (now and then a cycle late) made false steps.
        double minStepMs = 4;
        double stepOverJitter = 3;
        double maxRateErrorPpm = 1000;
    };

    AudioClockFollower() : AudioClockFollower(Settings{}) {}
    explicit AudioClockFollower(const Settings& settings);

    // A new timeline: `frame` plays at `now`. The rate learnt so far is kept.
    void restart(engine::TickTime now, double frame);
    // The stream reports that `frame` is playing at `now`.
    void observe(engine::TickTime now, double frame);

    bool anchored() const { return anchored_; }
    double frameAt(engine::TickTime at) const;
    // The audio clock's rate measured on the tick clock, in frames per tick-clock second.
    double rateHz() const { return rateHz_; }

private:
    // The phases of a report: the median line while acquiring, a step taken at once, or the
    // slow loop.
    void acquire(engine::TickTime now, double frame, double dtMs);
    bool tookStep(engine::TickTime now, double predicted, double error);
    void track(double predicted, double error, double dtMs);
    double stepFrames() const;
    double median(const std::vector<double>& values); // in the scratch vector, no allocation

    Settings settings_;
    bool anchored_ = false;
    engine::TickTime anchorTime_{};
    double anchorFrame_ = 0;
    double rateHz_;
    engine::TickTime lastReport_{};
    double acquiringMs_ = 0; // how long the current timeline has been followed
    // While acquiring: where the timeline began, and each report's offset from that line.
    engine::TickTime acquireTime_{};
    double acquireFrame_ = 0;
    std::vector<double> offsets_;
    std::vector<double> sorted_; // scratch, sized once: the audio thread does not allocate
    int farReports_ = 0;
    // While tracking: the reports' mean distance from the line, and the latest reports' errors.
    double jitterFrames_ = 0;
    std::vector<double> recentErrors_;
};

} // namespace ravolin::sound
