/*
 * Classifies a key press as a modifier, resume, a beat index or other. startKeyFor settles
 * modifiers and Space by Qt key first, then goes by scan code if the caller says codes are
 * physical, otherwise by the typed digit.
 */
#include "ui/start_key_mapping.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace ravolin::ui {

bool platformHasPhysicalKeyCodes() {
    const QString platform = QGuiApplication::platformName();
    return platform == "xcb" || platform.startsWith("wayland");
}

bool isModifierOnly(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock ||
           key == Qt::Key_NumLock;
}

engine::StartKey startKeyFor(const QKeyEvent& event, bool physicalKeyCodes) {
    if (isModifierOnly(event.key())) {
        return engine::StartKey::modifier();
    }
    if (event.key() == Qt::Key_Space) {
        return engine::StartKey::resume();
    }
    // Synthesized events (accessibility tools, tests) carry no key code: read the character.
    const quint32 code = event.nativeScanCode();
    if (physicalKeyCodes && code != 0) {
        // Code 12 gives index 2. Any code outside 10 to 15 ends as other, without consulting the
        // typed character.
        if (code >= kMainRowKey1Code && code <= kMainRowKey6Code) {
            return engine::StartKey::onBeat(static_cast<std::int16_t>(code - kMainRowKey1Code));
        }
        return engine::StartKey::other();
    }
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    // Keypad digits share Key_1 to Key_6 with the main row, so only the modifier flag tells them
    // apart.
    if (!keypad && event.key() >= Qt::Key_1 && event.key() <= Qt::Key_6) {
        return engine::StartKey::onBeat(static_cast<std::int16_t>(event.key() - Qt::Key_1));
    }
    return engine::StartKey::other();
}

} // namespace ravolin::ui
