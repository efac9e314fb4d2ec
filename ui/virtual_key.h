#pragma once

#include <QKeyEvent>

namespace ravolin::ui {

// The key code the transport rules know: the main row's digits as 49..54, Space as 32, and
// keypad digits as 96..105 so that they count as other keys.
inline int virtualKeyCode(const QKeyEvent& event) {
    const int key = event.key();
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return keypad ? 96 + (key - Qt::Key_0) : key;
    }
    if (key == Qt::Key_Space) {
        return 32;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return key;
    }
    // Any other key: a code outside both ranges.
    return 0x100 + (key & 0xFF);
}

} // namespace ravolin::ui
