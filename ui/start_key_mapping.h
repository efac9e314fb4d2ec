#pragma once

#include "engine/start_key.h"

#include <QtGlobal>

class QKeyEvent;

namespace ravolin::ui {

// X11 key codes (and Wayland's evdev codes + 8) of the main row's keys 1 to 6: the same
// physical keys on every layout, where a French layout types "&" and "é" on the first two.
inline constexpr quint32 kMainRowKey1Code = 10;
inline constexpr quint32 kMainRowKey6Code = 15;

// True where key events carry X11/evdev key codes: the xcb and Wayland platforms.
bool platformHasPhysicalKeyCodes();

// A modifier, or a lock key, pressed alone.
bool isModifierOnly(int key);

// What a key pressed on START/STOP means: the main row's keys 1 to 6 by their physical key
// where the platform tells it (Shift+1 is still the 1 key), otherwise by the digit typed;
// a modifier alone is a modifier; keypad digits and every other key are "other".
engine::StartKey startKeyFor(const QKeyEvent& event, bool physicalKeyCodes);

} // namespace ravolin::ui
