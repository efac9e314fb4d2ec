#pragma once

#include <QRect>

#include <cstdint>
#include <memory>

class QColor;
class QImage;
class QWidget;

namespace ravolin::ui {

// Moves the ball on an X11 display by copying its picture from a pixmap the X server holds
// and filling what it leaves with the background: a few dozen bytes a frame, where a repaint
// through the window's backing store runs the toolkit's whole paint and sends the squares'
// pixels. The X server's handles live in the .cpp.
class X11BallPainter {
public:
    // None where the widget's window is not on an X11 display (Wayland, offscreen) or its
    // pixels are not 32-bit true colour: the toolkit paints the ball there.
    static std::unique_ptr<X11BallPainter> create(const QWidget& widget, const QImage& ball,
                                                  const QColor& background);
    ~X11BallPainter();
    X11BallPainter(const X11BallPainter&) = delete;
    X11BallPainter& operator=(const X11BallPainter&) = delete;

    // The ball leaves `from` for `to`, in the window's device pixels, drawn only inside `clip`.
    void move(QRect from, QRect to, QRect clip);

    struct Handles; // the X server's objects, made by create()
    explicit X11BallPainter(std::unique_ptr<Handles> handles);

private:
    std::unique_ptr<Handles> handles_;
};

} // namespace ravolin::ui
