#pragma once

#include "engine/flight_view.h"

#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QPointF>
#include <QRegion>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ravolin::ui {

class X11BallPainter;

// A drawing panel with a user coordinate frame, stretched over its current inner size. It
// keeps what it shows (labels and the ball) and paints it again whenever it is exposed or
// resized, so labels survive being covered by another window.
class FlightPanel final : public QFrame {
public:
    explicit FlightPanel(QWidget* parent = nullptr);
    ~FlightPanel() override;

    void setUserFrame(const engine::UserFrame& frame);
    void clearLabels();
    void addLabel(QPointF at, const QString& text, const QFont& font);

    // The ball image, by its top-left corner. Before the first frame it stands at its design
    // position, given in pixels of the inner area.
    void showBall(QPoint designPosition);
    void placeBall(QPointF at);
    // While on, a moved ball is repainted only by paintFrame(), once per screen frame, so
    // that the screen shows one position per frame, each for its own moment.
    void setPaintOnFrames(bool on);
    // The frame clock's call: paints the ball's move at once.
    void paintFrame();

    void setBackground(const QColor& color);

    // The inner-area pixel that a user coordinate maps to.
    QPointF toPixel(QPointF at) const;
    QPoint ballPixel() const;
    std::vector<QString> labelTexts() const;
    std::optional<engine::UserFrame> userFrame() const { return frame_; }

    static constexpr int kBallSizePx = 32; // 480 twips

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Label {
        QPointF at;
        QString text;
        QFont font;
    };
    QRect ballRect() const;
    const QPixmap& ballImage();
    // The squares the ball leaves and enters since it was last painted, none if it has not
    // moved; from then on it is painted in the new one.
    std::optional<QRegion> takeBallMove();
    void askBallRepaint(); // a posted update of the ball's move
    // A rectangle of the panel in the window's device pixels, as the X server draws.
    QRect inWindowDevice(QRect r) const;
    void askX11Redraw();

    std::optional<engine::UserFrame> frame_;
    std::vector<Label> labels_;
    bool hasBall_ = false;
    QPoint ballDesignPosition_;
    std::optional<QPointF> ballAt_;
    bool paintOnFrames_ = false;
    QRect paintedBallRect_; // where the ball is painted: its square when a repaint was last asked
    QPixmap ballImage_;
    std::unique_ptr<X11BallPainter> x11_; // while the frames move the ball on X11
    bool x11RedrawAsked_ = false;
    // The backing store's ball from before the X server took it over, painted out once the
    // X server's ball has left its square.
    std::optional<QRect> handedOverBallRect_;
};

} // namespace ravolin::ui
