#pragma once

#include <QFont>

class QPainter;
class QPointF;
class QRectF;
class QString;

namespace ravolin::ui {

inline constexpr const char* kPropGothic = "ＭＳ Ｐゴシック";
// The beat labels' font.
inline constexpr const char* kLabelFontFamily = "ＭＳゴシック";
inline constexpr int kLabelFontPointSize = 18;
inline constexpr bool kLabelFontBold = true;

// The design's Japanese Gothic faces, served by the metric-compatible IPA fonts.
void installFontSubstitutes();

QFont propGothic(int pointSize, bool bold = false);

// The IPA fonts have no bold face, so bold is FreeType's emboldening. Qt renders glyphs on
// a scaled screen through a scaling transform, and FreeType then emboldens by the unscaled
// size: at a scale factor of 2 the bold is half as strong. These draw bold text at the
// device's own pixel size instead, so it is as bold at every scale; other text is drawn as
// Qt draws it.
void drawText(QPainter& painter, QPointF baselineLeft, const QString& text);
void drawText(QPainter& painter, const QRectF& rect, int flags, const QString& text);

} // namespace ravolin::ui
