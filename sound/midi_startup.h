#pragma once

#include "engine/midi_out.h"

#include <functional>

namespace ravolin::sound {

inline constexpr int kStartupProgram = 20;
inline constexpr const char* kOpenFailureMessage =
    "MIDIデバイスオープンに失敗しました。サウンド機能は無効となります。";

// Opens the port at start-up. On failure reportFailure runs once, before the start-up
// program change is sent; that send then has no effect.
inline bool openMidiOutput(engine::MidiOut& port, const std::function<void()>& reportFailure) {
    const bool opened = port.open();
    if (!opened) {
        reportFailure();
    }
    port.send(engine::ShortMessage::programChange(1, kStartupProgram));
    return opened;
}

} // namespace ravolin::sound
