#pragma once

#include "engine/short_message.h"

namespace ravolin::engine {

// The one MIDI output of the program. Sends are fire-and-forget: with no open device they
// have no effect.
class MidiOut {
public:
    virtual ~MidiOut() = default;
    // Opens the default output device, closing any that is open. False when none opened.
    virtual bool open() = 0;
    // Plays the message as soon as it can, after everything sent before it.
    virtual void send(ShortMessage message) = 0;
    // Safe to call more than once.
    virtual void close() = 0;
};

} // namespace ravolin::engine
