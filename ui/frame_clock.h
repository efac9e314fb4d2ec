#pragma once

#include <QTimer>

#include <functional>

class QWidget;

namespace ravolin::ui {

// Calls back once per frame of the screen a window is on, so that the ball moves as smoothly
// as the screen shows it. Runs only while started.
class FrameClock {
public:
    FrameClock(const QWidget& window, std::function<void()> onFrame);
    void start();
    void stop() { timer_.stop(); }
    bool running() const { return timer_.isActive(); }
    int intervalMs() const { return timer_.interval(); }

private:
    const QWidget& window_;
    QTimer timer_;
};

} // namespace ravolin::ui
