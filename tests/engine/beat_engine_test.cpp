#include "tests/fakes/engine_rig.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ravolin::engine {
namespace {

using ravolin::testing::EngineRig;
using Sent = ravolin::testing::RecordingMidiOut::Sent;

// The clock readings at which each click's note-on was sent.
std::vector<std::int32_t> clickTimes(const EngineRig& rig) {
    std::vector<std::int32_t> times;
    for (const auto& s : rig.midi.sent) {
        if ((s.packed & 0xFF) == 0x99) {
            times.push_back(s.atMs);
        }
    }
    return times;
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
    EXPECT_EQ(rig.view.labels, (std::vector<ravolin::testing::RecordingFlightView::Label>{
                                   {0, 80, "1"}, {1, 80, "2"}, {2, 80, "3"}, {3, 80, "4"}}));
    EXPECT_TRUE(rig.midi.sent.empty());

    rig.runFor(3300);
    // Beat k is due at 1000 + 750 k; it sounds on the first 20 ms tick at or after that.
    const std::vector<Sent> expected{
        {0x7F2599, 1020}, {0x2589, 1020}, // lead-in: the fourth beat, plain
        {0x7F5199, 1760}, {0x5189, 1760}, // the downbeat, accented
        {0x7F2599, 2500}, {0x2589, 2500},   {0x7F2599, 3260},
        {0x2589, 3260},   {0x7F2599, 4000}, {0x2589, 4000}, // the fourth beat again
    };
    EXPECT_EQ(rig.midi.sent, expected);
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

    std::vector<std::int32_t> late;
    int played = 0;
    while (played < param.beats) {
        // Advance tick by tick; every tick is 20 ms after the last.
        rig.clock.advance(20);
        const std::size_t before = rig.midi.sent.size();
        rig.tick();
        if (rig.midi.sent.size() == before) {
            continue;
        }
        const double elapsed = ticksBetween(rig.midi.sent.back().atMs, start);
        const double due = static_cast<double>(played) * period;
        // The tick before this one came too early, or was not there: the run's first tick
        // comes 20 ms after its start.
        const bool firstTickAtOrAfterDue = elapsed >= due && (elapsed - 20 < due || elapsed == 20);
        if (!firstTickAtOrAfterDue) {
            late.push_back(static_cast<std::int32_t>(played));
        }
        ++played;
    }
    EXPECT_TRUE(late.empty()) << "first off-schedule beat: " << late.front();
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
    ravolin::testing::CaseName{});

TEST(BeatEngineTest, StallIsCaughtUpOneBeatPerTick) {
    EngineRig rig(1000);
    rig.controls.tempo = "120"; // 500 ms
    rig.transport.startStop();
    rig.runFor(20);
    // The UI thread stalls for 3 s: beats 1..6 fall due meanwhile.
    rig.clock.advance(3000);
    rig.tick();
    rig.runFor(200);
    const auto times = clickTimes(rig);
    ASSERT_GE(times.size(), 7u);
    EXPECT_EQ(times[1], 4020);
    for (std::size_t i = 2; i <= 6; ++i) {
        EXPECT_EQ(times[i] - times[i - 1], 20) << "beat " << i;
    }
    EXPECT_EQ(rig.state.beatCount, 7); // beats 0..6; beat 7 is not due until 4500
    EXPECT_EQ(times.size(), 7u);
}

TEST(BeatEngineTest, StopLandsOnTheNextBeatWithTheBallOnItsMark) {
    EngineRig rig(1000);
    rig.transport.startStop();
    rig.runFor(1500); // beats on marks 3, 0, 1
    rig.runFor(300);  // mid-flight from mark 1 to mark 2
    rig.transport.startStop();
    EXPECT_EQ(rig.controls.caption, "START");
    EXPECT_TRUE(rig.state.isStopped);
    EXPECT_TRUE(rig.timer.armed);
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
    EXPECT_EQ(clickTimes(rig).back(), 4800); // fresh schedule: 1820, 2560, 3300, 4060, 4800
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
    ravolin::testing::CaseName{});

TEST(BeatEngineTest, SoundOffSendsNothingAndTheBallMovesTheSame) {
    EngineRig loud(1000);
    EngineRig quiet(1000);
    quiet.transport.soundSwitch(kSoundOffIndex);
    loud.transport.startStop();
    quiet.transport.startStop();
    loud.runFor(3000);
    quiet.runFor(3000);
    EXPECT_TRUE(quiet.midi.sent.empty());
    EXPECT_FALSE(loud.midi.sent.empty());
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

} // namespace
} // namespace ravolin::engine
