/*
 * Runs a callback from a repeating precise timer, whose interval start() works out from the
 * refresh rate of the window's current screen.
 */
#include "ui/frame_clock.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ravolin::ui {
namespace {

constexpr double kFallbackRefreshHz = 60;

} // namespace

FrameClock::FrameClock(const QWidget& window, std::function<void()> onFrame) : window_(window) {
    timer_.setObjectName("frame_clock");
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(onFrame));
}

void FrameClock::start() {
    const QScreen* screen = window_.screen();
    const double hz =
        screen && screen->refreshRate() > 1 ? screen->refreshRate() : kFallbackRefreshHz;
    // Rounded down, so that no screen frame goes without a new position.
    const int intervalMs = std::max(1, static_cast<int>(std::floor(1000.0 / hz)));
    // At 60 Hz, 1000 / 60 = 16.67 gives 16 ms. A timer already running at that interval is left
    // alone, as a restart would delay its next tick.
    if (!timer_.isActive() || timer_.interval() != intervalMs) {
        timer_.start(intervalMs);
    }
}

} // namespace ravolin::ui
