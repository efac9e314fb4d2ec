#pragma once

namespace ravolin::engine {

inline constexpr int kBeatTimerIntervalMs = 20;

// The periodic timer that drives a run. While armed, the window calls
// BeatEngine::onBeatTimerTick on the UI thread at every expiry.
class BeatTimer {
public:
    virtual ~BeatTimer() = default;
    virtual void arm(int intervalMs) = 0;
    virtual void disarm() = 0;
};

} // namespace ravolin::engine
