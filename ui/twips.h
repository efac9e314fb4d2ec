#pragma once

#include "ui/control_layout.h"

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ravolin::ui {

// The layout is drawn up in twips, 15 to a logical pixel; Qt scales logical pixels on
// high-DPI screens.
inline constexpr int kTwipsPerPixel = 15;

constexpr int toPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
constexpr int toTwips(int pixels) {
    return pixels * kTwipsPerPixel;
}

constexpr QRect twipRect(int left, int top, int width, int height) {
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}
constexpr QRect twipRect(layout::TwipRect twips) {
    return twipRect(twips.left, twips.top, twips.width, twips.height);
}

} // namespace ravolin::ui
