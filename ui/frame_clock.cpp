#include "ui/frame_clock.h"

#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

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

void FrameClock::start() {
    if (running_ || !notifier_) {
        return;
    }
    running_ = true;
    notifier_->setEnabled(true);
    scheduleAt(monotonicNs());
}

void FrameClock::stop() {
    running_ = false;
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
    const auto untilLanding = onFrame_();
    if (!untilLanding || !running_) {
        stop();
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
