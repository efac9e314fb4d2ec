/*
 * Splits one steady-clock reading into a wrapping millisecond tick and its leftover fraction; the
 * whole-millisecond reading is that same tick.
 */
#include "engine/steady_tick_clock.h"

#include <chrono>

namespace ravolin::engine {
namespace {

std::int32_t wrapped(std::int64_t ms, std::uint32_t offsetMs) {
    // Truncation to 32 bits is the wrap of the counter.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms) + offsetMs);
}

} // namespace

std::int32_t SteadyTickClock::nowMs() const {
    return now().tick;
}

TickTime SteadyTickClock::now() const {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    // The offset shifts only the tick: 1,234,567 us with offset 10 gives tick 1244 and 0.567 ms.
    return {wrapped(us / 1000, offsetMs_), static_cast<double>(us % 1000) / 1000.0};
}

} // namespace ravolin::engine
