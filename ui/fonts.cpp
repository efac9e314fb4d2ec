#include "ui/fonts.h"

#include <QPaintDevice>
#include <QPainter>

namespace ravolin::ui {
namespace {

// Runs `draw` with the painter at device pixels and its font scaled to match, when the text
// is bold and the device is scaled; the coordinates passed to `draw` are scaled alike.
template <class Draw> void atDevicePixels(QPainter& painter, Draw draw) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QFont font = painter.font();
    if (ratio == 1.0 || font.weight() <= QFont::Normal) {
        draw(1.0);
        return;
    }
    QFont devicePixelFont = font;
    if (font.pixelSize() > 0) {
        devicePixelFont.setPixelSize(qRound(font.pixelSize() * ratio));
    } else {
        devicePixelFont.setPointSizeF(font.pointSizeF() * ratio);
    }
    painter.save();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    painter.setFont(devicePixelFont);
    draw(ratio);
    painter.restore();
}

} // namespace

void installFontSubstitutes() {
    QFont::insertSubstitution(QString::fromUtf8(kPropGothic), "IPAPGothic");
    QFont::insertSubstitution(QString::fromUtf8(kLabelFontFamily), "IPAGothic");
}

QFont propGothic(int pointSize, bool bold) {
    return QFont(QString::fromUtf8(kPropGothic), pointSize, bold ? QFont::Bold : QFont::Normal);
}

void drawText(QPainter& painter, QPointF baselineLeft, const QString& text) {
    atDevicePixels(painter, [&](qreal ratio) { painter.drawText(baselineLeft * ratio, text); });
}

void drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text) {
    atDevicePixels(painter, [&](qreal ratio) {
        const QRectF scaled(rect.topLeft() * ratio, rect.size() * ratio);
        painter.drawText(scaled, flags, text);
    });
}

} // namespace ravolin::ui
