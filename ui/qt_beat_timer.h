#pragma once

#include "engine/beat_timer.h"

#include <QTimer>

#include <functional>

namespace ravolin::ui {

// The beat timer on the UI thread's event loop. PreciseTimer keeps Qt from coalescing the
// 20 ms ticks, which would smear the beats.
class QtBeatTimer final : public engine::BeatTimer {
public:
    QtBeatTimer();
    // What each expiry runs: the engine's tick, connected once the engine exists.
    void onTick(std::function<void()> handler);
    void arm(int intervalMs) override { timer_.start(intervalMs); }
    void disarm() override { timer_.stop(); }
    bool isArmed() const { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> handler_;
};

} // namespace ravolin::ui
