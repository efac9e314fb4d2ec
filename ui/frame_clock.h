#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QWidget;

namespace ravolin::ui {

// The time from one frame to the next: the screen's period, but moved so that a frame falls
// on the moment the ball lands on its next mark (`untilLandingMs` from now), where the eye
// meets the click. None: no landing to meet.
double msToNextFrame(std::optional<double> untilLandingMs, double periodMs);

// Calls back once per frame of the screen a window is on, so that the ball moves as smoothly
// as the screen shows it, and once more exactly when it lands on a mark. Frames are timed on
// the monotonic clock to a fraction of a millisecond (a timer of the toolkit rounds to whole
// milliseconds). Runs only while started.
class FrameClock {
public:
    // `onFrame` paints a frame and returns the ms until the ball next lands, or none once it
    // has come to rest: that stops the clock.
    FrameClock(const QWidget& window, std::function<std::optional<double>()> onFrame);
    ~FrameClock();
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // A frame at once, then as the frames ask.
    void start();
    void stop();
    bool running() const { return running_; }
    // The refresh period of the screen the window is on.
    double refreshPeriodMs() const;

private:
    void frame();
    void scheduleAt(std::int64_t monotonicNs);

    const QWidget& window_;
    std::function<std::optional<double>()> onFrame_;
    int timerFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool running_ = false;
};

} // namespace ravolin::ui
