#include "ui/frame_clock.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <optional>

namespace ravolin::ui {
namespace {

// At a 60 Hz screen: frames come a period apart, but one falls on the next landing, where the
// ball meets its click, and none comes a mere moment after the one before.
struct NextFrameCase {
    const char* name;
    std::optional<double> untilLandingMs;
    double expectedMs;
};
void PrintTo(const NextFrameCase& row, std::ostream* os) {
    *os << row.name;
}

class NextFrameTest : public ::testing::TestWithParam<NextFrameCase> {};

constexpr double kPeriodMs = 1000.0 / 60;

TEST_P(NextFrameTest, AFrameFallsOnTheLanding) {
    EXPECT_NEAR(msToNextFrame(GetParam().untilLandingMs, kPeriodMs), GetParam().expectedMs, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NextFrameTest,
    ::testing::Values(NextFrameCase{"NoLandingToMeet", std::nullopt, kPeriodMs},
                      NextFrameCase{"LandingWithinAPeriod", 9.5, 9.5},
                      NextFrameCase{"LandingJustOverAPeriodAway", kPeriodMs + 1, kPeriodMs + 1},
                      // 760 ms: the next frame in 10 ms, then 45 periods to the landing.
                      NextFrameCase{"ABeatAway", 760, 10},
                      NextFrameCase{"WholePeriodsAway", 3 * kPeriodMs, kPeriodMs},
                      // 2.5 periods: the next frame in half a period, then two more.
                      NextFrameCase{"HalfAPeriodOff", 2.5 * kPeriodMs, 0.5 * kPeriodMs},
                      // A moment more than whole periods: no frame a moment after this one.
                      NextFrameCase{"JustOverWholePeriods", 3 * kPeriodMs + 0.5, kPeriodMs + 0.5},
                      NextFrameCase{"LandingNow", 0, kPeriodMs}),
    ravolin::test::CaseName{});

} // namespace
} // namespace ravolin::ui
