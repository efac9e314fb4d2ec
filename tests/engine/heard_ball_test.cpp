// The ball on the timeline of the sound: each frame shows the moment heard then, so the ball
// lands on a mark as that beat's click sounds, a delay after the beat fell due.

#include "tests/fakes/case_name.h"
#include "tests/fakes/engine_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// the frames show the ball resting where the last run left it, in the last run's frame; then
// it leaves mark 1 in the new run's.
TEST(HeardBallTest, AFrameBeforeARunsFirstBeatIsHeardLeavesTheBallWhereItRests) {
    HeardRig rig;
    rig.transport.startStop();
    rig.runUntil(2200);
    rig.transport.startStop();
    ASSERT_FALSE(rig.frameAt(3000));
    ASSERT_DOUBLE_EQ(rig.view.ball().x, 1);
    const auto eighty = rig.view.flightFrame;
    rig.controls.tempo = "40";
    rig.runUntil(5000);
    rig.transport.startStop(); // resumes on mark 1, 1500 ms a beat
    EXPECT_EQ(rig.engine.drawFrame(kDelayMs), kDelayMs - kLandingLeadMs) << "before any tick";
    EXPECT_EQ(rig.frameAt(5020), 30 - kLandingLeadMs);
    EXPECT_EQ(rig.frameAt(5040), 10 - kLandingLeadMs);
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 1);
    EXPECT_EQ(rig.view.ball().y, 0);
    EXPECT_EQ(rig.view.flightFrame, eighty) << "the new run's frame before its first beat";
    rig.frameAt(5050 + 750);
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 1.5);
    EXPECT_DOUBLE_EQ(rig.view.ball().y, rig.state.peakHeight);
    EXPECT_NE(rig.view.flightFrame, eighty);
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
    // The frame clock may wake before the beat timer: that frame shows what the tick then
    // plays, as a frame after it does.
    rig.engine.drawFrame(kDelayMs);
    const Point beforeTheTick = rig.view.ball();
    rig.tick();
    rig.engine.drawFrame(kDelayMs);
    EXPECT_NEAR(beforeTheTick.x, rig.view.ball().x, 1e-9);
    EXPECT_NEAR(beforeTheTick.y, rig.view.ball().y, 1e-6);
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

// A screen seen later than painted shows a moment whose beat the tick has not played yet: the
// ball flies the flight that beat will have.
TEST(HeardBallTest, AheadOfItsTickTheBallFliesTheComingFlight) {
    HeardRig rig;
    rig.transport.startStop();
    rig.frameAt(1755, -10); // the downbeat is due at 1750, played on the tick at 1760
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 15.0 / 750);
    EXPECT_NEAR(rig.view.ball().y, height(15), 1e-6);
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

// Where the ball is at `moment` of what is heard in a run at 80 BPM in 4/4 started at
// `startMs` on `firstMark`, whose stop lands on its beat `stopBeat`.
Point onTimeline(double moment, double startMs = 1000, int firstMark = 3, int stopBeat = 1000) {
    const int beat = std::min(static_cast<int>(std::floor((moment - startMs) / 750)), stopBeat);
    const int mark = (firstMark + beat) % 4;
    if (beat == stopBeat) {
        return {static_cast<double>(mark), 0};
    }
    const double t = moment - startMs - 750.0 * beat;
    return {mark + t * (mark == 3 ? -3.0 / 750 : 1.0 / 750), height(t)};
}

bool samePoint(Point a, Point b) {
    return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-6;
}

// The program's event loop on the manual clock, a millisecond at a time: the beat timer's tick
// every 20 ms after it was armed, and the frames of a screen whose period is 15 ms (a whole
// number of them a beat at 80 BPM), moved onto a landing when the engine asks for one.
struct ScreenRig : HeardRig {
    static constexpr std::uint32_t kPeriodMs = 15;
    struct Frame {
        std::uint32_t paintedMs;
        double momentMs; // what is heard then: painted less the delay
        std::optional<Point> ball;
        std::optional<UserFrame> frame;
    };

    explicit ScreenRig(double delay = kDelayMs) : delayMs(delay) {}

    // START (or STOP) and, as the program does, a frame at once.
    void startStop() {
        transport.startStop();
        paint();
    }
    void until(std::uint32_t ms) {
        while (static_cast<std::uint32_t>(clock.nowMs()) < ms) {
            clock.advance(1);
            const auto now = static_cast<std::uint32_t>(clock.nowMs());
            if (timer.arms != arms) {
                arms = timer.arms;
                armedAtMs = now - 1;
            }
            if (timer.armed && (now - armedAtMs) % kBeatTimerIntervalMs == 0) {
                tick();
            }
            if (now >= nextFrameMs) {
                paint();
            }
        }
    }
    void paint() {
        const auto now = static_cast<std::uint32_t>(clock.nowMs());
        const auto landing = engine.drawFrame(delayMs);
        std::optional<Point> ball;
        if (!view.balls.empty()) {
            ball = view.ball();
        }
        frames.push_back({now, now - delayMs, ball, view.flightFrame});
        const double until = landing ? *landing + kLandingLeadMs : 0;
        nextFrameMs =
            now + (until > 0 && until < kPeriodMs ? static_cast<std::uint32_t>(std::ceil(until))
                                                  : kPeriodMs);
    }

    double delayMs;
    std::vector<Frame> frames;
    int arms = 0;
    std::uint32_t armedAtMs = 0;
    std::uint32_t nextFrameMs = 0;
};

enum class Output { Clicks, SoundOff, NoLookAhead };

// A screen seen `A` ms after it is painted: each frame shows what is heard D - A after its due
// time, ahead of the ticks once A is above D. Whatever A, the clicks handed over or not, every
// frame shows the run's timeline at its moment, each a new position.
struct DelayCase {
    const char* name;
    double delayMs; // D - A
    Output output;
};
void PrintTo(const DelayCase& row, std::ostream* os) {
    *os << row.name;
}

class AnyDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(AnyDelayTest, EveryFrameShowsTheTimelineAtItsMoment) {
    const DelayCase& row = GetParam();
    ScreenRig rig(row.delayMs);
    if (row.output == Output::SoundOff) {
        rig.transport.soundSwitch(SoundSwitch::Off);
    }
    if (row.output == Output::NoLookAhead) {
        rig.clicks.lookAhead = 0;
    }
    rig.startStop(); // at 1000, on mark 3
    rig.until(4600);
    std::optional<Point> before;
    for (const auto& f : rig.frames) {
        SCOPED_TRACE("the frame painted at " + std::to_string(f.paintedMs));
        if (f.momentMs < 1000) {
            EXPECT_FALSE(f.ball) << "placed before the run's first beat is heard";
            continue;
        }
        ASSERT_TRUE(f.ball);
        if (before) {
            EXPECT_FALSE(samePoint(*f.ball, *before)) << "held where the frame before was";
        }
        before = f.ball;
        if (f.momentMs >= 1750 || row.delayMs >= 0) {
            const Point want = onTimeline(f.momentMs);
            EXPECT_NEAR(f.ball->x, want.x, 1e-9);
            EXPECT_NEAR(f.ball->y, want.y, 1e-6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, AnyDelayTest,
    ::testing::Values(DelayCase{"SeenAsPainted", 50, Output::Clicks},
                      DelayCase{"SeenAsHeard", 0, Output::Clicks},
                      DelayCase{"Seen100msLate", -50, Output::Clicks},
                      DelayCase{"Seen200msLate", -150, Output::Clicks},
                      DelayCase{"Seen100msEarly", 150, Output::Clicks},
                      DelayCase{"Seen200msEarly", 250, Output::Clicks},
                      DelayCase{"Seen200msLateSoundOff", -150, Output::SoundOff},
                      DelayCase{"Seen200msLateWithoutLookAhead", -150, Output::NoLookAhead}),
    ravolin::test::CaseName{});

// A screen seen later than the sound is heard cannot show a run's first beat in time: the first
// frame after START shows its launch, and the first flight, along its own arc, lands on the
// next beat on time.
TEST(HeardBallTest, AFirstBeatTooLateToShowIsShownAtOnceAndLandsOnTime) {
    for (const double delayMs : {-50.0, -150.0}) {
        SCOPED_TRACE(delayMs);
        ScreenRig rig(delayMs);
        rig.startStop();
        rig.until(1900);
        ASSERT_TRUE(rig.frames.front().ball);
        EXPECT_TRUE(samePoint(*rig.frames.front().ball, {3, 0})) << "the launch at START";
        double lastTau = -1;
        for (const auto& f : rig.frames) {
            if (f.momentMs >= 1750) {
                ASSERT_TRUE(f.ball) << f.paintedMs;
                EXPECT_TRUE(samePoint(*f.ball, onTimeline(f.momentMs))) << f.paintedMs;
                continue;
            }
            // On the jump back from mark 3: x tells how far along the arc it is.
            const double tau = (3 - f.ball->x) * 250;
            EXPECT_NEAR(f.ball->y, height(tau), 1e-6) << "off the arc at " << f.paintedMs;
            EXPECT_GT(tau, lastTau) << f.paintedMs;
            lastTau = tau;
        }
        const auto landed = std::find_if(rig.frames.begin(), rig.frames.end(),
                                         [](const auto& f) { return f.momentMs >= 1750; });
        ASSERT_NE(landed, rig.frames.end());
        EXPECT_EQ(landed->momentMs, 1750) << "a frame on the landing";
        EXPECT_TRUE(samePoint(*landed->ball, {0, 0}));
    }
}

// STOP lands on the next beat whose launch no frame has shown: with the screen seen 200 ms
// late, frames show beat 2 (due 2500, mark 1) leaving its mark from 2350 on, before its tick.
// The landing, the clicks, nextBeat and the resume rule follow the beat it lands on.
struct StopCase {
    const char* name;
    std::optional<double> delayMs; // none: the ticks place the ball
    std::uint32_t stopMs;
    int landsOnBeat;
};
void PrintTo(const StopCase& row, std::ostream* os) {
    *os << row.name;
}

class StopAheadTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAheadTest, NothingShownIsTakenBack) {
    const StopCase& row = GetParam();
    ScreenRig rig(row.delayMs.value_or(0));
    rig.engine.showBallAsHeard(row.delayMs.has_value());
    rig.transport.startStop();
    if (row.delayMs) {
        rig.paint();
    }
    const auto frameAt = [&](std::uint32_t ms) {
        if (!row.delayMs) {
            rig.runUntil(ms);
        } else {
            rig.until(ms);
        }
    };
    frameAt(row.stopMs);
    rig.transport.startStop();
    frameAt(5000);
    const int mark = (3 + row.landsOnBeat) % 4;
    EXPECT_EQ(rig.state.beatCount, row.landsOnBeat + 1);
    EXPECT_EQ(rig.state.shownBeat, mark);
    EXPECT_EQ(rig.clickNotes().size(), static_cast<std::size_t>(row.landsOnBeat + 1));
    EXPECT_FALSE(rig.timer.armed);
    EXPECT_EQ(rig.state.nextBeat, (mark + 1) % 4);
    for (const auto& f : rig.frames) {
        if (f.momentMs >= 1750) { // after the first flight, which a late screen flies faster
            ASSERT_TRUE(f.ball) << "the frame painted at " << f.paintedMs;
            EXPECT_TRUE(samePoint(*f.ball, onTimeline(f.momentMs, 1000, 3, row.landsOnBeat)))
                << "the frame painted at " << f.paintedMs;
        }
    }
    EXPECT_TRUE(samePoint(rig.view.ball(), {static_cast<double>(mark), 0}));
    rig.transport.startStop();
    EXPECT_EQ(rig.state.nextBeat, mark) << "START resumes on the beat where the ball rests";
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopAheadTest,
    ::testing::Values(StopCase{"TickPlaced", std::nullopt, 2480, 2},
                      StopCase{"SeenAsPainted", 50, 2480, 2},
                      // The frame at 2335 showed 2485, in the flight to mark 1.
                      StopCase{"Seen200msLateBeforeTheLaunchIsShown", -150, 2340, 2},
                      // The frame at 2365 showed 2515: the ball leaving mark 1.
                      StopCase{"Seen200msLateAfterTheLaunchIsShown", -150, 2380, 3},
                      StopCase{"Seen200msLateAfterItsTick", -150, 2510, 3}),
    ravolin::test::CaseName{});

// START a few ms after the tick that played a stop's landing (beat 2, due 2500, on mark 1):
// the frames still show the flight down to it, then the ball resting on it, then the new run,
// which resumes on mark 1. None holds the ball where it was.
TEST(TransitionTest, StartJustAfterAStopsLandingShowsTheLandingFirst) {
    for (const std::uint32_t afterMs : {5u, 15u, 30u}) {
        SCOPED_TRACE(afterMs);
        ScreenRig rig;
        rig.startStop();
        rig.until(2200);
        rig.startStop(); // STOP: lands on beat 2
        rig.until(2500 + afterMs);
        ASSERT_FALSE(rig.timer.armed) << "the landing was played";
        const double restartMs = 2500 + afterMs;
        rig.startStop();
        rig.until(3400);
        bool landingShown = false;
        for (const auto& f : rig.frames) {
            if (f.momentMs < 1000) {
                continue;
            }
            ASSERT_TRUE(f.ball) << "the frame painted at " << f.paintedMs;
            const Point want = f.momentMs < restartMs ? onTimeline(f.momentMs, 1000, 3, 2)
                                                      : onTimeline(f.momentMs, restartMs, 1);
            EXPECT_TRUE(samePoint(*f.ball, want)) << "the frame painted at " << f.paintedMs;
            landingShown = landingShown || f.momentMs == 2500;
        }
        EXPECT_TRUE(landingShown) << "no frame on the stop's landing";
    }
}

// START after a change of Beat or Tempo while the ball rests on mark 1: until the new run's
// first beat is heard the ball stays where the user sees it, in the last run's frame; then
// the new frame applies with the new run's picture. No frame puts the ball outside the panel.
struct ChangeCase {
    const char* name;
    const char* beat;
    const char* tempo;
};
void PrintTo(const ChangeCase& row, std::ostream* os) {
    *os << row.name;
}

class StartAfterAChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(StartAfterAChangeTest, TheRestingBallStaysUntilTheFirstBeatIsHeard) {
    ScreenRig rig;
    rig.startStop();
    rig.until(2200);
    rig.startStop(); // lands on mark 1 at 2500
    rig.until(3000);
    const auto before = rig.frames.back();
    ASSERT_TRUE(before.ball && before.frame);
    rig.controls.beat = GetParam().beat;
    rig.transport.beatEdit();
    rig.controls.tempo = GetParam().tempo;
    rig.startStop();
    rig.until(3600);
    // Where the ball's corner is in the panel, 0..1 across and down.
    const auto inPanel = [](Point ball, const UserFrame& f) {
        return Point{(ball.x - f.left) / (f.right - f.left), (ball.y - f.top) / (f.bottom - f.top)};
    };
    const Point seen = inPanel(*before.ball, *before.frame);
    for (const auto& f : rig.frames) {
        if (!f.ball || !f.frame) {
            continue; // before the first run's first beat is heard: the design position
        }
        SCOPED_TRACE("the frame painted at " + std::to_string(f.paintedMs));
        const Point at = inPanel(*f.ball, *f.frame);
        EXPECT_TRUE(at.x >= 0 && at.x <= 1 && at.y >= 0 && at.y <= 1)
            << "outside the panel: " << at.x << ", " << at.y;
        if (f.paintedMs > 3000 && f.momentMs < 3000) {
            EXPECT_TRUE(samePoint(at, seen)) << "moved before the new run's first beat is heard";
            EXPECT_EQ(f.frame, before.frame);
        }
        if (f.momentMs >= 3000) {
            EXPECT_NE(f.frame, before.frame) << "the new run's picture in the last run's frame";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, StartAfterAChangeTest,
                         ::testing::Values(ChangeCase{"FourToSixBeats", "6", "80"},
                                           ChangeCase{"Tempo80To160", "4", "160"},
                                           ChangeCase{"FourToOneBeat", "1", "80"}),
                         ravolin::test::CaseName{});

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
