#pragma once

#include "engine/beat_timer.h"

#include <QTimer>

#include <functional>

namespace ravolin::ui {

// The beat timer on the UI thread's event loop. PreciseTimer keeps Qt from coalescing the
// 20 ms ticks, which would smear the beats.
class QtBeatTimer final : public engine::BeatTimer {
public:
    explicit QtBeatTimer(std::function<void()> onTick);
    void arm(int intervalMs) override { timer_.start(intervalMs); }
    void disarm() override { timer_.stop(); }
    bool isArmed() const { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace ravolin::ui
