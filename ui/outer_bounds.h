#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>

class QWidget;

namespace ravolin::ui {

// Places a top-level window by its outer bounds, window-manager frame included, as the layout
// gives them. The frame is known only once the window manager has framed the shown window,
// which comes a little after the first show; the bounds are applied then, once, so that a
// size the user chose later survives minimizing and restoring.
class OuterBounds final : public QObject {
public:
    struct Options {
        // What the window's content needs inside the frame: a frame that would hide a
        // control grows the window instead.
        QSize minimumInner;
        // A fixed layout gains nothing from a larger window: the window manager offers no
        // resizing or maximizing once the bounds are applied.
        bool fixedSize = false;
    };

    OuterBounds(QWidget& window, QRect bounds) : OuterBounds(window, bounds, Options{}) {}
    OuterBounds(QWidget& window, QRect bounds, Options options);

    bool applied() const { return state_ == State::Applied; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { BeforeShow, WaitingForFrame, Applied };
    void tryApply();
    void finish();

    QWidget& window_;
    QRect bounds_;
    Options options_;
    State state_ = State::BeforeShow;
    QElapsedTimer sinceShow_;
};

} // namespace ravolin::ui
