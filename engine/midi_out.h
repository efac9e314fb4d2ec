#pragma once

#include "engine/short_message.h"
#include "engine/tick_clock.h"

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
    // A click that belongs to a moment on the tick clock: an output that keeps time sounds it
    // at `due` plus its own constant delay, or at once when that moment has passed. Messages
    // with one due time keep their order.
    virtual void sendAt(ShortMessage message, TickTime due) {
        (void)due;
        send(message);
    }
    // A click may be sent soon (START is being pressed): an output that sleeps while silent
    // wakes now, so that the first click is not late by the time its waking takes.
    virtual void prepare() {}
    // A run goes from runStarted(), sent just after its first click, until runEnded(), sent
    // as STOP is pressed: its other clicks come ahead of their due times, as lookAheadMs asks,
    // the click of the beat the stop lands on too. Otherwise the next click (a run's first
    // beat, due as START is pressed, which may come before the stop has landed) may come for
    // now at any moment, so an output that queues sound ahead keeps little queued then.
    virtual void runStarted() {}
    virtual void runEnded() {}
    // Drops what sendAt queued that has not sounded yet.
    virtual void cancelQueued() {}
    // How long before its due time an output that keeps time wants a click, so that it can
    // place it exactly. 0 for an output that plays everything at once: its clicks are sent
    // when their beat plays.
    virtual double lookAheadMs() const { return 0; }
    // Safe to call more than once.
    virtual void close() = 0;
};

} // namespace ravolin::engine
