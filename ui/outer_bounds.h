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
//
// A Wayland compositor places every window itself, and the title bar and borders are the
// program's own, drawn around the window's content: there the content gets the bounds' size,
// and the decorations go outside it.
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

    // The frame that the layout's outer sizes count around `window`: the window manager's,
    // none where the decorations are the program's own (Wayland).
    static QMargins layoutFrame(const QWidget& window);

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
