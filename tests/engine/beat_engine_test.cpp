#include "tests/fakes/engine_rig.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ravolin::engine {
namespace {

using ravolin::test::EngineRig;
using Sent = ravolin::test::RecordingClicks::Scheduled;

// Where each click's note-on belongs, in ms after the start of the run.
std::vector<double> clickDueMs(const EngineRig& rig) {
    std::vector<double> due;
    for (const auto& s : rig.clicks.scheduled) {
        if (EngineRig::isClick(s)) {
            due.push_back(msBetween(s.due, {rig.state.runStartTick, 0}));
        }
    }
    return due;
}

TickTime at(std::int32_t tick, double offsetMs) {
    return {tick, offsetMs};
}

TEST(BeatEngineTest, TypicalEventPathFromLaunch) {
    EngineRig rig(1000);
    EXPECT_TRUE(rig.state.soundOn);
    EXPECT_TRUE(rig.state.isStopped);
    EXPECT_EQ(rig.state.gravity, 9.8);
    EXPECT_EQ(rig.state.nextBeat, 4);

    rig.transport.startStop();
    EXPECT_EQ(rig.state.nextBeat, 3);
    EXPECT_EQ(rig.state.beatPeriodMs, 750);
    EXPECT_TRUE(rig.timer.armed);
    EXPECT_EQ(rig.timer.intervalMs, 20);
    EXPECT_EQ(rig.view.labels, (std::vector<ravolin::test::RecordingFlightView::Label>{
                                   {0, 80, "1"}, {1, 80, "2"}, {2, 80, "3"}, {3, 80, "4"}}));
    EXPECT_EQ(rig.clicks.scheduled.size(), 2u)
        << "the first click goes out with START, due at once";
    EXPECT_TRUE(rig.playedAtMs.empty());

    rig.runFor(3300);
    // Beat k is due at 1000 + 750 k. Its click goes to the output with that due time, up to
    // the rig's 50 ms look-ahead before it (the first one at START itself); the beat plays on the
    // first 20 ms tick at or after its due time.
    const std::vector<Sent> expected{
        {0x7F2599, 1000, at(1000, 0)},    {0x2589, 1000, at(1000, 0)},   // lead-in: the fourth beat
        {0x7F5199, 1700, at(1000, 750)},  {0x5189, 1700, at(1000, 750)}, // the downbeat
        {0x7F2599, 2460, at(1000, 1500)}, {0x2589, 2460, at(1000, 1500)},
        {0x7F2599, 3200, at(1000, 2250)}, {0x2589, 3200, at(1000, 2250)},
        {0x7F2599, 3960, at(1000, 3000)}, {0x2589, 3960, at(1000, 3000)}, // the fourth again
    };
    EXPECT_EQ(rig.clicks.scheduled, expected);
    EXPECT_EQ(rig.playedAtMs, (std::vector<std::int32_t>{1020, 1760, 2500, 3260, 4000}));
}

// An output without a clock of its own plays what it gets at once: its clicks go out on the
// tick that plays their beat, still stamped with their due time.
TEST(BeatEngineTest, AnOutputWithoutAClockGetsEachClickOnItsBeatsTick) {
    EngineRig rig(1000);
    rig.clicks.lookAhead = 0;
    rig.transport.startStop();
    rig.runFor(3300);
    const std::vector<Sent> expected{
        {0x7F2599, 1020, at(1000, 0)},    {0x2589, 1020, at(1000, 0)},
        {0x7F5199, 1760, at(1000, 750)},  {0x5189, 1760, at(1000, 750)},
        {0x7F2599, 2500, at(1000, 1500)}, {0x2589, 2500, at(1000, 1500)},
        {0x7F2599, 3260, at(1000, 2250)}, {0x2589, 3260, at(1000, 2250)},
        {0x7F2599, 4000, at(1000, 3000)}, {0x2589, 4000, at(1000, 3000)},
    };
    EXPECT_EQ(rig.clicks.scheduled, expected);
}

TEST(BeatEngineTest, BallFlightAtThreeHundredSeventyFiveMilliseconds) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(1500); // beats on marks 3, 0 and 1 (the last at 2500)
    ASSERT_EQ(rig.state.shownBeat, 1);
    rig.clock.set(2500 + 375);
    rig.tick();
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 1.5);
    EXPECT_DOUBLE_EQ(rig.view.ball().y, 689062.5);
}

TEST(BeatEngineTest, BallRestsOnItsMarkWhenABeatIsPlayed) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(20); // the lead-in beat on mark 3
    ASSERT_GE(rig.view.balls.size(), 2u);
    const auto onMark = rig.view.balls[rig.view.balls.size() - 2];
    EXPECT_DOUBLE_EQ(onMark.x, 3);
    EXPECT_EQ(onMark.y, 0);
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 3); // t = 0 on the same tick
    EXPECT_EQ(rig.state.flightSpeed, rig.state.returnSpeed);
}

struct ScheduleCase {
    const char* name;
    const char* tempoText;
    std::uint32_t startMs;
    int beats;
};
void PrintTo(const ScheduleCase& row, std::ostream* os) {
    *os << row.name;
}

class BeatScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

// Beat k sounds on the first tick at or after runStartTick + k × beatPeriodMs, however long the
// run, and across the wrap of the 32-bit clock.
TEST_P(BeatScheduleTest, EachBeatSoundsOnTheFirstTickAtOrAfterItsDueTime) {
    const auto& param = GetParam();
    EngineRig rig(param.startMs);
    rig.controls.tempo = param.tempoText;
    rig.transport.startStop();
    const double period = rig.state.beatPeriodMs;
    const std::int32_t start = rig.state.runStartTick;

    std::vector<std::int64_t> late;
    std::vector<std::int64_t> misplaced;
    std::int64_t played = 0;
    std::size_t clicksChecked = 0;
    while (played < param.beats) {
        // Advance tick by tick; every tick is 20 ms after the last.
        rig.clock.advance(20);
        rig.tick();
        if (rig.state.beatCount == played) {
            continue;
        }
        const double elapsed = ticksBetween(rig.playedAtMs.back(), start);
        const double due = static_cast<double>(played) * period;
        // The tick before this one came too early, or was not there: the run's first tick
        // comes 20 ms after its start.
        const bool firstTickAtOrAfterDue = elapsed >= due && (elapsed - 20 < due || elapsed == 20);
        if (!firstTickAtOrAfterDue) {
            late.push_back(played);
        }
        ++played;
        // Every click handed over so far carries its beat's exact due time, sent no earlier
        // than the look-ahead and no later than its beat.
        for (; clicksChecked < rig.clicks.scheduled.size(); ++clicksChecked) {
            const auto& sent = rig.clicks.scheduled[clicksChecked];
            const auto beat = static_cast<std::int64_t>(clicksChecked / 2);
            const double sentMs = ticksBetween(sent.atMs, start);
            const double beatDue = static_cast<double>(beat) * period;
            if (sent.due != TickTime{start, beatDue} || sentMs < beatDue - rig.clicks.lookAhead ||
                sentMs > beatDue + 20) {
                misplaced.push_back(beat);
            }
        }
    }
    EXPECT_TRUE(late.empty()) << "first off-schedule beat: " << late.front();
    EXPECT_TRUE(misplaced.empty()) << "first misplaced click: " << misplaced.front();
    EXPECT_EQ(rig.state.beatCount, param.beats);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BeatScheduleTest,
    ::testing::Values(ScheduleCase{"Tempo80", "80", 1000, 40},
                      ScheduleCase{"Tempo210HundredThousandBeats", "210", 1000, 100'000},
                      // Past the old 16-bit counter's 32,767 beats.
                      ScheduleCase{"Tempo208PastSixteenBits", "208", 1000, 40'000},
                      ScheduleCase{"AcrossTheClockWrap", "120", 0xFFFFF000u, 50},
                      ScheduleCase{"Tempo1", "1", 5000, 3}),
    ravolin::test::CaseName{});

// One row per stall: how long the UI thread stood still after the first beat, and the ticks
// on which the beats were then played.
struct StallCase {
    const char* name;
    const char* beatText;
    std::uint32_t stallMs;
    std::vector<std::int32_t> playedAtMs;
    std::int64_t beatCount; // after the catch-up
    std::int16_t nextBeat;  // bar position after the catch-up
    std::vector<int> notes; // the clicks, from the first beat on
};
void PrintTo(const StallCase& row, std::ostream* os) {
    *os << row.name;
}

class StallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallTest, UpToABarIsCaughtUpOneBeatPerTickLongerStallsGoOnFromTheCurrentBeat) {
    const auto& c = GetParam();
    EngineRig rig(1000);
    rig.controls.beat = c.beatText;
    rig.transport.beatEdit();
    rig.controls.tempo = "120"; // 500 ms
    rig.transport.startStop();
    rig.runFor(20);
    rig.clock.advance(c.stallMs);
    rig.tick();
    rig.runFor(200);
    EXPECT_EQ(rig.playedAtMs, c.playedAtMs);
    EXPECT_EQ(rig.state.beatCount, c.beatCount);
    EXPECT_EQ(rig.state.nextBeat, c.nextBeat);
    EXPECT_EQ(rig.clickNotes(), c.notes);
    // The schedule is the run's own: the next beat is due on the grid.
    rig.runFor(500);
    EXPECT_EQ(rig.playedAtMs.back(), 1000 + 500 * (c.beatCount)) << "on the 500 ms grid";
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StallTest,
    ::testing::Values(
        // 4/4 from position 2: the first beat at 1020. Four beats missed: caught up.
        StallCase{"FourBeatsCaughtUp",
                  "4",
                  2000,
                  {1020, 3020, 3040, 3060, 3080},
                  5,
                  3,
                  {37, 37, 81, 37, 37}},
        // Six beats missed (1..6): the run goes on from beat 6, the downbeat it would have
        // been had the bar played.
        StallCase{"SixBeatsGoOnFromTheCurrentBeat", "4", 3000, {1020, 4020}, 7, 1, {37, 81}},
        // A suspend of an hour: 7,200 beats missed, no burst.
        StallCase{"AnHour", "4", 3'600'000, {1020, 3601020}, 7201, 3, {37, 37}},
        // Six beats in 6/6 is one bar: still caught up.
        StallCase{"OneBarOfSixCaughtUp",
                  "6",
                  3000,
                  {1020, 4020, 4040, 4060, 4080, 4100, 4120},
                  7,
                  5,
                  {37, 37, 81, 37, 37, 37, 37}},
        // A one-beat bar: four beats is the limit.
        StallCase{"OneBeatBar", "1", 3000, {1020, 4020}, 7, 0, {37, 37}}),
    ravolin::test::CaseName{});

TEST(BeatEngineTest, StopLandsOnTheNextBeatWithTheBallOnItsMark) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(1500); // beats on marks 3, 0, 1
    rig.runFor(300);  // mid-flight from mark 1 to mark 2
    EXPECT_TRUE(rig.clicks.runGoing) << "the output knows that clicks come ahead";
    rig.transport.startStop();
    EXPECT_EQ(rig.controls.caption, "START");
    EXPECT_TRUE(rig.state.isStopped);
    EXPECT_TRUE(rig.timer.armed);
    EXPECT_FALSE(rig.clicks.runGoing) << "the next START may come before the stop lands";
    rig.runFor(2000);
    EXPECT_FALSE(rig.timer.armed);
    EXPECT_FALSE(rig.state.stopPending);
    EXPECT_EQ(rig.clickNotes(), (std::vector<int>{37, 81, 37, 37}));
    EXPECT_EQ(rig.state.shownBeat, 2);
    EXPECT_DOUBLE_EQ(rig.view.ball().x, 2);
    EXPECT_EQ(rig.view.ball().y, 0);

    // START resumes on the beat where the ball rests.
    rig.transport.startStop();
    rig.runFor(20);
    EXPECT_EQ(rig.state.shownBeat, 2);
}

TEST(BeatEngineTest, StartDuringStoppingCancelsTheStop) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(800);
    rig.transport.startStop(); // Stopping
    rig.transport.startStop(); // start again before the next beat
    EXPECT_FALSE(rig.state.stopPending);
    EXPECT_EQ(rig.state.runStartTick, 1800);
    rig.runFor(3000);
    EXPECT_TRUE(rig.timer.armed);
    EXPECT_EQ(rig.playedAtMs.back(), 4800); // fresh schedule: 1820, 2560, 3300, 4060, 4800
    EXPECT_EQ(clickDueMs(rig).back(), 3000) << "the clicks follow the new run's start";
    EXPECT_TRUE(rig.clicks.cancels.empty()) << "no click was handed over for a beat not played";
    EXPECT_TRUE(rig.clicks.runGoing);
    EXPECT_EQ(rig.clicks.runsStarted, 2);
}

struct BarCase {
    const char* name;
    const char* beatText;
    std::vector<int> notes; // the first six clicks after launch and START
    std::vector<double> marks;
};
void PrintTo(const BarCase& row, std::ostream* os) {
    *os << row.name;
}

class BarPatternTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarPatternTest, AccentOnTheDownbeatOnly) {
    EngineRig rig(1000);
    rig.controls.beat = GetParam().beatText;
    rig.transport.beatEdit();
    rig.transport.startStop();
    std::vector<double> marks;
    for (int beat = 0; beat < 6; ++beat) {
        rig.runFor(beat == 0 ? 20 : 760);
        marks.push_back(rig.state.shownBeat);
    }
    EXPECT_EQ(rig.clickNotes(), GetParam().notes);
    EXPECT_EQ(marks, GetParam().marks);
}

INSTANTIATE_TEST_SUITE_P(
    Bars, BarPatternTest,
    ::testing::Values(BarCase{"OneBeat", "1", {37, 37, 37, 37, 37, 37}, {0, 0, 0, 0, 0, 0}},
                      BarCase{"ThreeBeats", "3", {37, 37, 81, 37, 37, 81}, {1, 2, 0, 1, 2, 0}},
                      BarCase{"FourBeats", "4", {37, 37, 81, 37, 37, 37}, {2, 3, 0, 1, 2, 3}}),
    ravolin::test::CaseName{});

TEST(BeatEngineTest, SoundOffSendsNothingAndTheBallMovesTheSame) {
    EngineRig loud(1000);
    EngineRig quiet(1000);
    quiet.transport.soundSwitch(SoundSwitch::Off);
    loud.transport.startStop();
    quiet.transport.startStop();
    loud.runFor(3000);
    quiet.runFor(3000);
    EXPECT_TRUE(quiet.clicks.scheduled.empty());
    EXPECT_FALSE(loud.clicks.scheduled.empty());
    ASSERT_EQ(quiet.view.balls.size(), loud.view.balls.size());
    for (std::size_t i = 0; i < loud.view.balls.size(); ++i) {
        EXPECT_EQ(quiet.view.balls[i].x, loud.view.balls[i].x);
        EXPECT_EQ(quiet.view.balls[i].y, loud.view.balls[i].y);
    }
}

TEST(BeatEngineTest, ANewStartClearsTheLabelsFirst) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.controls.beat = "2";
    rig.transport.beatEdit();
    rig.transport.startStop(); // stop
    rig.runFor(800);
    rig.transport.startStop();
    EXPECT_EQ(rig.view.clears, 2);
    EXPECT_EQ(rig.view.labels.size(), 2u);
}

// The click of the next beat is with the output up to the look-ahead (the rig's 50 ms) before
// the beat plays. Every change the user makes in that time still acts as it did when clicks
// went out on the tick.
TEST(BeatEngineTest, SoundOffDropsAClickHandedOverAhead) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(720); // 1720: the downbeat's click (due 1750) is queued
    ASSERT_EQ(clickDueMs(rig).back(), 750);
    rig.transport.soundSwitch(SoundSwitch::Off);
    EXPECT_EQ(rig.clicks.cancels, (std::vector<TickTime>{at(1000, 750)}))
        << "the downbeat's click, and nothing of the beats played";
    const auto sent = rig.clicks.scheduled.size();
    rig.runFor(1500);
    EXPECT_EQ(rig.clicks.scheduled.size(), sent) << "nothing while the sound is off";
    rig.transport.soundSwitch(SoundSwitch::On);
    rig.runFor(800);
    EXPECT_EQ(clickDueMs(rig).back(), 3000) << "the next beat's click, with its own due time";
}

TEST(BeatEngineTest, StopKeepsTheClickOfTheBeatItLandsOn) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(720);           // the downbeat's click is queued
    rig.transport.startStop(); // STOP: the ball lands on the downbeat
    rig.runFor(2000);
    EXPECT_TRUE(rig.clicks.cancels.empty());
    EXPECT_EQ(rig.clickNotes(), (std::vector<int>{37, 81}));
    EXPECT_EQ(clickDueMs(rig), (std::vector<double>{0, 750}));
    EXPECT_FALSE(rig.engine.running());
}

TEST(BeatEngineTest, ABarChangedAfterTheHandOverReplacesTheClick) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(720); // the downbeat's accent is queued
    rig.controls.beat = "2";
    rig.transport.beatEdit(); // the next beat is now position 1: a plain click
    rig.runFor(40);
    EXPECT_EQ(rig.clicks.cancels, (std::vector<TickTime>{at(1000, 750)}));
    EXPECT_EQ(rig.clickNotes(), (std::vector<int>{37, 81, 37}));
    EXPECT_EQ(clickDueMs(rig), (std::vector<double>{0, 750, 750}));
    EXPECT_EQ(rig.state.clickNote, 37);
}

} // namespace
} // namespace ravolin::engine
