#pragma once

#include "engine/tick_clock.h"

#include <cstdint>

namespace ravolin::engine {

// The system's monotonic clock, read as a wrapping 32-bit millisecond counter. The offset
// lets a test place the wrap a few seconds ahead.
class SteadyTickClock final : public TickClock {
public:
    explicit SteadyTickClock(std::uint32_t offsetMs = 0) : offsetMs_(offsetMs) {}
    std::int32_t nowMs() const override;
    TickTime now() const override;

private:
    std::uint32_t offsetMs_;
};

} // namespace ravolin::engine
