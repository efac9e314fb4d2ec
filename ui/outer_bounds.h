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
    OuterBounds(QWidget& window, QRect bounds);

    bool applied() const { return state_ == State::Applied; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { BeforeShow, WaitingForFrame, Applied };
    void tryApply();

    QWidget& window_;
    QRect bounds_;
    State state_ = State::BeforeShow;
    QElapsedTimer sinceShow_;
};

} // namespace ravolin::ui
