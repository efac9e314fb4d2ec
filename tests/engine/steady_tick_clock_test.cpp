/*
 * Checks that millisecond ticks in a signed 32-bit integer still give correct differences when the
 * counter wraps, first with fixed values and then with a real clock whose wrap falls inside a
 * short sleep.
 */
#include "engine/steady_tick_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace ravolin::engine {
namespace {

TEST(TicksBetweenTest, SignedDifferenceAcrossTheWrap) {
    EXPECT_EQ(ticksBetween(5, -5), 10);
    // Four ticks before the sign change to four ticks after it: 8, although the later value is
    // negative as a signed number.
    EXPECT_EQ(ticksBetween(static_cast<std::int32_t>(0x80000004u), 0x7FFFFFFC), 8);
    EXPECT_EQ(ticksBetween(3, static_cast<std::int32_t>(0xFFFFFFFDu)), 6);
    EXPECT_EQ(ticksBetween(0, 10), -10);
}

TEST(SteadyTickClockTest, CountsMillisecondsThroughTheWrap) {
    // Place the wrap of the 32-bit counter a few milliseconds ahead.
    const SteadyTickClock probe;
    // The clock then starts near 0xFFFFFFFB and reads about 25 after the 30 ms sleep.
    const auto offset = static_cast<std::uint32_t>(-static_cast<std::uint32_t>(probe.nowMs()) - 5u);
    const SteadyTickClock clock(offset);
    const std::int32_t before = clock.nowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int32_t after = clock.nowMs();
    EXPECT_GT(static_cast<std::uint32_t>(before), 0xFFFF0000u);
    EXPECT_LT(static_cast<std::uint32_t>(after), 0x1000u);
    EXPECT_GE(ticksBetween(after, before), 30);
    EXPECT_LT(ticksBetween(after, before), 1000);
}

} // namespace
} // namespace ravolin::engine
