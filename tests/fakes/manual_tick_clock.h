#pragma once

#include "engine/tick_clock.h"

#include <cstdint>

namespace ravolin::test {

// A clock that moves only when the test says so.
class ManualTickClock final : public engine::TickClock {
public:
    explicit ManualTickClock(std::uint32_t startMs = 1000) : now_(startMs) {}
    std::int32_t nowMs() const override { return static_cast<std::int32_t>(now_); }
    void advance(std::uint32_t ms) { now_ += ms; }
    void set(std::uint32_t ms) { now_ = ms; }

private:
    std::uint32_t now_;
};

} // namespace ravolin::test
