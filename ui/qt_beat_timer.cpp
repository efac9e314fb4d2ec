#include "ui/qt_beat_timer.h"

namespace ravolin::ui {

QtBeatTimer::QtBeatTimer(std::function<void()> onTick) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setObjectName("beat_timer");
    QObject::connect(&timer_, &QTimer::timeout, std::move(onTick));
}

} // namespace ravolin::ui
