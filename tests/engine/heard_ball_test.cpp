// The ball on the timeline of the sound: each frame shows the moment heard then, so the ball
// lands on a mark as that beat's click sounds, a delay after the beat fell due.

#include "tests/fakes/case_name.h"
#include "tests/fakes/engine_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ravolin::engine {
namespace {

using ravolin::test::EngineRig;
using Point = ravolin::test::RecordingFlightView::Point;

constexpr double kDelayMs = 50; // from a beat's due time to its click being heard
constexpr double kPeak = 689062.5;

// The flight at 80 BPM, t ms after it left the ground.
double height(double t) {
    return 3675 * t - 4.9 * t * t;
}

struct HeardRig : EngineRig {
    HeardRig() { engine.showBallAsHeard(true); }

    // Ticks every 20 ms as the timer does, up to `ms` on the clock.
    void runUntil(std::uint32_t ms) {
        while (static_cast<std::uint32_t>(clock.nowMs()) + kBeatTimerIntervalMs <= ms) {
            runFor(kBeatTimerIntervalMs);
        }
        clock.set(ms);
    }
    std::optional<double> frameAt(std::uint32_t ms, double delayMs = kDelayMs) {
        runUntil(ms);
        return engine.drawFrame(delayMs);
    }
};

// One frame of a run at 80 BPM in 4/4 from launch (the lead-in on mark 3 due at 1000, the
// downbeat at 1750), with STOP pressed at 2200: the stop lands on mark 1, due at 2500.
struct FrameCase {
    const char* name;
    std::uint32_t atMs;            // when the frame is painted
    std::optional<Point> ball;     // where it puts the ball; none: the ball is left alone
    std::optional<double> untilMs; // what it says of the next landing
};
void PrintTo(const FrameCase& row, std::ostream* os) {
    *os << row.name;
}

class HeardFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(HeardFrameTest, TheBallShowsTheMomentHeard) {
    const FrameCase& row = GetParam();
    HeardRig rig;
    rig.transport.startStop(); // at 1000
    if (row.atMs >= 2200) {
        rig.runUntil(2200);
        rig.transport.startStop();
    }
    const std::size_t placed = rig.view.balls.size();
    const auto until = rig.frameAt(row.atMs);
    if (row.ball) {
        ASSERT_EQ(rig.view.balls.size(), placed + 1);
        EXPECT_NEAR(rig.view.ball().x, row.ball->x, 1e-9);
        EXPECT_NEAR(rig.view.ball().y, row.ball->y, 1e-6);
    } else {
        EXPECT_EQ(rig.view.balls.size(), placed) << "the ball was moved";
    }
    ASSERT_EQ(until.has_value(), row.untilMs.has_value());
    if (until) {
        EXPECT_NEAR(*until, *row.untilMs - kLandingLeadMs, 1e-9) << "the landing's frame";
    }
    EXPECT_EQ(placed, 0u) << "a tick placed the ball";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HeardFrameTest,
    ::testing::Values(
        // Played on the tick at 1020, heard at 1050: until then the ball stands where it is.
        FrameCase{"BeforeTheLeadInIsHeard", 1040, std::nullopt, 10},
        FrameCase{"OnTheLeadInAsItsClickSounds", 1050, Point{3, 0}, 750},
        FrameCase{"ApexOfTheJumpBack", 1425, Point{1.5, kPeak}, 375},
        FrameCase{"AMillisecondBeforeTheDownbeatIsHeard", 1799, Point{3 - 749 * 0.004, height(749)},
                  1},
        // Due at 1750, played on the tick at 1760, heard at 1800; its flight left at 1750.
        FrameCase{"OnTheDownbeatAsItsClickSounds", 1800, Point{0, 0}, 750},
        FrameCase{"BeforeTheStopLandsTheFlightGoesOn", 2549, Point{749.0 / 750, height(749)}, 1},
        FrameCase{"RestsOnTheStopsMarkAsItsClickSounds", 2550, Point{1, 0}, std::nullopt},
        FrameCase{"StaysOnItsMark", 4000, Point{1, 0}, std::nullopt}),
    ravolin::test::CaseName{});

// After a stop on mark 1 at 80 BPM, START at 40 BPM: until the new run's first beat is heard
// no frame moves the ball (the last run's flight does not count), then it leaves mark 1.
TEST(HeardBallTest, AFrameBeforeARunsFirstBeatIsHeardLeavesTheBallWhereItRests) {
    HeardRig rig;
    rig.transport.startStop();
    rig.runUntil(2200);
    rig.transport.startStop();
    ASSERT_FALSE(rig.frameAt(3000));
    ASSERT_DOUBLE_EQ(rig.view.ball().x, 1);
    rig.controls.tempo = "40";
    rig.runUntil(5000);
    rig.transport.startStop(); // resumes on mark 1, 1500 ms a beat
    const std::size_t placed = rig.view.balls.size();
    EXPECT_EQ(rig.engine.drawFrame(kDelayMs), kDelayMs - kLandingLeadMs) << "before any tick";
    EXPECT_EQ(rig.frameAt(5020), 30 - kLandingLeadMs);
    EXPECT_EQ(rig.frameAt(5040), 10 - kLandingLeadMs);
    EXPECT_EQ(rig.view.balls.size(), placed);
    rig.frameAt(5050 + 750);
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 1.5);
    EXPECT_DOUBLE_EQ(rig.view.ball().y, rig.state.peakHeight);
}

// The frame meant for a landing, asked for a little early to be seen on time, or held up by a
// busy machine, shows the ball on its mark: the eye sees it meet the mark as the click sounds.
// One later than that shows its own moment. The downbeat lands at 1750, heard at 1800.
struct LandingFrameCase {
    const char* name;
    double delayMs; // the frame is painted at 1800: it shows 1800 - delayMs
    Point ball;
};
void PrintTo(const LandingFrameCase& row, std::ostream* os) {
    *os << row.name;
}

class LandingFrameTest : public ::testing::TestWithParam<LandingFrameCase> {};

TEST_P(LandingFrameTest, TheFrameMeantForALandingShowsIt) {
    HeardRig rig;
    rig.transport.startStop();
    rig.frameAt(1784, GetParam().delayMs); // the frame before, a screen period earlier
    rig.runUntil(1800);
    rig.engine.drawFrame(GetParam().delayMs);
    EXPECT_NEAR(rig.view.ball().x, GetParam().ball.x, 1e-9);
    EXPECT_NEAR(rig.view.ball().y, GetParam().ball.y, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Landings, LandingFrameTest,
    ::testing::Values(LandingFrameCase{"OnTime", 50, {0, 0}},
                      LandingFrameCase{"EarlyAsAskedFor", 50 + kLandingLeadMs, {0, 0}},
                      LandingFrameCase{"TooEarly", 51, {3 - 749 * 0.004, height(749)}},
                      LandingFrameCase{"HeldUp3ms", 47, {0, 0}},
                      LandingFrameCase{"HeldUpTooLong", 44, {6.0 / 750, height(6)}}),
    ravolin::test::CaseName{});

// A stall of the UI thread: up to a bar of missed beats is played one per tick afterwards,
// longer ones go on from the beat due now. Either way each flight keeps its due time, so the
// ball goes on on the run's grid.
struct StallCase {
    const char* name;
    std::uint32_t stallMs; // after the downbeat's tick at 1760
    std::uint32_t frameMs;
    Point ball;
};
void PrintTo(const StallCase& row, std::ostream* os) {
    *os << row.name;
}

class HeardStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(HeardStallTest, TheBallGoesOnOnTheRunsGrid) {
    const StallCase& row = GetParam();
    HeardRig rig;
    rig.transport.startStop();
    rig.runUntil(1760);
    rig.clock.advance(row.stallMs);
    rig.tick();
    rig.frameAt(row.frameMs);
    EXPECT_NEAR(rig.view.ball().x, row.ball.x, 1e-9);
    EXPECT_NEAR(rig.view.ball().y, row.ball.y, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, HeardStallTest,
    ::testing::Values(
        // Beats 2 to 5 (due 2500 to 4750) caught up on the ticks from 4760: at 4830 the
        // fifth (on mark 0) has flown 30 ms of what is heard.
        StallCase{"CaughtUp", 3000, 4830, {30.0 / 750, height(30)}},
        // An hour: the run goes on from the beat due now (beat 4801, due 3,601,750, on mark 0).
        StallCase{"AnHour", 3'600'000, 3'601'760 + 20 + 100, {80.0 / 750, height(80)}}),
    ravolin::test::CaseName{});

// A screen seen later than painted may show a moment whose beat the tick has not played yet:
// the ball waits on the mark it landed on rather than sink below the ground.
TEST(HeardBallTest, AheadOfItsTickTheBallWaitsOnTheMark) {
    HeardRig rig;
    rig.transport.startStop();
    rig.frameAt(1755, -10); // the downbeat is due at 1750, played on the tick at 1760
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 0);
    EXPECT_NEAR(rig.view.ball().y, 0, 1e-6);
}

TEST(HeardBallTest, SoundOffKeepsTheSameTimeline) {
    HeardRig loud;
    HeardRig quiet;
    quiet.transport.soundSwitch(SoundSwitch::Off);
    loud.transport.startStop();
    quiet.transport.startStop();
    for (std::uint32_t ms = 1000; ms < 4000; ms += 16) {
        loud.frameAt(ms);
        quiet.frameAt(ms);
    }
    EXPECT_TRUE(quiet.clicks.scheduled.empty());
    ASSERT_EQ(quiet.view.balls.size(), loud.view.balls.size());
    for (std::size_t i = 0; i < loud.view.balls.size(); ++i) {
        EXPECT_EQ(quiet.view.balls[i].x, loud.view.balls[i].x);
        EXPECT_EQ(quiet.view.balls[i].y, loud.view.balls[i].y);
    }
}

// The output's delay moves (a server's latency grew from 50 to 100 ms): the picture eases
// towards it over a second, never showing an earlier moment than the frame before.
TEST(PictureDelayTest, ANewDelayIsEasedInWhileTheBallMovesAndTakenAtOnceWhileStill) {
    PictureDelay delay;
    EXPECT_EQ(delay.shownAt({1000, 0}, 50, false), (TickTime{1000, -50})) << "the first is taken";
    double last = 950;
    double elapsed = 0;
    for (int frame = 1; delay.delayMs() < 100; ++frame) {
        const TickTime shown = delay.shownAt({1000 + 16 * frame, 0}, 100, false);
        const double at = shown.tick + shown.offsetMs;
        EXPECT_GE(at - last, 16 * (1 - PictureDelay::kMaxSlew) - 1e-9) << "frame " << frame;
        last = at;
        elapsed = 16.0 * frame;
    }
    EXPECT_NEAR(elapsed, 1000, 16);
    // Back down: the picture runs a little fast instead.
    const TickTime faster =
        delay.shownAt({1000 + static_cast<std::int32_t>(elapsed) + 16, 0}, 50, false);
    EXPECT_NEAR(delay.delayMs(), 100 - 16 * PictureDelay::kMaxSlew, 1e-9);
    EXPECT_NEAR(faster.tick + faster.offsetMs - last, 16 * (1 + PictureDelay::kMaxSlew), 1e-9);
    delay.shownAt({5016, 0}, 20, true);
    EXPECT_EQ(delay.delayMs(), 20) << "nothing moves on screen: taken at once";
}

} // namespace
} // namespace ravolin::engine
