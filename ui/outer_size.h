#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>
#include <QWindow>

namespace ravolin::ui {

// The layout gives windows by their outer size. Once the window is shown and its frame is
// known, size the inner area so that the outer size comes out as designed; true once done.
inline bool fitOuterSize(QWidget& window, QSize outer) {
    if (!window.windowHandle()) {
        return false;
    }
    const QMargins frame = window.windowHandle()->frameMargins();
    if (frame.isNull()) {
        return false;
    }
    window.resize(outer.width() - frame.left() - frame.right(),
                  outer.height() - frame.top() - frame.bottom());
    return true;
}

} // namespace ravolin::ui
