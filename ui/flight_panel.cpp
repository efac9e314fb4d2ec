#include "ui/flight_panel.h"

#include "ui/fonts.h"
#include "ui/x11_ball_painter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWindow>

#include <cmath>

namespace ravolin::ui {

FlightPanel::~FlightPanel() = default;

FlightPanel::FlightPanel(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::TabFocus);
    // The background is filled in paintEvent, by the painter that draws the rest: the ball's
    // move repaints two small squares at every screen frame, and Qt's own fill would start a
    // painter of its own for each.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FlightPanel::setUserFrame(const engine::UserFrame& frame) {
    frame_ = frame;
    if (!labels_.empty()) {
        update();
    }
    // The ball stays painted where it is until its next move takes it from there: on frames,
    // a new run's frame comes with that run's first picture of the ball.
    if (!paintOnFrames_) {
        askBallRepaint();
    }
}

void FlightPanel::clearLabels() {
    labels_.clear();
    update();
}

void FlightPanel::addLabel(QPointF at, const QString& text, const QFont& font) {
    labels_.push_back({at, text, font});
    update();
}

void FlightPanel::showBall(QPoint designPosition) {
    hasBall_ = true;
    ballDesignPosition_ = designPosition;
    askBallRepaint();
}

void FlightPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Drawn now rather than in the frame that first moves the ball, a run's first landing.
    if (hasBall_) {
        ballImage();
    }
    // Uncovered, the window is shown again from its backing store, which holds no ball while
    // the X server moves it.
    if (QWindow* w = window()->windowHandle()) {
        w->installEventFilter(this);
    }
}

bool FlightPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && x11_) {
        askX11Redraw();
    }
    return QFrame::eventFilter(watched, event);
}

void FlightPanel::placeBall(QPointF at) {
    ballAt_ = at;
    if (!paintOnFrames_) {
        askBallRepaint();
    }
}

void FlightPanel::setPaintOnFrames(bool on) {
    if (on == paintOnFrames_) {
        return;
    }
    paintOnFrames_ = on;
    // On X11 the X server moves the ball while the frames do; the window's backing store holds
    // none, and is given it again when they stop.
    x11_ =
        on ? X11BallPainter::create(*this, ballImage().toImage(), palette().color(QPalette::Window))
           : nullptr;
    if (x11_ && hasBall_ && isVisible()) {
        // The X server draws its ball over the window's own, and the window's is painted out
        // only once the X server's has left it: painted out first, the window would show no
        // ball while the program is held up between the two.
        x11_->move(QRect(), inWindowDevice(paintedBallRect_), inWindowDevice(contentsRect()));
        handedOverBallRect_ = paintedBallRect_;
    } else {
        if (handedOverBallRect_) {
            update(*handedOverBallRect_);
            handedOverBallRect_.reset();
        }
        update(paintedBallRect_);
    }
    askBallRepaint();
}

void FlightPanel::paintFrame() {
    const QRect before = paintedBallRect_;
    const auto dirty = takeBallMove();
    if (!dirty) {
        return;
    }
    if (x11_) {
        x11_->move(inWindowDevice(before), inWindowDevice(paintedBallRect_),
                   inWindowDevice(contentsRect()));
        // The X server has filled the square by now: painting it shows nothing new.
        if (handedOverBallRect_ && !handedOverBallRect_->intersects(paintedBallRect_)) {
            repaint(*handedOverBallRect_);
            handedOverBallRect_.reset();
        }
        return;
    }
    // At once: the frame's own wake-up paints it, where an update would be painted in a second
    // pass of the event loop.
    repaint(*dirty);
}

QRect FlightPanel::inWindowDevice(QRect r) const {
    const qreal ratio = devicePixelRatioF();
    const QPointF at = QPointF(mapTo(window(), r.topLeft())) * ratio;
    return {QPoint(qRound(at.x()), qRound(at.y())),
            QSize(qRound(r.width() * ratio), qRound(r.height() * ratio))};
}

void FlightPanel::askX11Redraw() {
    if (x11RedrawAsked_) {
        return;
    }
    x11RedrawAsked_ = true;
    // After the toolkit has flushed what it painted over the ball.
    QMetaObject::invokeMethod(
        this,
        [this] {
            x11RedrawAsked_ = false;
            if (x11_ && hasBall_) {
                x11_->move(QRect(), inWindowDevice(paintedBallRect_),
                           inWindowDevice(contentsRect()));
            }
        },
        Qt::QueuedConnection);
}

void FlightPanel::askBallRepaint() {
    if (const auto dirty = takeBallMove()) {
        update(*dirty);
    }
}

// The ball is painted only where the last repaint asked for it, and every move asks for both
// squares: whatever repaint comes in between, no ball is left where none is asked to be erased.
std::optional<QRegion> FlightPanel::takeBallMove() {
    const QRect now = ballRect();
    if (now == paintedBallRect_) {
        return std::nullopt;
    }
    // The two squares, not the rectangle around them: a jump across the panel (the return to
    // the first mark, a run's first beat) would otherwise repaint and send most of it.
    const QRegion dirty = QRegion(paintedBallRect_) + QRegion(now);
    paintedBallRect_ = now;
    return dirty;
}

void FlightPanel::setBackground(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    if (x11_) {
        x11_ = X11BallPainter::create(*this, ballImage().toImage(), color);
    }
}

void FlightPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    paintedBallRect_ = ballRect(); // a resized panel is repainted whole
    handedOverBallRect_.reset();
}

QPointF FlightPanel::toPixel(QPointF at) const {
    const QRect inner = contentsRect();
    if (!frame_) {
        return inner.topLeft() + at;
    }
    const double x = inner.width() * (at.x() - frame_->left) / (frame_->right - frame_->left);
    const double y = inner.height() * (at.y() - frame_->top) / (frame_->bottom - frame_->top);
    return inner.topLeft() + QPointF(x, y);
}

QPoint FlightPanel::ballPixel() const {
    if (ballAt_ && frame_) {
        const QPointF p = toPixel(*ballAt_);
        // Far-off positions (a very late beat) are clipped anyway; keep them in int range.
        return {static_cast<int>(std::lround(std::clamp(p.x(), -1e6, 1e6))),
                static_cast<int>(std::lround(std::clamp(p.y(), -1e6, 1e6)))};
    }
    return contentsRect().topLeft() + ballDesignPosition_;
}

QRect FlightPanel::ballRect() const {
    return hasBall_ ? QRect(ballPixel(), QSize(kBallSizePx, kBallSizePx)) : QRect();
}

std::vector<QString> FlightPanel::labelTexts() const {
    std::vector<QString> texts;
    for (const auto& label : labels_) {
        texts.push_back(label.text);
    }
    return texts;
}

const QPixmap& FlightPanel::ballImage() {
    // Drawn at the screen's pixel density so that the ball stays crisp when Qt scales.
    const qreal ratio = devicePixelRatioF();
    if (ballImage_.isNull() || ballImage_.devicePixelRatio() != ratio) {
        ballImage_ = QPixmap(QSize(kBallSizePx, kBallSizePx) * ratio);
        ballImage_.setDevicePixelRatio(ratio);
        ballImage_.fill(Qt::white);
        QPainter p(&ballImage_);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient shade(QPointF(11, 10), 20, QPointF(10, 9));
        shade.setColorAt(0.0, QColor(0xE8, 0xF0, 0xFF));
        shade.setColorAt(0.35, QColor(0x40, 0x70, 0xF0));
        shade.setColorAt(1.0, QColor(0x08, 0x18, 0x70));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawEllipse(QRectF(1, 1, kBallSizePx - 2, kBallSizePx - 2));
    }
    return ballImage_;
}

void FlightPanel::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.fillRect(event->rect(), palette().brush(backgroundRole()));
        p.setClipRect(contentsRect());
        p.setPen(palette().color(QPalette::WindowText));
        for (const auto& label : labels_) {
            p.setFont(label.font);
            const QPointF topLeft = toPixel(label.at);
            drawText(p, topLeft + QPointF(0, QFontMetricsF(label.font).ascent()), label.text);
        }
        if (hasBall_ && event->region().intersects(paintedBallRect_)) {
            if (x11_) {
                askX11Redraw();
            } else {
                p.drawPixmap(paintedBallRect_.topLeft(), ballImage());
            }
        }
    }
    // The border, where the repaint reaches it: a ball inside the panel never does.
    if (!contentsRect().contains(event->rect())) {
        QFrame::paintEvent(event);
    }
}

} // namespace ravolin::ui
