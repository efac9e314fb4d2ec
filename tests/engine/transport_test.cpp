/*
 * Drives the transport as the window would: a test puts text into the fake controls, calls an
 * operation such as startStop, beatEdit or keyStart, and reads back the engine state, the controls
 * and the timer. Every test begins with a freshly loaded rig, at 80 beats a minute, four beats to
 * the bar and next beat 4. State carries over between calls on one rig, so their order is part of
 * each case. Time passes only through runFor, which moves the fake clock and ticks the engine
 * while the timer is armed.
 */
#include "tests/fakes/engine_rig.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravolin::engine {
namespace {

using ravolin::test::EngineRig;
using Focus = ravolin::test::FakeTransportControls::Focus;

// Far beyond the largest double, so it reads as infinity and must end at the upper clamps, 210 for
// the tempo and 6 for the beats. The parentheses matter: braces would be taken as a list of
// characters.
const std::string kLongText(10'000, '9');

TEST(TransportTest, LoadValuesSetsTheLeadInAndFillsTheLists) {
    EngineRig rig;
    EXPECT_EQ(rig.state.beatsPerBar, 4);
    // Positions count from 0, so 4 lies one past the last beat of a four-beat bar.
    EXPECT_EQ(rig.state.nextBeat, 4);
    EXPECT_EQ(rig.state.tempo, 80);
    EXPECT_EQ(rig.controls.beatList, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(rig.controls.tempoList.size(), 38u);
    EXPECT_EQ(rig.controls.tempoList.front(), "40");
    EXPECT_EQ(rig.controls.tempoList[1], "42");
    EXPECT_EQ(rig.controls.tempoList[2], "46"); // 44 is not offered
    EXPECT_EQ(rig.controls.tempoList.back(), "208");
    EXPECT_FALSE(rig.timer.armed);
}

// One row per Tempo text: what START and what Enter make of it.
struct TempoCase {
    // The number and the text are checked apart because they may differ: START on "80.7" stores 80
    // but leaves "80.7" in the box.
    const char* name;
    std::string text;
    double startTempo;
    std::string startText;
    double enterTempo;
    std::string enterText;
};
void PrintTo(const TempoCase& row, std::ostream* os) {
    *os << row.name;
}

class TempoBoxTest : public ::testing::TestWithParam<TempoCase> {};

// The order shows in "210.5": clamping first rewrites the box to "210", whereas flooring first
// would find 210 in range and leave the text alone.
TEST_P(TempoBoxTest, StartClampsToOneThenFloors) {
    const auto& c = GetParam();
    EngineRig rig;
    rig.controls.tempo = c.text;
    rig.transport.startStop();
    EXPECT_EQ(rig.state.tempo, c.startTempo);
    EXPECT_EQ(rig.controls.tempo, c.startText);
    // The period is in milliseconds: a tempo of 80 gives 60 / 80 * 1000 = 750.
    EXPECT_DOUBLE_EQ(rig.state.beatPeriodMs, 60 / c.startTempo * 1000);
}

// Enter has a higher lower limit than START: "10" runs as 10 on START but becomes 30 here. Enter
// only stores the tempo, so the timer must stay unarmed.
TEST_P(TempoBoxTest, EnterClampsToThirtyAndKeepsTheFraction) {
    const auto& c = GetParam();
    EngineRig rig;
    rig.controls.tempo = c.text;
    rig.transport.tempoEnter();
    EXPECT_EQ(rig.state.tempo, c.enterTempo);
    EXPECT_EQ(rig.controls.tempo, c.enterText);
    EXPECT_EQ(rig.controls.focus, Focus::StartButton);
    EXPECT_FALSE(rig.timer.armed);
}

// The box is rewritten only when a clamp changes the value, so " 120x" keeps its blank and its
// junk while "250" becomes "210".
INSTANTIATE_TEST_SUITE_P(
    Texts, TempoBoxTest,
    ::testing::Values(
        TempoCase{"Empty", "", 1, "1", 30, "30"}, TempoCase{"Letters", "abc", 1, "1", 30, "30"},
        TempoCase{"Zero", "0", 1, "1", 30, "30"}, TempoCase{"BelowOne", "0.7", 1, "1", 30, "30"},
        TempoCase{"Half", "2.5", 2, "2.5", 30, "30"}, TempoCase{"Ten", "10", 10, "10", 30, "30"},
        TempoCase{"Fraction", "80.7", 80, "80.7", 80.7, "80.7"},
        TempoCase{"AboveRange", "250", 210, "210", 210, "210"},
        TempoCase{"JustAboveRange", "210.5", 210, "210", 210, "210"},
        TempoCase{"BlankAndJunk", " 120x", 120, " 120x", 120, " 120x"},
        TempoCase{"Negative", "-3", 1, "1", 30, "30"},
        TempoCase{"Overflow", "1e400", 210, "210", 210, "210"},
        TempoCase{"TenThousandNines", kLongText, 210, "210", 210, "210"}),
    ravolin::test::CaseName{});

// One row per Beat text: what typing it (Beat edit) and then START make of it.
struct BeatCase {
    // editBeats and startBeats differ where rounding and flooring do: "3.5" gives 4 beats while
    // typing and 3 on START.
    const char* name;
    std::string text;
    std::int16_t editBeats;
    std::string editText;
    std::int16_t startBeats;
};
void PrintTo(const BeatCase& row, std::ostream* os) {
    *os << row.name;
}

class BeatBoxTest : public ::testing::TestWithParam<BeatCase> {};

// Edit and START run on one rig in turn, so START reads the text that the edit left in the box.
TEST_P(BeatBoxTest, EditRoundsAndClampsThenStartFloors) {
    const auto& c = GetParam();
    EngineRig rig;
    rig.controls.beat = c.text;
    rig.transport.beatEdit();
    EXPECT_EQ(rig.state.beatsPerBar, c.editBeats);
    EXPECT_EQ(rig.controls.beat, c.editText);
    EXPECT_EQ(rig.state.nextBeat, c.editBeats - 1);
    // A rewrite sets off Beat edit again, so the clamped text must be accepted the second time
    // round, or the rewrites would go on.
    EXPECT_LE(rig.controls.beatRewrites, 1);

    rig.transport.startStop();
    EXPECT_EQ(rig.state.beatsPerBar, c.startBeats);
    EXPECT_GE(rig.state.beatsPerBar, 1) << "a run always has at least one beat";
    // Four beat periods of 750 ms, enough for the position to have settled inside the bar even
    // when START shortened it.
    rig.runFor(3000);
    EXPECT_FALSE(rig.clicks.scheduled.empty());
    EXPECT_GE(rig.state.nextBeat, 0);
    EXPECT_LT(rig.state.nextBeat, rig.state.beatsPerBar);
}

// The next beat may stay outside the bar here: "0.7" gives one beat without a rewrite, and the
// position remains 4.
TEST_P(BeatBoxTest, EnterClampsWithoutMovingTheNextBeat) {
    const auto& c = GetParam();
    EngineRig rig;
    rig.controls.beat = c.text;
    rig.transport.beatEnter();
    EXPECT_EQ(rig.state.beatsPerBar, c.editBeats);
    EXPECT_EQ(rig.controls.beat, c.editText);
    // A rewrite runs Beat edit in full; otherwise the lead-in from load stands.
    EXPECT_EQ(rig.state.nextBeat, c.editText == c.text ? 4 : c.editBeats - 1);
    EXPECT_EQ(rig.controls.focus, Focus::TempoBox);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BeatBoxTest,
    ::testing::Values(
        BeatCase{"Empty", "", 1, "1", 1}, BeatCase{"Letters", "abc", 1, "1", 1},
        BeatCase{"Zero", "0", 1, "1", 1},
        // Rounds to 1 without a rewrite, then would floor to 0 on START.
        BeatCase{"BelowOne", "0.7", 1, "0.7", 1},
        BeatCase{"HalfRoundsToEvenDown", "2.5", 2, "2.5", 2},
        BeatCase{"HalfRoundsToEvenUp", "3.5", 4, "3.5", 3}, BeatCase{"Nine", "9", 6, "6", 6},
        BeatCase{"Fraction", "80.7", 6, "6", 6}, BeatCase{"Large", "250", 6, "6", 6},
        BeatCase{"BlankAndJunk", " 12x", 6, "6", 6}, BeatCase{"Negative", "-3", 1, "1", 1},
        BeatCase{"Overflow", "1e400", 6, "6", 6}, BeatCase{"OutOfSixteenBits", "-99999", 1, "1", 1},
        BeatCase{"TenThousandNines", kLongText, 6, "6", 6}),
    ravolin::test::CaseName{});

// beats and nextBeatBefore are written straight into the state before the key is pressed; nextBeat
// is the position expected right after it.
struct KeyCase {
    const char* name;
    std::int16_t beats;
    std::int16_t nextBeatBefore;
    StartKey key;
    std::int16_t nextBeat;
};
void PrintTo(const KeyCase& row, std::ostream* os) {
    *os << row.name;
}

class KeyStartTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyStartTest, KeyChoosesTheFirstBeat) {
    const auto& c = GetParam();
    EngineRig rig;
    rig.state.beatsPerBar = c.beats;
    rig.state.nextBeat = c.nextBeatBefore;
    rig.controls.tempo = "120"; // not read: the stored tempo runs
    rig.transport.keyStart(c.key);
    EXPECT_EQ(rig.state.nextBeat, c.nextBeat);
    // 750 ms belongs to the stored tempo of 80; the 120 in the box would have given 500.
    EXPECT_EQ(rig.state.beatPeriodMs, 750);
    EXPECT_EQ(rig.controls.caption, "STOP");
    EXPECT_EQ(rig.controls.focus, Focus::StartButton);
    EXPECT_FALSE(rig.state.isStopped);
    // A single timer tick is enough to show the first beat.
    rig.runFor(20);
    EXPECT_EQ(rig.state.shownBeat, c.nextBeat);
}

// A digit beyond the bar goes to the last beat, so position 4 in a three-beat bar becomes 2.
// Resuming keeps a position inside the bar and brings the 4 left by loading down to 3.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyStartTest,
    ::testing::Values(KeyCase{"Digit1", 4, 4, StartKey::onBeat(0), 0},
                      KeyCase{"Digit4", 4, 4, StartKey::onBeat(3), 3},
                      KeyCase{"Digit6In6", 6, 0, StartKey::onBeat(5), 5},
                      KeyCase{"Digit5In3IsClamped", 3, 0, StartKey::onBeat(4), 2},
                      KeyCase{"SpaceKeepsTheBeat", 4, 1, StartKey::resume(), 1},
                      KeyCase{"SpaceAfterLaunch", 4, 4, StartKey::resume(), 3},
                      KeyCase{"OtherKeyIsTheLastBeat", 4, 1, StartKey::other(), 3},
                      KeyCase{"OtherKeyInFive", 5, 1, StartKey::other(), 4},
                      KeyCase{"OneBeatBar", 1, 0, StartKey::onBeat(2), 0}),
    ravolin::test::CaseName{});

// The modifier is in the list on purpose: it starts no run, but it does stop one. Each key gets a
// new rig, since the stop changes the state.
TEST(TransportTest, AnyKeyStopsARun) {
    for (StartKey key :
         {StartKey::onBeat(0), StartKey::resume(), StartKey::modifier(), StartKey::other()}) {
        EngineRig rig;
        rig.transport.startStop();
        rig.runFor(100);
        rig.transport.keyStart(key);
        EXPECT_TRUE(rig.state.stopPending) << static_cast<int>(key.kind);
        EXPECT_TRUE(rig.state.isStopped);
        EXPECT_EQ(rig.controls.caption, "START");
        EXPECT_EQ(rig.controls.focus, Focus::StartButton);
    }
}

// Shift on its way to Shift+1 (the layouts that need it for digits) must not start the run
// on the last beat before the 1 comes.
TEST(TransportTest, AModifierAloneStartsNothing) {
    EngineRig rig;
    rig.transport.keyStart(StartKey::modifier());
    EXPECT_TRUE(rig.state.isStopped);
    EXPECT_FALSE(rig.timer.armed);
    EXPECT_EQ(rig.controls.caption, "START");
    rig.transport.keyStart(StartKey::onBeat(0));
    EXPECT_FALSE(rig.state.isStopped);
    EXPECT_EQ(rig.state.nextBeat, 0);
}

// The START button begins one position before the stored one: editing to four beats leaves 3, so
// the run starts at 2.
TEST(TransportTest, ResumeRuleAfterBeatEdits) {
    EngineRig rig;
    rig.controls.beat = "4";
    rig.transport.beatEdit();
    rig.transport.startStop();
    EXPECT_EQ(rig.state.nextBeat, 2); // the third beat

    EngineRig one;
    one.controls.beat = "1";
    one.transport.beatEdit();
    one.transport.startStop();
    EXPECT_EQ(one.state.nextBeat, 0); // −1 wraps to the last beat of a one-beat bar
}

// Loading left position 4 and START steps back to 3, though a three-beat bar has only 0 to 2. That
// beat sounds as the plain note 37, then the bar wraps to the accent 81. In 800 ms only the beats
// at about 0 and 750 ms fit.
TEST(TransportTest, PickingFromTheListAfterLaunchStartsBeyondTheLastMark) {
    EngineRig rig;
    rig.controls.beat = "3"; // picked from the list: no Beat edit runs
    rig.transport.startStop();
    EXPECT_EQ(rig.state.beatsPerBar, 3);
    EXPECT_EQ(rig.state.nextBeat, 3);
    rig.runFor(800);
    EXPECT_EQ(rig.clickNotes(), (std::vector<int>{37, 81}));
}

TEST(TransportTest, SoundSwitchActsAtOnceAndFocusesStart) {
    EngineRig rig;
    rig.transport.startStop();
    rig.runFor(800);
    rig.transport.soundSwitch(SoundSwitch::Off);
    EXPECT_FALSE(rig.state.soundOn);
    EXPECT_EQ(rig.controls.focus, Focus::StartButton);
    // Counted after switching off, so clicks handed over earlier do not matter. The run itself
    // goes on, and 800 ms after switching back on must contain a beat, as the period is 750 ms.
    const auto sent = rig.clicks.scheduled.size();
    rig.runFor(3000);
    EXPECT_EQ(rig.clicks.scheduled.size(), sent);
    rig.transport.soundSwitch(SoundSwitch::On);
    rig.runFor(800);
    EXPECT_GT(rig.clicks.scheduled.size(), sent);
}

// The sequence is position 3 (note 37), then position 1 as set by the edit (37), then 0 (the
// accent 81). The edit leaves the beat period as it was.
TEST(TransportTest, BarLengthChangedDuringARunTakesPartFromTheNextBeat) {
    EngineRig rig;
    rig.transport.startStop();
    rig.runFor(20); // position 3
    rig.controls.beat = "2";
    rig.transport.beatEdit(); // nextBeat = 1
    rig.runFor(1500);
    EXPECT_EQ(rig.clickNotes(), (std::vector<int>{37, 37, 81}));
    EXPECT_EQ(rig.state.beatPeriodMs, 750);
}

} // namespace
} // namespace ravolin::engine
