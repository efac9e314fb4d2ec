#pragma once

#include <QFont>

namespace ravolin::ui {

inline constexpr const char* kPropGothic = "ＭＳ Ｐゴシック";

// The design's Japanese Gothic faces, served by the metric-compatible IPA fonts.
void installFontSubstitutes();

QFont propGothic(int pointSize, bool bold = false);

} // namespace ravolin::ui
