#pragma once

#include <cstdint>

namespace ravolin::engine {

// later − earlier modulo 2^32, read as a signed 32-bit number, so that an interval that
// spans the counter's wrap still comes out right.
constexpr std::int32_t ticksBetween(std::int32_t later, std::int32_t earlier) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

// A moment on the tick counter: `tick` plus `offsetMs` ms. The offset is not kept under a
// millisecond: it holds a clock reading's fraction, and for a beat's due time the whole span
// from the run's start tick, a whole number of beat periods, which may be many.
struct TickTime {
    std::int32_t tick = 0;
    double offsetMs = 0;
    friend bool operator==(const TickTime&, const TickTime&) = default;
};

// later − earlier in ms, across the counter's wrap.
constexpr double msBetween(TickTime later, TickTime earlier) {
    return ticksBetween(later.tick, earlier.tick) + (later.offsetMs - earlier.offsetMs);
}

// A free-running millisecond counter that wraps around at 2^32.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::int32_t nowMs() const = 0;
    // The same counter with the fraction of its current millisecond, where the clock has one.
    virtual TickTime now() const { return {nowMs(), 0}; }
};

} // namespace ravolin::engine
