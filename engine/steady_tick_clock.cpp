#include "engine/steady_tick_clock.h"

#include <chrono>

namespace ravolin::engine {

std::int32_t SteadyTickClock::nowMs() const {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    // Truncation to 32 bits is the wrap of the counter.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms) + offsetMs_);
}

} // namespace ravolin::engine
