#include "ui/frame_clock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace ravolin::ui {
namespace {

constexpr double kFallbackRefreshHz = 60;
// A frame no sooner than this after the one before: two in one refresh show only the last.
constexpr double kMinFrameGapMs = 2;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Hands the window's update requests to the clock, which takes those it asked for.
class UpdateWatch final : public QObject {
public:
    explicit UpdateWatch(std::function<bool()> onRequest) : onRequest_(std::move(onRequest)) {}

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        return event->type() == QEvent::UpdateRequest && onRequest_();
    }

private:
    std::function<bool()> onRequest_;
};

} // namespace

double msToNextFrame(std::optional<double> untilLandingMs, double periodMs) {
    if (!untilLandingMs || *untilLandingMs <= 0) {
        return periodMs;
    }
    const double until = *untilLandingMs;
    if (until <= periodMs + kMinFrameGapMs) {
        return until;
    }
    // The frames before the landing are a whole number of periods before it.
    const double periods = std::ceil((until - kMinFrameGapMs) / periodMs) - 1;
    return until - periods * periodMs;
}

FrameClock::FrameClock(const QWidget& window, std::function<std::optional<double>()> onFrame)
    : window_(window), onFrame_(std::move(onFrame)),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (timerFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(timerFd_, QSocketNotifier::Read);
        notifier_->setObjectName("frame_clock");
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            std::uint64_t expirations = 0;
            if (::read(timerFd_, &expirations, sizeof expirations) > 0) {
                frame();
            }
        });
    }
}

FrameClock::~FrameClock() {
    notifier_.reset();
    if (timerFd_ >= 0) {
        ::close(timerFd_);
    }
}

double FrameClock::refreshPeriodMs() const {
    const QScreen* screen = window_.screen();
    const double hz =
        screen && screen->refreshRate() > 1 ? screen->refreshRate() : kFallbackRefreshHz;
    return 1000.0 / hz;
}

bool FrameClock::onCompositorFrames() const {
    return QGuiApplication::platformName().startsWith("wayland") &&
           window_.window()->windowHandle() != nullptr;
}

void FrameClock::start() {
    if (running_ || !notifier_) {
        return;
    }
    running_ = true;
    notifier_->setEnabled(true);
    compositorPaced_ = onCompositorFrames();
    if (compositorPaced_ && !updateWatch_) {
        // Kept for the clock's life: a stop comes from inside the watch's own callback.
        auto watch = std::make_unique<UpdateWatch>([this] { return updateRequested(); });
        window_.window()->windowHandle()->installEventFilter(watch.get());
        updateWatch_ = std::move(watch);
    }
    scheduleAt(monotonicNs());
}

bool FrameClock::updateRequested() {
    if (!running_ || !updateAsked_) {
        return false;
    }
    updateAsked_ = false;
    // A request that comes sooner than a frame can be shown is the toolkit's answer to a
    // frame that changed nothing on screen, and so was not sent to the compositor: the timer
    // paces the clock until a frame is sent again.
    const double period = refreshPeriodMs();
    if (static_cast<double>(monotonicNs() - lastFrameNs_) < period * 1e6 / 2) {
        scheduleAt(lastFrameNs_ + std::llround(period * 1e6));
        return true;
    }
    frame();
    // Taken: the widget window would answer a request with a repaint of all of itself, where
    // the frame has painted the ball's squares.
    return true;
}

void FrameClock::askCompositor() {
    updateAsked_ = true;
    window_.window()->windowHandle()->requestUpdate();
}

void FrameClock::stop() {
    running_ = false;
    updateAsked_ = false;
    if (notifier_) {
        notifier_->setEnabled(false);
        const itimerspec disarmed{};
        timerfd_settime(timerFd_, 0, &disarmed, nullptr);
    }
}

void FrameClock::frame() {
    if (!running_) {
        return;
    }
    // The frame reads the clock as it starts: the next one is timed from that moment, not
    // from whenever its painting ends.
    const std::int64_t startedNs = monotonicNs();
    lastFrameNs_ = startedNs;
    const auto untilLanding = onFrame_();
    if (!untilLanding || !running_) {
        stop();
        return;
    }
    if (compositorPaced_) {
        askCompositor();
        return;
    }
    scheduleAt(startedNs + std::llround(msToNextFrame(untilLanding, refreshPeriodMs()) * 1e6));
}

void FrameClock::scheduleAt(std::int64_t monotonicNs) {
    // An absolute time already past fires at once; a zero would disarm the timer.
    const std::int64_t ns = std::max<std::int64_t>(1, monotonicNs);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

} // namespace ravolin::ui
