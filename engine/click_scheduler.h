#pragma once

#include "engine/short_message.h"
#include "engine/tick_clock.h"

namespace ravolin::engine {

// The clicks of a run, handed to an output that keeps time: each sounds a constant delay
// after the moment of the tick clock it belongs to, whenever it was handed over.
class ClickScheduler {
public:
    virtual ~ClickScheduler() = default;
    // Sounds the message at `due` plus the output's delay, or at once when that has passed.
    // Messages with one due time keep their order.
    virtual void schedule(ShortMessage message, TickTime due) = 0;
    // Drops what was scheduled for `from` or later: the clicks of beats not played yet.
    virtual void cancelFrom(TickTime from) = 0;
    // How long before its due time the output wants a click, so that it can place it exactly;
    // 0 for an output that plays everything at once.
    virtual double lookAheadMs() const = 0;
    // From a run's first click until STOP the next clicks come ahead of their beats. Otherwise
    // a click may come for now at any moment (a run's first beat is due as START is pressed),
    // so an output that queues sound ahead keeps little queued.
    virtual void setRunGoing(bool going) = 0;
    // How long after its due time a click is heard: what the picture of the ball waits for.
    virtual double heardDelayMs() const = 0;
};

} // namespace ravolin::engine
