#include "sound/audio_clock_follower.h"

#include <algorithm>
#include <cmath>

namespace ravolin::sound {

namespace {
constexpr double kDampingRatio = 0.8;
constexpr int kFarReportsToSnap = 5;
constexpr std::size_t kMaxAcquireReports = 256; // far more than 1.5 s brings
} // namespace

AudioClockFollower::AudioClockFollower(const Settings& settings)
    : settings_(settings), rateHz_(settings.nominalRateHz) {
    offsets_.reserve(kMaxAcquireReports);
    sorted_.reserve(kMaxAcquireReports);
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
    if (acquiringMs_ < settings_.acquireMs) {
        acquiringMs_ += dtMs;
        const double line = acquireFrame_ + rateHz_ * engine::msBetween(now, acquireTime_) / 1000.0;
        if (offsets_.size() < kMaxAcquireReports) {
            offsets_.push_back(frame - line);
        }
        sorted_.assign(offsets_.begin(), offsets_.end());
        const auto middle = sorted_.begin() + static_cast<std::ptrdiff_t>(sorted_.size() / 2);
        std::nth_element(sorted_.begin(), middle, sorted_.end());
        anchorFrame_ = line + *middle;
        return;
    }
    const double omega = 1.0 / settings_.loopSeconds; // rad/s
    const double dt = dtMs / 1000.0;
    anchorFrame_ = predicted + std::min(1.0, 2 * kDampingRatio * omega * dt) * error;
    const double limit = settings_.nominalRateHz * settings_.maxRateErrorPpm * 1e-6;
    rateHz_ = std::clamp(rateHz_ + omega * omega * dt * error, settings_.nominalRateHz - limit,
                         settings_.nominalRateHz + limit);
}

} // namespace ravolin::sound
