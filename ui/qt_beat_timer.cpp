/*
 * Runs the stored handler at each timer expiry; until one is set, expiries do nothing.
 */
#include "ui/qt_beat_timer.h"

namespace ravolin::ui {

QtBeatTimer::QtBeatTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setObjectName("beat_timer");
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (handler_) {
            handler_();
        }
    });
}

void QtBeatTimer::onTick(std::function<void()> handler) {
    // Replaces any earlier handler.
    handler_ = std::move(handler);
}

} // namespace ravolin::ui
