#pragma once

#include "engine/tick_clock.h"

#include <optional>

namespace ravolin::engine {

// How far behind the clock the picture of the ball runs, so that it shows what is heard now.
// A new delay is taken at once while the ball stands still; while it moves the picture eases
// towards it, never so fast that the ball would slow down or speed up by more than a few per
// cent, let alone run backwards.
class PictureDelay {
public:
    // The share of the time passing by which the delay may change: 50 ms in a second.
    static constexpr double kMaxSlew = 0.05;

    // The moment of the sound that a frame painted at `now` shows, for a wanted delay of
    // `wantedMs`. `still`: nothing on screen moves now, so a change is taken at once.
    TickTime shownAt(TickTime now, double wantedMs, bool still);
    double delayMs() const { return delayMs_.value_or(0); }

private:
    std::optional<double> delayMs_;
    TickTime last_;
};

} // namespace ravolin::engine
