/*
 * Sets the window to the wanted rectangle at construction, then watches its events through an
 * event filter to correct for the frame. The first show starts a wait, and later show, move,
 * resize or paint events retry until frame margins are known, the wait runs out, or the platform
 * turns out to be Wayland. From then on the filter ignores the window's events.
 */
#include "ui/outer_bounds.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ravolin::ui {
namespace {

// Without a window manager no frame ever comes; the inner bounds are then the outer ones.
constexpr qint64 kFrameWaitMs = 3000;

bool decorationsAreOurs() {
    return QGuiApplication::platformName().startsWith("wayland");
}

} // namespace

QMargins OuterBounds::layoutFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (!handle || decorationsAreOurs()) {
        return {};
    }
    return handle->frameMargins();
}

OuterBounds::OuterBounds(QWidget& window, QRect bounds, Options options)
    : QObject(&window), window_(window), bounds_(bounds), options_(options) {
    window_.setGeometry(bounds_);
    window_.installEventFilter(this);
}

bool OuterBounds::eventFilter(QObject* watched, QEvent* event) {
    // Returning false on every path leaves the window to handle its own events.
    if (watched != &window_ || state_ == State::Applied) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Show:
        if (state_ == State::BeforeShow) {
            state_ = State::WaitingForFrame;
            sinceShow_.start();
        }
        tryApply();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
        if (state_ == State::WaitingForFrame) {
            tryApply();
        }
        break;
    default:
        break;
    }
    return false;
}

void OuterBounds::tryApply() {
    if (decorationsAreOurs()) {
        // The size stands as set; a place the compositor would not take.
        finish();
        return;
    }
    const QMargins frame = layoutFrame(window_);
    // Null margins count as no frame yet. No timer runs here, so the timeout is noticed only when
    // a later event calls in.
    if (frame.isNull()) {
        if (sinceShow_.elapsed() > kFrameWaitMs) {
            finish();
        }
        return;
    }
    const QSize& least = options_.minimumInner;
    // With bounds 800 wide and borders of 2 each side, the content becomes 796. A default
    // minimumInner is -1 by -1 and so sets no floor.
    window_.resize(std::max(bounds_.width() - frame.left() - frame.right(), least.width()),
                   std::max(bounds_.height() - frame.top() - frame.bottom(), least.height()));
    // A top-level widget's position is its frame's.
    window_.move(bounds_.topLeft());
    finish();
}

void OuterBounds::finish() {
    state_ = State::Applied;
    if (options_.fixedSize) {
        window_.setFixedSize(window_.size());
    }
}

} // namespace ravolin::ui
