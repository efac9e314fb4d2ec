// The ball as the screen shows it, at the scale factor CTest sets for this run: what the
// window's backing store holds after the repaints the panel asked for, not a fresh rendering
// of the widget (which would hide a stale ball).

#include "ui/flight_panel.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace ravolin::ui {
namespace {

constexpr int kPanelPx = 400;

class FlightPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel.resize(kPanelPx, kPanelPx / 2);
        panel.setBackground(Qt::white);
        panel.setUserFrame({0, 0, 100, 50});
        panel.showBall({0, 0});
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }

    // The window's backing store: what the repaints left there, at device pixels.
    QImage screen() {
        QApplication::processEvents();
        QPaintDevice* device = panel.backingStore()->paintDevice();
        return device->devType() == QInternal::Image ? *static_cast<QImage*>(device) : QImage();
    }

    // Device pixels not white outside the ball's square (and the panel's border), at any
    // scale factor.
    int inkOutsideTheBall() {
        const QImage image = screen();
        const qreal ratio = panel.devicePixelRatioF();
        const auto device = [ratio](QRect r) {
            return QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio).toAlignedRect();
        };
        const QRect ball = device(
            QRect(panel.ballPixel(), QSize(FlightPanel::kBallSizePx, FlightPanel::kBallSizePx)));
        const QRect inner = device(panel.contentsRect());
        int ink = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) {
                if (!ball.contains(x, y) && image.pixel(x, y) != qRgb(255, 255, 255)) {
                    ++ink;
                }
            }
        }
        return ink;
    }

    FlightPanel panel;
};

// The ball first stands at its design position; its first move must take it from there.
TEST_F(FlightPanelTest, TheFirstMoveErasesTheBallAtItsDesignPosition) {
    panel.placeBall({60, 30});
    EXPECT_EQ(inkOutsideTheBall(), 0);
}

// A whole repaint (new labels, the window uncovered) that comes between a move and the frame
// that shows it must not leave the ball drawn where the next frame does not erase it.
TEST_F(FlightPanelTest, ARepaintBetweenFramesLeavesNoBallBehind) {
    panel.placeBall({10, 10});
    panel.update(); // exposed
    panel.setPaintOnFrames(true);
    ASSERT_EQ(inkOutsideTheBall(), 0);
    panel.update();           // the whole panel to be repainted
    panel.placeBall({5, 30}); // moved before that repaint is done
    QApplication::processEvents();
    panel.placeBall({60, 10});
    panel.paintFrame();
    EXPECT_EQ(inkOutsideTheBall(), 0);
}

} // namespace
} // namespace ravolin::ui
