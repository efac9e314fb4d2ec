#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QSocketNotifier;
class QWidget;

namespace ravolin::ui {

// The time from one frame to the next: the screen's period, but moved so that a frame falls
// on the moment the ball lands on its next mark (`untilLandingMs` from now), where the eye
// meets the click. None: no landing to meet.
double msToNextFrame(std::optional<double> untilLandingMs, double periodMs);

// Calls back once per frame of the screen a window is on, so that the ball moves as smoothly
// as the screen shows it. On X11 the frames are timed on the monotonic clock to a fraction of
// a millisecond (a timer of the toolkit rounds to whole milliseconds), with one more exactly
// when the ball lands on a mark. A Wayland compositor says when it wants the next frame
// (its frame callbacks, as the window's update requests): the frames follow it, so that none
// is dropped or shown twice by a timer that drifts against the compositor's. Runs only while
// started.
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
    bool updateRequested(); // true: the request was the clock's
    void askCompositor();

    // The compositor's frames drive the clock: Wayland.
    bool onCompositorFrames() const;

    const QWidget& window_;
    std::function<std::optional<double>()> onFrame_;
    int timerFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QObject> updateWatch_; // the window's update requests, on Wayland
    bool running_ = false;
    bool compositorPaced_ = false;
    bool updateAsked_ = false;
    std::int64_t lastFrameNs_ = 0;
};

} // namespace ravolin::ui
