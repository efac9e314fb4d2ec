#include "sound/audio_clock_follower.h"

#include <algorithm>
#include <cmath>

namespace ravolin::sound {

namespace {
constexpr double kDampingRatio = 0.8;
constexpr int kFarReportsToSnap = 5;
constexpr std::size_t kStepReports = 5;
// The jitter is averaged over about 50 reports (5 s at PipeWire's and PulseAudio's 100 ms).
constexpr double kJitterGain = 0.02;
constexpr std::size_t kMaxAcquireReports = 256; // far more than 1.5 s brings
} // namespace

AudioClockFollower::AudioClockFollower(const Settings& settings)
    : settings_(settings), rateHz_(settings.nominalRateHz) {
    offsets_.reserve(kMaxAcquireReports);
    sorted_.reserve(kMaxAcquireReports);
    recentErrors_.reserve(kStepReports);
}

void AudioClockFollower::restart(engine::TickTime now, double frame) {
    anchored_ = true;
    anchorTime_ = now;
    anchorFrame_ = frame;
    lastReport_ = now;
    acquiringMs_ = 0;
    acquireTime_ = now;
    acquireFrame_ = frame;
    offsets_.assign(1, 0.0);
    farReports_ = 0;
    recentErrors_.clear();
}

double AudioClockFollower::frameAt(engine::TickTime at) const {
    return anchorFrame_ + rateHz_ * engine::msBetween(at, anchorTime_) / 1000.0;
}

void AudioClockFollower::observe(engine::TickTime now, double frame) {
    if (!anchored_) {
        restart(now, frame);
        return;
    }
    const double predicted = frameAt(now);
    const double error = frame - predicted;
    const double dtMs = std::clamp(engine::msBetween(now, lastReport_), 0.0, 1000.0);
    lastReport_ = now;
    // While the phase is being acquired every report counts, far off or not: their median
    // outvotes a few wrong ones, and the first report after a (re)start may be the wrong one
    // (PipeWire's graph changes its quantum when a stream joins it, and moves the stream's
    // timeline by that much after its first report).
    if (acquiringMs_ < settings_.acquireMs) {
        anchorTime_ = now;
        acquire(now, frame, dtMs);
        return;
    }
    // One report far off is a glitch in the report, and is ignored; several in a row are a
    // new timeline.
    if (std::abs(error) > settings_.snapMs * rateHz_ / 1000.0) {
        if (++farReports_ >= kFarReportsToSnap) {
            restart(now, frame);
        }
        return;
    }
    farReports_ = 0;
    // Re-based on every report, so that no time difference grows towards the counter's wrap.
    anchorTime_ = now;
    if (!tookStep(now, predicted, error)) {
        track(predicted, error, dtMs);
    }
}

double AudioClockFollower::median(const std::vector<double>& values) {
    sorted_.assign(values.begin(), values.end());
    const auto middle = sorted_.begin() + static_cast<std::ptrdiff_t>(sorted_.size() / 2);
    std::nth_element(sorted_.begin(), middle, sorted_.end());
    return *middle;
}

void AudioClockFollower::acquire(engine::TickTime now, double frame, double dtMs) {
    acquiringMs_ += dtMs;
    const double line = acquireFrame_ + rateHz_ * engine::msBetween(now, acquireTime_) / 1000.0;
    if (offsets_.size() < kMaxAcquireReports) {
        offsets_.push_back(frame - line);
    }
    const double offset = median(offsets_);
    anchorFrame_ = line + offset;
    if (acquiringMs_ >= settings_.acquireMs) {
        // The reports' spread about their median starts the jitter's average.
        double sum = 0;
        for (double o : offsets_) {
            sum += std::abs(o - offset);
        }
        jitterFrames_ = sum / static_cast<double>(offsets_.size());
    }
}

bool AudioClockFollower::tookStep(engine::TickTime now, double predicted, double error) {
    // The median of the latest reports beyond the jitter is a step. Reports that move a whole
    // quantum at a time spread evenly about the line, within two mean distances of it: a
    // median of several never gets that far without a step.
    if (recentErrors_.size() == kStepReports) {
        recentErrors_.erase(recentErrors_.begin());
    }
    recentErrors_.push_back(error);
    if (recentErrors_.size() < kStepReports) {
        return false;
    }
    const double step = median(recentErrors_);
    if (std::abs(step) <= stepFrames()) {
        return false;
    }
    // The new phase is found as at a start, from the median of the reports to come, the rate
    // learnt so far kept.
    restart(now, predicted + step);
    return true;
}

double AudioClockFollower::stepFrames() const {
    return std::max(settings_.minStepMs * rateHz_ / 1000.0,
                    settings_.stepOverJitter * jitterFrames_);
}

void AudioClockFollower::track(double predicted, double error, double dtMs) {
    // A single report beyond the jitter stays out of the loop, which it would kick.
    if (std::abs(error) > stepFrames()) {
        anchorFrame_ = predicted;
        return;
    }
    // Slowly, and from reports within it only: the first reports of a step move it little.
    jitterFrames_ += kJitterGain * (std::abs(error) - jitterFrames_);
    const double omega = 1.0 / settings_.loopSeconds; // rad/s
    const double dt = dtMs / 1000.0;
    anchorFrame_ = predicted + std::min(1.0, 2 * kDampingRatio * omega * dt) * error;
    const double limit = settings_.nominalRateHz * settings_.maxRateErrorPpm * 1e-6;
    rateHz_ = std::clamp(rateHz_ + omega * omega * dt * error, settings_.nominalRateHz - limit,
                         settings_.nominalRateHz + limit);
}

} // namespace ravolin::sound
