// Where queued messages land in the rendered sound, against a simulated audio device whose
// clock runs off the tick clock, with reports and callbacks as jittery as a busy machine's.

#include "engine/beat_engine.h"
#include "engine/transport.h"
#include "sound/click_timeline.h"
#include "sound/fluidsynth_port.h"
#include "sound/synthesizer.h"
#include "tests/fakes/case_name.h"
#include "tests/fakes/fake_beat_timer.h"
#include "tests/fakes/fake_transport_controls.h"
#include "tests/fakes/manual_tick_clock.h"
#include "tests/fakes/recording_flight_view.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

namespace ravolin::sound {
namespace {

using engine::ShortMessage;
using engine::TickTime;

constexpr double kRate = 48000;
constexpr double kDelayMs = 45;
constexpr double kBufferMs = 30;
constexpr std::size_t kRequestFrames = 480;
const ShortMessage kClick = ShortMessage::noteOn(10, 37, 127);
const ShortMessage kOther = ShortMessage::noteOn(10, 80, 127);

struct Applied {
    ShortMessage message;
    std::int64_t frame;
};

// Records each message with the frame it lands on.
class RecordingTarget final : public RenderTarget {
public:
    explicit RecordingTarget(const ClickTimeline& timeline) : timeline_(timeline) {}
    void apply(ShortMessage message) override {
        applied.push_back({message, timeline_.renderedFrames() + inBlock_});
    }
    void render(std::span<float> stereo) override {
        inBlock_ += static_cast<std::int64_t>(stereo.size() / 2);
    }
    bool silent() const override { return false; } // every frame counted
    void blockStarts() { inBlock_ = 0; }
    std::vector<Applied> applied;

private:
    const ClickTimeline& timeline_;
    std::int64_t inBlock_ = 0;
};

// A tick clock reading `ms` after the counter stood at `startTick`, across its wrap.
TickTime tickAt(std::uint32_t startTick, double ms) {
    const double whole = std::floor(ms);
    return {static_cast<std::int32_t>(startTick + static_cast<std::uint32_t>(whole)), ms - whole};
}

// An audio device whose frame f plays at tick-clock ms f / rate, the rate `ppm` off nominal.
// It asks for 10 ms at a time when its buffer has room, late by up to a few ms; its reports of
// the frame playing are a little off, or, given a quantum, move a whole quantum at a time as
// PipeWire's do (centred on the truth: a constant part of the error would only move D).
class SimulatedDevice {
public:
    SimulatedDevice(ClickTimeline& timeline, std::uint32_t startTick, double ppm,
                    double quantumFrames = 0, double firstReportsOffMs = 0)
        : timeline_(timeline), target_(timeline), startTick_(startTick),
          rate_(kRate * (1 + ppm * 1e-6)), quantumFrames_(quantumFrames),
          startOffFrames_(firstReportsOffMs * kRate / 1000) {}

    double playsAtMs(double frame) const {
        double ms = firstFrameMs_ + frame / rate_ * 1000;
        for (const auto& [atMs, byMs] : steps_) {
            ms += ms >= atMs ? byMs : 0;
        }
        return ms;
    }
    TickTime now() const { return tickAt(startTick_, nowMs_); }
    double nowMs() const { return nowMs_; }

    // One refill: the device's time moves on to when it asks, the timeline renders.
    void refill() {
        const auto written = static_cast<double>(timeline_.renderedFrames());
        const double due = playsAtMs(written) - kBufferMs;
        nowMs_ = std::max(nowMs_, due + lateMs_(random_));
        if (!started_) {
            started_ = true;
            firstFrameMs_ = nowMs_ + kBufferMs;
            timeline_.startStream(now(), kBufferMs);
        } else {
            double shiftedMs = 0;
            for (const auto& [atMs, byMs] : steps_) {
                shiftedMs += nowMs_ >= atMs ? byMs : 0;
            }
            const double playing = (nowMs_ - firstFrameMs_ - shiftedMs) / 1000 * rate_;
            // A new stream's first reports may run ahead, less so each time.
            const double startOff = startOffFrames_;
            startOffFrames_ *= startOffDecay_;
            timeline_.observe(
                now(), startOff + (quantumFrames_ > 0
                                       ? std::round(playing / quantumFrames_) * quantumFrames_
                                       : playing + reportFrames_(random_)));
        }
        target_.blockStarts();
        timeline_.render(target_, buffer_);
    }
    // Refills until the next one would come after `ms`: the test's send happens then.
    void runUntilMs(double ms) {
        while (!started_ ||
               playsAtMs(static_cast<double>(timeline_.renderedFrames())) - kBufferMs <= ms) {
            refill();
        }
        nowMs_ = std::max(nowMs_, ms);
    }
    // The program stands still for `ms` (a stop signal, or starved of the processor): the
    // device plays what it holds, runs dry and pauses. When the program runs again it hears of
    // the underrun first; the frame written next plays `resumesAfterMs` later.
    // Its first report after that may be `firstReportOffMs` ahead of the rest.
    void standStill(double ms, double resumesAfterMs, double firstReportOffMs = 0) {
        startOffFrames_ = firstReportOffMs * kRate / 1000;
        startOffDecay_ = 0;
        nowMs_ += ms;
        firstFrameMs_ +=
            nowMs_ + resumesAfterMs - playsAtMs(static_cast<double>(timeline_.renderedFrames()));
        timeline_.streamInterrupted(now(), kBufferMs);
    }
    // From now on every frame plays `frames` later (earlier, if negative) than it would have:
    // PipeWire's graph now and then falls a whole quantum behind the tick clock.
    void step(double frames) { steps_.emplace_back(nowMs_, frames / rate_ * 1000); }
    const std::vector<Applied>& applied() const { return target_.applied; }

private:
    ClickTimeline& timeline_;
    RecordingTarget target_;
    std::uint32_t startTick_;
    double rate_;
    double quantumFrames_;
    double startOffFrames_;
    double startOffDecay_ = 0.5;
    double nowMs_ = 0;
    double firstFrameMs_ = 0;
    bool started_ = false;
    std::vector<std::pair<double, double>> steps_; // from when, by how many ms
    std::vector<float> buffer_ = std::vector<float>(2 * kRequestFrames);
    std::mt19937 random_{7};
    std::uniform_real_distribution<double> lateMs_{0, 4};
    std::normal_distribution<double> reportFrames_{0, 0.5 * kRate / 1000}; // 0.5 ms
};

struct PlacementCase {
    const char* name;
    std::uint32_t startTick;
    double ppm;
    double minutes;
    double beatMs;
    double quantumFrames = 0; // reports that move this many frames at a time
    double maxEarlyMs = 3.0;  // the worst click in the first 20 s
    double firstReportsOffMs = 0;
    double stepAtMs = 0; // from the first click on; 0: no step
    double stepFrames = 0;
};

void PrintTo(const PlacementCase& row, std::ostream* os) {
    *os << row.name;
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// Each click, handed over anywhere up to 60 ms before its due time (the engine looks ahead), sounds
// at its due time + D by the device's true clock. The loop needs a few seconds to learn a rate 100
// ppm off; from then on every click stays within a fraction of FluidSynth's 64-frame block, and so
// does the last one, after the whole run. After a step of the device's timeline the clicks are
// back on time within a second, and then stay as close as after a start.
TEST_P(PlacementTest, EachClickSoundsAtItsDueTimePlusTheDelay) {
    const PlacementCase& row = GetParam();
    ClickTimeline timeline(kDelayMs);
    SimulatedDevice device(timeline, row.startTick, row.ppm, row.quantumFrames,
                           row.firstReportsOffMs);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> handOverMs(-60, 0);
    device.runUntilMs(500);

    const double runStartMs = device.nowMs() + 10;
    const auto beats = static_cast<int>(row.minutes * 60'000 / row.beatMs);
    std::vector<double> dueMs;
    const double stepMs = row.stepFrames != 0 ? runStartMs + row.stepAtMs : 1e300;
    bool stepped = false;
    for (int k = 0; k < beats; ++k) {
        const double due = runStartMs + k * row.beatMs;
        const double handOver = due + handOverMs(random);
        if (!stepped && handOver > stepMs) {
            device.runUntilMs(stepMs);
            device.step(row.stepFrames);
            stepped = true;
        }
        device.runUntilMs(handOver);
        timeline.schedule(kClick, tickAt(row.startTick, due));
        dueMs.push_back(due);
    }
    device.runUntilMs(dueMs.back() + 200);

    ASSERT_EQ(device.applied().size(), dueMs.size());
    double worstSettled = 0;
    double worstEarly = 0;
    for (std::size_t k = 0; k < dueMs.size(); ++k) {
        const double heardMs = device.playsAtMs(static_cast<double>(device.applied()[k].frame));
        const double offMs = std::abs(heardMs - (dueMs[k] + kDelayMs));
        if (dueMs[k] >= stepMs && dueMs[k] < stepMs + 1000) {
            continue; // heard before the step could be told from the reports' jitter
        }
        const double sinceMs = dueMs[k] - (dueMs[k] >= stepMs ? stepMs : runStartMs);
        double& worst = sinceMs < 20'000 ? worstEarly : worstSettled;
        worst = std::max(worst, offMs);
    }
    const double lastMs =
        device.playsAtMs(static_cast<double>(device.applied().back().frame)) - dueMs.back();
    std::printf("%s: worst %.3f ms in the first 20 s, %.3f ms after; last click at due + %.3f\n",
                row.name, worstEarly, worstSettled, lastMs);
    EXPECT_LT(worstEarly, row.maxEarlyMs);
    EXPECT_LT(worstSettled, 0.4);
    EXPECT_NEAR(lastMs, kDelayMs, 0.5);
}

constexpr std::uint32_t kBeforeSignedWrap = 0x7FFF'0000u; // int32 max in about 1 minute
constexpr std::uint32_t kBeforeWrap = 0xFFFF'0000u;       // the counter wraps in about 1 minute

INSTANTIATE_TEST_SUITE_P(
    Clocks, PlacementTest,
    ::testing::Values(
        PlacementCase{"SameRate", 1000, 0, 2, 750},
        PlacementCase{"Fast100ppmAcrossTheWrap", kBeforeWrap, 100, 3, 285.714},
        PlacementCase{"Slow100ppmAcrossTheSignedWrap", kBeforeSignedWrap, -100, 3, 750},
        PlacementCase{"Fast100ppmFor30Minutes", kBeforeWrap, 100, 30, 500},
        PlacementCase{"Slow100ppmFor30Minutes", 1000, -100, 30, 2000},
        // Reports a 256-frame quantum coarse, each up to 2.7 ms off: the clock
        // takes their mean, so even the first clicks stay within 0.6 ms (one report
        // at a time, followed with a fixed gain, left them up to 1 ms off).
        PlacementCase{"PipeWireQuantumReports", 1000, 0, 2, 750, 256, 0.6},
        PlacementCase{"PipeWireQuantumReportsFast100ppm", kBeforeWrap, 100, 3, 750, 256, 0.6},
        // A new stream's first reports 18 and 9 ms ahead, as PipeWire's were seen: the
        // clock's phase, the median of the reports, leaves them out.
        PlacementCase{"PipeWireStartReportsAhead", 1000, 0, 2, 750, 256, 0.6, 18},
        // A 512-frame quantum: reports up to 5.3 ms off, no step taken for them.
        PlacementCase{"PipeWireQuantum512Reports", 1000, 0, 2, 750, 512, 1.0},
        // The graph falls a quantum behind, or ahead, mid-run; followed by the slow loop alone,
        // the clicks for 10 s after it were up to 10 ms off.
        PlacementCase{"PipeWireStepOf512Frames", 1000, 0, 2, 750, 256, 0.6, 0, 50'000, 512},
        PlacementCase{"PipeWireStepBack256FramesFast100ppm", kBeforeWrap, 100, 2, 750, 256, 0.6, 0,
                      50'000, -256},
        PlacementCase{"FineReportsStepOf256Frames", 1000, -100, 2, 500, 0, 3.0, 0, 70'000, 256}),
    test::CaseName{});

// After the stream ran dry and paused, the old timeline is a whole stall off. The beats that
// fell due meanwhile sound at once, in the order sent, and the next click lands on its due
// time + D by the stream's new timeline: the first click after a stall was heard 85 ms early
// when the clock was only found again after several reports far off the old one.
TEST(TimelineInterruptionTest, AfterTheStreamRanDryTheNextClickKeepsItsTime) {
    constexpr std::uint32_t kStartTick = 1000;
    ClickTimeline timeline(kDelayMs);
    SimulatedDevice device(timeline, kStartTick, 0);
    device.runUntilMs(3000);
    device.standStill(1700, 12);
    const double resumedMs = device.nowMs();
    for (double due : {resumedMs - 1500, resumedMs - 1000, resumedMs - 500}) {
        timeline.schedule(kClick, tickAt(kStartTick, due));
    }
    const double nextDueMs = resumedMs + 250;
    device.runUntilMs(nextDueMs - 50);
    timeline.schedule(kOther, tickAt(kStartTick, nextDueMs));
    device.runUntilMs(nextDueMs + 200);

    const auto& applied = device.applied();
    ASSERT_EQ(applied.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(applied[k].message, kClick);
        const double heardMs = device.playsAtMs(static_cast<double>(applied[k].frame));
        EXPECT_GE(heardMs, resumedMs) << "catch-up click " << k;
        EXPECT_LT(heardMs, resumedMs + kBufferMs)
            << "catch-up click " << k << " did not sound at once";
    }
    EXPECT_EQ(applied[3].message, kOther);
    const double nextHeardMs = device.playsAtMs(static_cast<double>(applied[3].frame));
    EXPECT_NEAR(nextHeardMs, nextDueMs + kDelayMs, 0.6);
}

// PipeWire's graph takes a smaller quantum when a stream that wants one plays on after a pause:
// the first report after the pause is on the old quantum's timeline, a whole quantum (here
// 1024 frames) ahead of every later one. A run's first beat, placed a few reports later, kept
// to the first report and sounded a quantum late, until five far reports in a row had been
// seen.
TEST(TimelineInterruptionTest, AFirstReportAQuantumOffDoesNotMoveTheNextClick) {
    constexpr std::uint32_t kStartTick = 1000;
    constexpr double kQuantumMs = 1024 * 1000 / kRate;
    ClickTimeline timeline(kDelayMs);
    SimulatedDevice device(timeline, kStartTick, 0);
    device.runUntilMs(3000);
    device.standStill(2000, 12, kQuantumMs);
    const double dueMs = device.nowMs() + 5;
    timeline.schedule(kClick, tickAt(kStartTick, dueMs));
    device.runUntilMs(dueMs + 200);

    ASSERT_EQ(device.applied().size(), 1u);
    const double heardMs = device.playsAtMs(static_cast<double>(device.applied()[0].frame));
    EXPECT_NEAR(heardMs, dueMs + kDelayMs, 0.6);
}

// Offline, with the clock fixed: frame 0 plays at tick 0.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        timeline.startStream({0, 0}, 0);
        timeline.observe({0, 0}, 0);
    }
    // Renders `ms` more; returns what landed, with its frame.
    std::vector<Applied> renderMs(double ms) {
        std::vector<float> buffer(2 * static_cast<std::size_t>(ms * kRate / 1000));
        target.blockStarts();
        const std::size_t before = target.applied.size();
        timeline.render(target, buffer);
        return {target.applied.begin() + static_cast<std::ptrdiff_t>(before), target.applied.end()};
    }
    static std::int64_t frameOfMs(double ms) { return std::llround(ms * kRate / 1000); }

    ClickTimeline timeline{kDelayMs};
    RecordingTarget target{timeline};
};

TEST_F(TimelineTest, UnTimedMessagesGoFirstAndInOrderPastQueuedClicks) {
    timeline.schedule(kClick, {100, 0});
    timeline.send(kOther);
    timeline.send(ShortMessage::noteOff(10, 80));
    const auto first = renderMs(10);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].message, kOther);
    EXPECT_EQ(first[0].frame, 0);
    EXPECT_EQ(first[1].message, ShortMessage::noteOff(10, 80));
    const auto later = renderMs(200);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].frame, frameOfMs(100 + kDelayMs));
}

TEST_F(TimelineTest, AClickWhoseTimeHasPassedSoundsAtOnceInTheOrderSent) {
    renderMs(500);
    timeline.schedule(kClick, {100, 0}); // its moment, 145 ms, was rendered long ago
    timeline.schedule(ShortMessage::noteOff(10, 37), {100, 0});
    timeline.send(kOther);
    const auto landed = renderMs(10);
    ASSERT_EQ(landed.size(), 3u);
    EXPECT_EQ(landed[0].message, kClick);
    EXPECT_EQ(landed[0].frame, frameOfMs(500));
    EXPECT_EQ(landed[1].message, ShortMessage::noteOff(10, 37));
    EXPECT_EQ(landed[2].message, kOther);
}

// A cancel names the first beat not played: what is due before it sounds, whether or not it
// has been rendered yet.
TEST_F(TimelineTest, CancelDropsTheClicksDueFromItsMomentOn) {
    timeline.schedule(kClick, {0, 0});     // sounds at 45 ms
    timeline.schedule(kClick, {100, 0.5}); // 145.5 ms: a beat played, not heard yet
    timeline.schedule(kOther, {200, 0});   // 245 ms: a beat not played
    timeline.send(ShortMessage::programChange(1, 20));
    const auto first = renderMs(100);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].frame, frameOfMs(45));
    timeline.cancelFrom({200, 0});
    timeline.send(kOther); // sent after the cancel: still plays
    const auto rest = renderMs(400);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].message, kOther);
    EXPECT_EQ(rest[0].frame, frameOfMs(100));
    EXPECT_EQ(rest[1].message, kClick);
    EXPECT_EQ(rest[1].frame, frameOfMs(145.5));
    EXPECT_FALSE(timeline.hasQueued());
}

TEST_F(TimelineTest, SplitsTheBlockAtEveryClickAndAcrossBlocks) {
    // Sub-millisecond due times land on their own frame, wherever the block boundaries are.
    const std::vector<double> dueMs{0.25, 7.5, 7.52, 19.99, 20.0, 33.3};
    for (double due : dueMs) {
        const double whole = std::floor(due);
        timeline.schedule(kClick, {static_cast<std::int32_t>(whole), due - whole});
    }
    std::vector<Applied> landed;
    for (int i = 0; i < 30; ++i) {
        for (const auto& a : renderMs(3.3)) {
            landed.push_back(a);
        }
    }
    ASSERT_EQ(landed.size(), dueMs.size());
    for (std::size_t i = 0; i < dueMs.size(); ++i) {
        EXPECT_EQ(landed[i].frame, frameOfMs(dueMs[i] + kDelayMs)) << "click " << i;
    }
}

TEST_F(TimelineTest, ClicksQueuedWhileNoStreamPlayedAreDroppedNotBurst) {
    timeline.schedule(kClick, {-1000, 0}); // long past when the stream came back
    timeline.schedule(kClick, {-30, 0});   // still ahead of its moment, 15 ms from now
    timeline.send(kOther);
    timeline.dropStale({0, 0});
    const auto landed = renderMs(100);
    ASSERT_EQ(landed.size(), 2u);
    EXPECT_EQ(landed[0].message, kOther);
    EXPECT_EQ(landed[1].frame, frameOfMs(15));
}

// The engine's clicks through the real timeline, rendered 30 ms ahead of where the sound
// plays as the clock goes on: whether a played beat is heard when Sound OFF or a new START
// comes right after it. A beat played with sound on sounds; one not played yet does not.
class TimelineClicks final : public engine::ClickScheduler {
public:
    explicit TimelineClicks(ClickTimeline& timeline) : timeline_(timeline) {}
    void schedule(ShortMessage message, TickTime due) override { timeline_.schedule(message, due); }
    void cancelFrom(TickTime from) override { timeline_.cancelFrom(from); }
    double lookAheadMs() const override { return kLookAheadMs; }
    void setRunGoing(bool) override {}
    double heardDelayMs() const override { return kDelayMs; }

private:
    ClickTimeline& timeline_;
};

struct PlayedClickCase {
    const char* name;
    enum class Action { SoundOff, StartAgain } action;
    // When it comes against the tick at 2000 that plays beat 2 (due then, at 120 BPM); the
    // run is stopped (STOP at 1800) for a new START, so beat 2 is the one the stop lands on.
    int afterTheTickMs;
    bool beatTwoHeard;
};
void PrintTo(const PlayedClickCase& row, std::ostream* os) {
    *os << row.name;
}

class PlayedClickTest : public ::testing::TestWithParam<PlayedClickCase> {};

TEST_P(PlayedClickTest, ABeatPlayedWithSoundOnIsHeard) {
    const PlayedClickCase& row = GetParam();
    test::ManualTickClock clock(1000);
    ClickTimeline timeline{kDelayMs};
    timeline.startStream({0, 0}, 0);
    timeline.observe({0, 0}, 0); // frame 0 plays at tick 0
    RecordingTarget target{timeline};
    TimelineClicks clicks{timeline};
    engine::MetronomeState state;
    test::RecordingFlightView view;
    test::FakeBeatTimer timer;
    test::FakeTransportControls controls;
    controls.tempo = "120";
    engine::BeatEngine engine{state, clock, clicks, view, timer};
    engine::Transport transport{state, engine, controls};
    engine.loadDefaults();
    transport.loadValues();

    constexpr double kAheadMs = 30;
    std::vector<float> block(2 * static_cast<std::size_t>(kRate / 100));
    const auto renderUntil = [&](double ms) {
        while (static_cast<double>(timeline.renderedFrames()) / kRate * 1000 < ms + kAheadMs) {
            target.blockStarts();
            timeline.render(target, block);
        }
    };
    const auto runUntil = [&](std::uint32_t ms) {
        while (static_cast<std::uint32_t>(clock.nowMs()) < ms) {
            clock.advance(1);
            if (timer.armed && (clock.nowMs() - 1000) % engine::kBeatTimerIntervalMs == 0) {
                engine.onBeatTimerTick();
            }
            renderUntil(clock.nowMs());
        }
    };
    transport.startStop(); // at 1000: beats due at 1000, 1500, 2000 (beat 2), ...
    const bool startAgain = row.action == PlayedClickCase::Action::StartAgain;
    if (startAgain) {
        runUntil(1800);
        transport.startStop(); // STOP: lands on beat 2
    }
    runUntil(static_cast<std::uint32_t>(2000 + row.afterTheTickMs));
    ASSERT_EQ(state.beatCount, row.afterTheTickMs >= 0 ? 3 : 2);
    if (startAgain) {
        transport.startStop();
    } else {
        transport.soundSwitch(engine::SoundSwitch::Off);
    }
    runUntil(3000);

    const auto heardNear = [&](double ms) {
        for (const auto& a : target.applied) {
            if (a.message.kind() == engine::message_kind::kNoteOn &&
                std::abs(static_cast<double>(a.frame) - ms * kRate / 1000) < 2) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(heardNear(1500 + kDelayMs)) << "beat 1, played long before";
    EXPECT_EQ(heardNear(2000 + kDelayMs), row.beatTwoHeard);
    if (startAgain) {
        EXPECT_TRUE(heardNear(2000 + row.afterTheTickMs + kDelayMs)) << "the new run's first beat";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, PlayedClickTest,
    ::testing::Values(
        PlayedClickCase{"SoundOff1msAfter", PlayedClickCase::Action::SoundOff, 1, true},
        PlayedClickCase{"SoundOff5msAfter", PlayedClickCase::Action::SoundOff, 5, true},
        PlayedClickCase{"SoundOff25msAfter", PlayedClickCase::Action::SoundOff, 25, true},
        PlayedClickCase{"SoundOffBeforeItPlays", PlayedClickCase::Action::SoundOff, -10, false},
        PlayedClickCase{"Start1msAfterTheStopsBeat", PlayedClickCase::Action::StartAgain, 1, true},
        PlayedClickCase{"Start5msAfterTheStopsBeat", PlayedClickCase::Action::StartAgain, 5, true},
        PlayedClickCase{"Start25msAfterTheStopsBeat", PlayedClickCase::Action::StartAgain, 25,
                        true},
        PlayedClickCase{"StartBeforeTheStopLands", PlayedClickCase::Action::StartAgain, -10,
                        false}),
    test::CaseName{});

} // namespace
} // namespace ravolin::sound
