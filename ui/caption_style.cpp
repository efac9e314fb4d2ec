/*
 * Adjusts the look of titled group boxes, the gap beside radio buttons and the drawing of bold
 * captions, and leaves the rest to the underlying style. Geometry and painting of a group box use
 * the same test for a plain box and the same rectangles, so layout and drawing agree. The caption
 * then goes through drawItemText, where bold text takes its own path.
 */
#include "ui/caption_style.h"

#include "ui/fonts.h"

#include <QPainter>
#include <QPen>
#include <QStyleOptionGroupBox>

namespace ravolin::ui {

namespace {

// A plain titled frame: the style's own look for checkable or flat ones.
const QStyleOptionGroupBox* plainGroupBox(QStyle::ComplexControl control,
                                          const QStyleOptionComplex* option) {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // Null tells the callers to use the underlying style. The cast also gives null for an option
    // of another type.
    if (control != QStyle::CC_GroupBox || !box || box->text.isEmpty() ||
        (box->subControls & QStyle::SC_GroupBoxCheckBox) ||
        (box->features & QStyleOptionFrame::Flat)) {
        return nullptr;
    }
    return box;
}

} // namespace

QRect CaptionStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl subControl, const QWidget* widget) const {
    const QStyleOptionGroupBox* box = plainGroupBox(control, option);
    // Other parts of the box, such as its contents area, keep the underlying style's rectangles.
    if (!box || (subControl != SC_GroupBoxLabel && subControl != SC_GroupBoxFrame)) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const QRect& r = box->rect;
    const int captionHeight = box->fontMetrics.height();
    if (subControl == SC_GroupBoxFrame) {
        // Lowers only the top edge, by half the caption's height. With a caption 16 pixels high
        // the line runs at 8, through its middle.
        return r.adjusted(0, captionHeight / 2, 0, 0);
    }
    const int captionWidth = box->fontMetrics.horizontalAdvance(box->text);
    return QRect(r.left() + kGroupCaptionIndentPx, r.top(), captionWidth, captionHeight);
}

// The design's frames are etched lines whose top edge runs through the middle of the
// caption; the toolkit's own puts the caption above a box that starts below it.
void CaptionStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const QStyleOptionGroupBox* box = plainGroupBox(control, option);
    if (!box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, box, SC_GroupBoxFrame, widget);
    const QRect caption = subControlRect(control, box, SC_GroupBoxLabel, widget);
    painter->save();
    // Leaves out the caption and a gap on both sides, so the lines stop short of the text without
    // anything being painted behind it.
    painter->setClipRegion(QRegion(box->rect).subtracted(
        QRegion(caption.adjusted(-kGroupCaptionGapPx, 0, kGroupCaptionGapPx, 0))));
    // A one-pixel outline covers one pixel more than the rect's size; the light one lies one
    // pixel right of and below the dark.
    const QRect outer = frame.adjusted(0, 0, -2, -2);
    painter->setPen(box->palette.color(QPalette::Mid));
    painter->drawRect(outer);
    painter->setPen(box->palette.color(QPalette::Light));
    // For a frame 100 pixels wide, outer is 98: the dark outline covers columns 0 to 98 and the
    // light one 1 to 99, which just fills the frame.
    painter->drawRect(outer.translated(1, 1));
    // Must come before the caption is drawn, because the clip would cut the text away.
    painter->restore();
    // Goes through proxy() so that the drawItemText override below, or that of a style wrapped
    // around this one, is used.
    proxy()->drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                          box->palette, box->state & State_Enabled, box->text,
                          QPalette::WindowText);
}

int CaptionStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
    if (metric == PM_RadioButtonLabelSpacing) {
        return kRadioLabelSpacingPx;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void CaptionStyle::drawItemText(QPainter* painter, const QRect& rect, int flags,
                                const QPalette& palette, bool enabled, const QString& text,
                                QPalette::ColorRole textRole) const {
    // Only bold text is drawn here; empty or regular text needs nothing special.
    if (text.isEmpty() || !painter->font().bold()) {
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
        return;
    }
    painter->save();
    if (textRole != QPalette::NoRole) {
        // Takes the role's colour but keeps the pen's width. With NoRole the painter's pen stays
        // as the caller set it.
        painter->setPen(QPen(palette.brush(textRole), painter->pen().widthF()));
    }
    drawText(*painter, QRectF(rect), flags, text);
    painter->restore();
}

} // namespace ravolin::ui
