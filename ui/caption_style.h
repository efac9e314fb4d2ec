#pragma once

#include <QProxyStyle>

namespace ravolin::ui {

// The toolkit's style with the captions placed as the design's controls show them: a group
// frame's top line runs through the middle of its caption, an option button's caption sits
// close to its circle, and bold captions stay bold on scaled screens.
class CaptionStyle final : public QProxyStyle {
public:
    // Option button circle to caption, in logical pixels (the toolkit's own gap is wider).
    static constexpr int kRadioLabelSpacingPx = 3;
    // A group frame's caption: its left edge from the frame's, and the gap in the top line
    // on each side of it.
    static constexpr int kGroupCaptionIndentPx = 8;
    static constexpr int kGroupCaptionGapPx = 2;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                      bool enabled, const QString& text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override;
};

} // namespace ravolin::ui
