#pragma once

#include "engine/midi_out.h"

#include <functional>

namespace ravolin::sound {

inline constexpr int kStartupProgram = 20;
inline constexpr const char* kOpenFailureMessage =
    "MIDIデバイスオープンに失敗しました。サウンド機能は無効となります。";

// The port's open at start-up, given how it went: on failure reportFailure runs once, before
// the start-up program change is sent; that send then has no effect.
inline bool finishMidiOutputOpen(bool opened, engine::MidiOut& port,
                                 const std::function<void()>& reportFailure) {
    if (!opened) {
        reportFailure();
    }
    port.send(engine::ShortMessage::programChange(1, kStartupProgram));
    return opened;
}

// Opens the port at start-up, as above.
inline bool openMidiOutput(engine::MidiOut& port, const std::function<void()>& reportFailure) {
    return finishMidiOutputOpen(port.open(), port, reportFailure);
}

} // namespace ravolin::sound
