/*
 * Turns a paint time into the sound's moment by subtracting a delay carried between frames.
 */
#include "engine/picture_delay.h"

#include <algorithm>

namespace ravolin::engine {

TickTime PictureDelay::shownAt(TickTime now, double wantedMs, bool still) {
    if (!delayMs_ || still) {
        delayMs_ = wantedMs;
    } else {
        // After 20 ms the delay may move 1 ms; a negative step would cross clamp's bounds.
        const double step = kMaxSlew * std::max(0.0, msBetween(now, last_));
        delayMs_ = *delayMs_ + std::clamp(wantedMs - *delayMs_, -step, step);
    }
    last_ = now;
    return {now.tick, now.offsetMs - *delayMs_};
}

} // namespace ravolin::engine
