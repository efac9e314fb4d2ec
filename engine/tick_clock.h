#pragma once

#include <cstdint>

namespace ravolin::engine {

// A free-running millisecond counter that wraps around at 2^32.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::int32_t nowMs() const = 0;
};

// later − earlier modulo 2^32, read as a signed 32-bit number, so that an interval that
// spans the counter's wrap still comes out right.
constexpr std::int32_t ticksBetween(std::int32_t later, std::int32_t earlier) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

} // namespace ravolin::engine
