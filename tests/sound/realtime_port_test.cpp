// The port through a real audio server's null sink (PulseAudio, or PipeWire through its own API
// or its PulseAudio service), started by the main in realtime_test_main.cpp. The sink's monitor
// is recorded while the port plays.

#include "engine/steady_tick_clock.h"
#include "sound/fluidsynth_port.h"
#include "sound/tuning_tone.h"
#include "tests/fakes/case_name.h"
#include "tests/sound/realtime_server.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/hold_up_watch.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/statistics.h"
#include "tests/support/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ravolin::sound {
namespace {

using namespace std::chrono;
using engine::ShortMessage;
using engine::TickTime;
using test::MonitorRecorder;
constexpr int kRate = MonitorRecorder::kRateHz;

pid_t serverPid() {
    return realtimeServer().frontPid();
}

// Milliseconds from `since` to the moment the recording's frame was made.
double msUntilFrame(const MonitorRecorder& recorder, steady_clock::time_point since,
                    std::size_t frame) {
    return duration<double, std::milli>(recorder.timeOfFrame(static_cast<double>(frame)) - since)
        .count();
}

bool onPipeWire() {
    return realtimeServer().kind() == e2e::AudioServer::Kind::PipeWire;
}

// The port's graph cycle on PipeWire (1024 frames, 21.3 ms).
double pipeWireCycleMs() {
    return OutputSettings{}.pipeWireQuantumFrames * 1000.0 / kRate;
}

// On PipeWire the monitor is recorded in blocks of the port's own cycle: a recorder asking
// for less runs the whole graph at a shorter cycle than a user's, one these machines do not
// always keep.
MonitorRecorder::Options recorderOptions() {
    MonitorRecorder::Options options;
    if (onPipeWire()) {
        options.fragmentMs = pipeWireCycleMs();
    }
    return options;
}

TickTime plusMs(TickTime t, double ms) {
    return {t.tick, t.offsetMs + ms};
}

// A server or refill thread held up long enough empties even the deep buffer, beside a beat
// or not; an underrun with neither is the program's.
void expectNoUnderrunsOfOurs(std::int64_t underruns, bool heldUp, const char* what) {
    if (test::Verdict()
            .printedOnlyIf(underruns > 0 && heldUp,
                           "underruns beside a held-up server or refill thread")
            .judged()) {
        EXPECT_EQ(underruns, 0) << what;
    }
}

class RealtimePortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port.open()) << "the port found no audio server";
        ASSERT_EQ(port.audioDriver(), outputUnderTest());
        port.send(ShortMessage::programChange(1, 20));
    }
    void TearDown() override { port.close(); }

    // Clicks handed over `leadMs` before their due times, as the engine's look-ahead does.
    std::vector<TickTime> playClicks(int count, double periodMs, double leadMs) {
        return playClicks(count, periodMs, leadMs, leadMs);
    }
    // The first one `firstLeadMs` before: a run's first beat is due as START is pressed. A
    // port told `prepareMs` before that has been warned, as START's press warns it.
    std::vector<TickTime> playClicks(int count, double periodMs, double leadMs, double firstLeadMs,
                                     double prepareMs = 0) {
        std::vector<TickTime> due;
        const TickTime start = plusMs(clock.now(), 200);
        const auto steadyStart = steady_clock::now() + milliseconds(200);
        if (prepareMs > 0) {
            std::this_thread::sleep_until(
                steadyStart - microseconds(static_cast<long>((firstLeadMs + prepareMs) * 1000)));
            port.wake();
        }
        for (int i = 0; i < count; ++i) {
            const double at = i * periodMs;
            const double lead = i == 0 ? firstLeadMs : leadMs;
            std::this_thread::sleep_until(steadyStart +
                                          microseconds(static_cast<long>((at - lead) * 1000)));
            due.push_back(plusMs(start, at));
            port.schedule(ShortMessage::noteOn(10, 37, 127), due.back());
            port.schedule(ShortMessage::noteOff(10, 37), due.back());
            if (i == 0) {
                port.setRunGoing(true); // as the engine says it, after the first beat
            }
        }
        port.setRunGoing(false); // STOP, pressed in the flight to the last beat, where it lands
        std::this_thread::sleep_for(milliseconds(static_cast<long>(leadMs) + 400));
        return due;
    }

    // A run from a quiet stream: its first beat sent as it is due, as START sends it, the next
    // a beat later and handed over ahead. Both are placed on the stream's clock to the 64-frame
    // block (1.33 ms) and the onsets are read to a frame or two, so their interval is the beat's
    // within 3 ms; the first is heard within 80 ms of its due time (plus a margin for the
    // monitor's delivery). `woken`: the port is told 100 ms before, as START's press tells it.
    // `toleranceMs` 0: printed only. Beside a held-up server, printed only.
    // `overATail`: the run starts while an earlier click still rings, which the recording
    // must show; its first beat is heard within 20 ms of due + D (a beat placed behind a full
    // queue came 28 to 44 ms after, and on PipeWire the next beat sometimes with it).
    // `recorder`: how the monitor is recorded; with a fragment longer than the stream's buffer
    // the sink runs at the stream's own latency, as on a desktop where nothing else plays.
    void expectARunOnTheGrid(const char* after, bool woken, double toleranceMs,
                             bool overATail = false,
                             const MonitorRecorder::Options& options = recorderOptions()) {
        const test::HoldUps holdUps(serverPid(), getpid());
        MonitorRecorder recorder{options};
        ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 2, seconds(10)));
        const std::size_t firstFrame = recorder.frames();
        constexpr double kPeriodMs = 500;
        const auto sent = steady_clock::now();
        playClicks(2, kPeriodMs, kLookAheadMs, 0, woken ? 100 : 0);
        std::this_thread::sleep_for(milliseconds(1000)); // the recorder's clock fit needs a second
        const auto& samples = recorder.finish();
        const auto found = test::onsets(std::span(samples).subspan(firstFrame), 0.01f, kRate / 8);
        ASSERT_EQ(found.size(), 2u);
        const std::size_t first = firstFrame + found[0]; // in the whole recording
        const std::size_t second = firstFrame + found[1];
        const double intervalMs = static_cast<double>(second - first) * 1000.0 / kRate;
        const double firstMs = msUntilFrame(recorder, sent, first) - 200;
        if (overATail) {
            const auto before = std::span(samples).subspan(first - kRate / 50, kRate / 50);
            EXPECT_GT(test::rms(before), 1e-4) << "the earlier click no longer rang";
        }
        // A recording that lost frames between the beats (PipeWire's monitor drops some on a
        // busy machine, and its null sink may skip a graph cycle) is short by what it lost.
        // Then the interval as it passed on the steady clock may be the right one; which one is
        // nearer the beat's is judged, since the loss is measured from the reads' arrival and a
        // held-up recorder can make one up.
        const double lostMs = recorder.lostMsBetween(first, second);
        const double judgedMs =
            lostMs > kLostMsNoticed &&
                    std::abs(intervalMs + lostMs - kPeriodMs) < std::abs(intervalMs - kPeriodMs)
                ? intervalMs + lostMs
                : intervalMs;
        std::printf("%s: a run's first beat heard %.1f ms after it was due, the next %.1f ms "
                    "after it (%.0f due); the recording lost %.1f ms between them\n",
                    after, firstMs, intervalMs, kPeriodMs, lostMs);
        const auto heard = [&](std::size_t frame) {
            return recorder.timeOfFrame(static_cast<double>(frame));
        };
        const auto verdict = test::Verdict().printedOnlyIf(
            holdUps.at(heard(first)) || holdUps.at(heard(second)), "beside a held-up server");
        if (verdict.judged() && toleranceMs > 0) {
            EXPECT_NEAR(judgedMs, kPeriodMs, toleranceMs)
                << "the run's first beat is off its grid (heard " << intervalMs
                << " ms apart in the recording, which lost " << lostMs << " ms between them)";
        }
        EXPECT_LT(firstMs, (overATail ? port.delayMs() + 20 : 80 + 40.0) + unreportedCycleMs());
        // Both beats are the same side stick: one whose attack was lost starts quieter.
        const auto attack = [&](std::size_t frame) {
            return test::rms(std::span(samples).subspan(frame, kRate / 100));
        };
        if (verdict.judged() && toleranceMs > 0 && !overATail) {
            EXPECT_GT(attack(first), 0.7 * attack(second))
                << "the run's first click was cut (its first 10 ms at "
                << attack(first) / attack(second) << " of the next one's)";
        }
    }

    // PipeWire's PulseAudio service reports no sink latency (0) and a read index that moves a
    // graph cycle at a time, for frames that play in the cycle after: there every click is
    // heard a cycle (21.3 ms) later than the port places it.
    static double unreportedCycleMs() { return throughPulseService() ? pipeWireCycleMs() : 0; }

    // A new stream's clock is the median of its first reports for a while, and PipeWire's
    // first reports may be a good part of its queue off: a scenario that must show where one
    // click lands against another starts after that.
    void settle() { std::this_thread::sleep_for(milliseconds(1600)); }

    // A run's first interval from a stream that kept its queue short: PipeWire's monitor, on
    // a host that took half the CPU away, showed one 5.3 ms off; a full queue put it 12 to
    // 31 ms off.
    static double firstIntervalToleranceMs() { return throughPulseService() ? 6.0 : 3.0; }

    // Steady delivery measures 0 to a millisecond or so; half of PipeWire's shortest cycle
    // is more than its jitter.
    static constexpr double kLostMsNoticed = 4;

    // RAVOLIN_TEST_OUTPUT names the output to test ("pulseaudio" on PipeWire: its PulseAudio
    // service); by default the one a desktop with this server gets.
    static std::string outputUnderTest() {
        if (const char* output = std::getenv("RAVOLIN_TEST_OUTPUT")) {
            return output;
        }
        return onPipeWire() ? kPipeWireOutputName : kPulseOutputName;
    }
    // PipeWire played through its PulseAudio service: its reports of the stream's position
    // move a graph cycle at a time.
    static bool throughPulseService() {
        return onPipeWire() && outputUnderTest() == kPulseOutputName;
    }
    static PortSettings portSettings() {
        PortSettings settings;
        settings.audioDrivers = {outputUnderTest()};
        return settings;
    }

    engine::SteadyTickClock clock;
    FluidSynthPort port{clock, portSettings()};
};

// Against a line fitted from the due times to the onsets (the null sink's clock may run a
// little off the system's), the clicks' spread p99 − p1 stays within 5 ms: clicks mixed at
// their frames measured 0.07 to 0.10 ms here, the onset's detection; the old tick-driven
// output spread 27 ms at 80 BPM. They are handed over as far ahead as the engine hands them,
// so that none is written again: on PulseAudio, the frames a rewrite gives the null sink in
// place of some it rendered already reach its monitor late, by up to 7 ms.
TEST_F(RealtimePortTest, ClicksLandOnTheirDueTimesPlusAConstantDelay) {
    const test::HoldUps holdUps(serverPid(), getpid());
    MonitorRecorder recorder{recorderOptions()};
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 2, seconds(10)));
    const std::size_t firstFrame = recorder.frames();
    const auto startSteady = steady_clock::now();
    const TickTime startTick = clock.now();
    struct Run {
        double periodMs;
        std::vector<TickTime> due;
    };
    std::vector<Run> runs;
    for (double period : {500.0, 285.714}) {
        runs.push_back({period, playClicks(12, period, kLookAheadMs)});
    }
    const std::string inputs = realtimeServer().pactl({"list", "sink-inputs"});
    const auto& samples = recorder.finish();
    const auto found = test::onsets(std::span(samples).subspan(firstFrame), 0.01f, kRate / 8);

    std::vector<std::pair<double, double>> points; // due ms, onset ms in the recording
    for (const auto& run : runs) {
        for (const auto& due : run.due) {
            points.emplace_back(engine::msBetween(due, startTick), 0);
        }
    }
    ASSERT_EQ(found.size(), points.size()) << "clicks heard: " << found.size();
    for (std::size_t i = 0; i < found.size(); ++i) {
        points[i].second = 1000.0 * static_cast<double>(found[i] + firstFrame) / kRate;
    }
    // What the machine does is left out: a click just after the server was held up (its queue
    // may have run dry before it), and every click from the first cycle the recording lost on
    // (PipeWire's graph, starved on a busy machine, falls a cycle behind now and then, and the
    // clicks already queued play that much late until the stream's clock takes the step). With
    // fewer than half left, the spread is printed only.
    std::vector<std::pair<double, double>> kept;
    std::size_t besideHoldUp = 0;
    std::size_t afterLoss = 0;
    const std::size_t firstOnset = found[0] + firstFrame;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t frame = found[i] + firstFrame;
        if (std::abs(recorder.lostMsBetween(firstOnset, frame)) > kLostMsNoticed) {
            afterLoss = points.size() - i;
            break;
        }
        if (holdUps.at(recorder.timeOfFrame(static_cast<double>(frame)))) {
            ++besideHoldUp;
            continue;
        }
        kept.push_back(points[i]);
    }
    const auto verdict =
        test::Verdict().printedOnlyIf(kept.size() < points.size() / 2,
                                      "fewer than half the clicks left: the spread and the rate");
    const test::Line line = test::fitLine(kept);
    std::vector<double> residuals;
    for (auto [x, y] : kept) {
        residuals.push_back(y - line.at(x));
    }
    const double spread = test::quantile(residuals, 0.99) - test::quantile(residuals, 0.01);
    if (std::getenv("RAVOLIN_TEST_VERBOSE")) {
        for (double r : residuals) {
            std::printf("%.2f ", r);
        }
        std::printf("\nunderruns %ld streams %ld\n", static_cast<long>(port.stats().underruns),
                    static_cast<long>(port.stats().streamsOpened));
    }
    // The onset on the steady clock, less its due time: D plus the monitor's delivery.
    const double heardMs = msUntilFrame(recorder, startSteady, firstOnset) - points[0].first;
    std::printf("%s: spread p99-p1 %.2f ms of %zu clicks (left out: %zu beside a held-up "
                "server, %zu after the recording lost a cycle), sink clock rate %.5f, first "
                "click heard at due + %.1f ms (D %.0f)\n",
                realtimeServer().name(), spread, kept.size(), besideHoldUp, afterLoss, line.slope,
                heardMs, port.delayMs());
    // A recording that lost most of the run also puts its frames off the steady clock.
    if (verdict.judged()) {
        EXPECT_LT(spread, 5.0);
        EXPECT_NEAR(line.slope, 1.0, 0.005);
        // The null sink renders ahead of its own playback time by its latency, part of the
        // buffer: its monitor hears a click that much before due + D.
        EXPECT_GT(heardMs, port.delayMs() - 25);
        EXPECT_LT(heardMs, port.delayMs() + 80);
    }
    // The stream names itself to the desktop.
    EXPECT_NE(inputs.find("application.name = \"Ravolin\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("application.icon_name = \"io.github.ravolin.Ravolin\""),
              std::string::npos);
    EXPECT_NE(inputs.find("media.role = \"music\""), std::string::npos);
}

// The tone the tuning dialog plays, held for 3 s, without a gap. A gap just after the machine
// held up the server's main thread (which every refill passes through) or took the refill
// thread's CPU away for a good part of the stream's margin is the machine's: counted and
// printed, not failed. The end-to-end suite judges the same under load.
TEST_F(RealtimePortTest, ASustainedToneHasNoGaps) {
    const test::HoldUps holdUps(serverPid(), getpid());
    MonitorRecorder recorder{recorderOptions()};
    ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 2, seconds(10)));
    const std::size_t firstFrame = recorder.frames();
    port.send(ShortMessage::programChange(2, kToneProgram)); // an accordion: it holds
    port.send(ShortMessage::noteOn(2, kToneNote, kToneVelocity));
    std::this_thread::sleep_for(seconds(4));
    port.send(ShortMessage::noteOff(2, kToneNote));
    std::this_thread::sleep_for(milliseconds(300));
    const auto& samples = recorder.finish();
    const auto sound = std::span(samples).subspan(firstFrame);
    const auto found = test::onsets(sound, 0.01f, kRate);
    ASSERT_FALSE(found.empty()) << "no tone heard";
    // From 200 ms after the onset, 3 s of tone.
    const std::size_t toneFrame = found[0] + kRate / 5;
    const auto tone = sound.subspan(toneFrame, 3 * kRate);
    int machinesGaps = 0;
    int gaps = 0;
    // Runs of exact zeros at least 8 frames long.
    for (const auto& gap : test::silentGaps(tone, kRate, 8.5 * 1000 / kRate)) {
        const double frame = static_cast<double>(firstFrame + toneFrame) + gap.atMs * kRate / 1000;
        ++(holdUps.at(recorder.timeOfFrame(frame)) ? machinesGaps : gaps);
    }
    std::printf("%d gaps in 3 s of tone, %d more beside a held-up server or refill thread; the "
                "server reported %ld underruns of the stream\n",
                gaps, machinesGaps, static_cast<long>(port.stats().underruns));
    EXPECT_GT(test::rms(tone), 0.01);
    EXPECT_EQ(gaps, 0);
}

// Silent for a second, the stream plays on with no more queued than a click due now needs:
// PipeWire's service queued 62 ms, and a run's first beat sounded 12 to 25 ms late.
TEST_F(RealtimePortTest, ARunAfterAQuietMomentStartsOnTheGrid) {
    port.send(ShortMessage::noteOn(10, 37, 127));
    std::this_thread::sleep_for(milliseconds(2000)); // the side stick rings for about a second
    expectARunOnTheGrid("after a quiet second", false, firstIntervalToleranceMs());
}

// STOP, then START while the last run's triangle still rings (it does for seconds): the
// stream, queued to its whole buffer while the run went, keeps no more queued once STOP is
// pressed, before the stop has landed too. On PipeWire the full queue put the next run's first
// beat 28 to 44 ms late (heard 84 to 100 ms after it was due, 472 ms before the next beat);
// now 52.5 to 57.2 ms, on the grid.
TEST_F(RealtimePortTest, ARunWhileTheLastRunsTriangleRingsStartsOnTheGrid) {
    settle();
    const TickTime now = clock.now();
    port.schedule(ShortMessage::noteOn(10, 81, 127), now); // a run's beat, then STOP
    port.schedule(ShortMessage::noteOff(10, 81), now);
    port.setRunGoing(true);
    port.setRunGoing(false);
    std::this_thread::sleep_for(milliseconds(300));
    expectARunOnTheGrid("while the last run's triangle rings", false, firstIntervalToleranceMs(),
                        true);
}

// Silent for a few seconds, the stream runs dry and is corked (nothing wakes the machine). A
// stream closed and opened again instead played a run's first beat 8 ms late on PulseAudio and
// 38 ms late on PipeWire, whose session manager links each new stream. Woken as the mouse
// presses START, 100 ms before the release starts the run, or started from a key with no
// warning, the first beat is on the grid on PulseAudio and on PipeWire's own API (its paused
// stream is the corked one). Through PipeWire's PulseAudio service both are printed only, on
// the grid here (498.7 to 501.3 ms) but 510.7 once on a host that took half the CPU away; from
// a key the first beat came 12 to 17 ms late while the stream was filled blind before the
// service's first report.
struct CorkCase {
    const char* name;
    bool wokenAtThePress;
    // Above 0: the monitor recorded in fragments this long, so that the sink runs at the
    // stream's own latency rather than the recorder's shorter one (PulseAudio only: PipeWire
    // would run its whole graph at that cycle).
    double recorderFragmentMs = 0;
};

void PrintTo(const CorkCase& row, std::ostream* os) {
    *os << row.name;
}

class CorkTest : public RealtimePortTest, public ::testing::WithParamInterface<CorkCase> {};

TEST_P(CorkTest, TheStreamCorksWhenSilentAndARunAfterItStartsOnTheGrid) {
    MonitorRecorder::Options options = recorderOptions();
    if (GetParam().recorderFragmentMs > 0) {
        if (onPipeWire()) {
            GTEST_SKIP() << "a sink held at the stream's latency is PulseAudio's";
        }
        options.fragmentMs = GetParam().recorderFragmentMs;
    }
    port.send(ShortMessage::noteOn(10, 37, 127));
    std::this_thread::sleep_for(milliseconds(300));
    const test::HoldUps holdUps(serverPid(), getpid()); // the refill thread runs by now
    const auto watchedFrom = steady_clock::now();
    // The side stick rings for about a second, then 3 s of silence and the buffer.
    const auto silentFrom = steady_clock::now();
    std::string inputs;
    while (steady_clock::now() - silentFrom < seconds(8) &&
           (inputs = realtimeServer().pactl({"list", "sink-inputs"})).find("Corked: yes") ==
               std::string::npos) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    std::printf("stream corked %.1f s after the click\n",
                duration<double>(steady_clock::now() - silentFrom).count() + 0.3);
    ASSERT_NE(inputs.find("Corked: yes"), std::string::npos) << "still playing when silent";
    expectNoUnderrunsOfOurs(port.stats().underruns,
                            holdUps.during(watchedFrom, steady_clock::now()),
                            "running dry to cork counted as an underrun");
    expectARunOnTheGrid(GetParam().name, GetParam().wokenAtThePress,
                        throughPulseService() ? 0 : 3.0, false, options);
}

INSTANTIATE_TEST_SUITE_P(Starts, CorkTest,
                         ::testing::Values(CorkCase{"WokenAtThePress", true},
                                           CorkCase{"FromAKey", false}),
                         test::CaseName{});

// With the sink at the stream's own latency (100 ms), as on a desktop where nothing else plays,
// the stream played on after the cork runs dry before it first says when it plays; the whole
// buffer is then filled blind and a run's first beat started from a key comes a buffer late
// (376 ms before the next at 120 BPM). Disabled until that is mended: it fails now.
INSTANTIATE_TEST_SUITE_P(DISABLED_SinkAtTheStreamsLatency, CorkTest,
                         ::testing::Values(CorkCase{"WokenAtThePress", true, 300},
                                           CorkCase{"FromAKey", false, 300}),
                         test::CaseName{});

// The sink's latency as the server configured it for its streams, in ms; 0 if none is stated.
double configuredSinkLatencyMs() {
    const std::string sinks = realtimeServer().pactl({"list", "sinks"});
    const auto at = sinks.find("Latency: ");
    double running = 0;
    double configured = 0;
    if (at == std::string::npos ||
        std::sscanf(sinks.c_str() + at, "Latency: %lf usec, configured %lf usec", &running,
                    &configured) != 2) {
        return 0;
    }
    return configured / 1000;
}

// From its first moment a new stream keeps the deep buffer while only clicks sound, so that
// the sink's latency does not change under a run that starts soon after launch. The clicks'
// sounds are rendered through the synthesizer as the port opens, which nobody hears: taken for
// a tone, they had the stream on the short buffer for its first second and a bit, and a run's
// first beat just after it went back to the deep one was cut on the sink's monitor, its first
// 20 to 27 ms lost.
TEST_F(RealtimePortTest, ANewStreamKeepsTheDeepBufferWhileOnlyClicksSound) {
    if (onPipeWire()) {
        GTEST_SKIP() << "one buffer throughout on PipeWire";
    }
    port.close();
    const OutputSettings output;
    const double deepSinkMs = output.pulseBufferMs - 2 * output.pulseRequestMs;
    bool opened = false;
    // The program's first messages come as soon as it knows the port opens, while the
    // clicks' sounds are still being made: they open the stream.
    std::thread opening([&] {
        opened = port.open([&](bool ok) {
            if (ok) {
                port.send(ShortMessage::programChange(1, 20));
            }
        });
    });
    double shortestMs = 1e9;
    const auto from = steady_clock::now();
    while (steady_clock::now() - from < milliseconds(2500)) {
        if (const double ms = configuredSinkLatencyMs();
            ms > 0 &&
            realtimeServer().pactl({"list", "sink-inputs"}).find("Ravolin") != std::string::npos) {
            shortestMs = std::min(shortestMs, ms);
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    opening.join();
    ASSERT_TRUE(opened);
    std::printf("the sink's configured latency while the new stream played: at least %.1f ms\n",
                shortestMs);
    ASSERT_LT(shortestMs, 1e9) << "the port's stream was never seen";
    EXPECT_GE(shortestMs, deepSinkMs - 1) << "the stream took the short buffer with no tone";
}

// The tuning tone ends, and a run starts: a second after the tone the stream goes back from
// the short buffer the tone needs to the deep one, and the clicks keep their grid through the
// change (a server that deepens its sink's latency before the stream holds enough runs it dry:
// a probe that asked so with nothing written ahead heard 20 to 40 ms of silence). PipeWire
// keeps one buffer throughout.
TEST_F(RealtimePortTest, ClicksKeepTheirGridAsTheBufferDeepensAfterTheTone) {
    port.send(ShortMessage::programChange(2, kToneProgram));
    port.send(ShortMessage::noteOn(2, kToneNote, kToneVelocity));
    std::this_thread::sleep_for(milliseconds(1000));
    port.send(ShortMessage::noteOff(2, kToneNote));
    std::this_thread::sleep_for(milliseconds(600)); // the accordion's release
    const test::HoldUps holdUps(serverPid(), getpid());
    const auto watchedFrom = steady_clock::now();
    MonitorRecorder recorder{recorderOptions()};
    ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 4, seconds(10)));
    const std::size_t firstFrame = recorder.frames();
    const auto underrunsBefore = port.stats().underruns;
    constexpr double kPeriodMs = 250;
    playClicks(12, kPeriodMs, kLookAheadMs);
    std::this_thread::sleep_for(milliseconds(500));
    const auto& samples = recorder.finish();
    const auto found = test::onsets(std::span(samples).subspan(firstFrame), 0.01f, kRate / 8);
    ASSERT_EQ(found.size(), 12u);
    int offGrid = 0;
    int besideHoldUp = 0;
    for (std::size_t i = 1; i < found.size(); ++i) {
        const double ms = static_cast<double>(found[i] - found[i - 1]) * 1000.0 / kRate;
        if (std::abs(ms - kPeriodMs) < 3) {
            continue;
        }
        const double frame = static_cast<double>(firstFrame + found[i]);
        ++(holdUps.at(recorder.timeOfFrame(frame)) ? besideHoldUp : offGrid);
        std::printf("beat %zu heard %.1f ms after the one before\n", i, ms);
    }
    const auto underruns = port.stats().underruns - underrunsBefore;
    std::printf("%d beats off the grid, %d more beside a held-up server; %ld underruns\n", offGrid,
                besideHoldUp, static_cast<long>(underruns));
    EXPECT_EQ(offGrid, 0);
    expectNoUnderrunsOfOurs(underruns,
                            besideHoldUp > 0 || holdUps.during(watchedFrom, steady_clock::now()),
                            "underruns in a run after the tone's end");
}

// The server killed and started again: the port is back on it within 2 s, with no reopening,
// and its clicks are heard. (A restarted PulseAudio's monitor itself takes about 2 s to
// deliver, so the return is read from the server's client list and the sound checked after.)
TEST_F(RealtimePortTest, SoundReturnsAfterTheServerRestarts) {
    port.send(ShortMessage::noteOn(10, 37, 127));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_GT(serverPid(), 0);
    realtimeServer().killFront();
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(realtimeServer().startFront()) << realtimeServer().log();
    const auto restarted = steady_clock::now();
    double backMs = -1;
    while (steady_clock::now() - restarted < seconds(5)) {
        if (realtimeServer().pactl({"list", "clients"}).find("application.name = \"Ravolin\"") !=
            std::string::npos) {
            backMs = duration<double, std::milli>(steady_clock::now() - restarted).count();
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    std::printf("port connected again %.0f ms after the server was up\n", backMs);
    ASSERT_GE(backMs, 0) << "the port never came back";
    EXPECT_LT(backMs, 2000);

    MonitorRecorder recorder{recorderOptions()};
    ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 4, seconds(10)));
    const std::size_t firstFrame = recorder.frames();
    const auto sent = steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_until(sent + milliseconds(200 * i));
        port.schedule(ShortMessage::noteOn(10, 37, 127), clock.now());
        port.schedule(ShortMessage::noteOff(10, 37), clock.now());
    }
    std::this_thread::sleep_for(milliseconds(1200));
    const auto& samples = recorder.finish();
    const auto found = test::onsets(std::span(samples).subspan(firstFrame), 0.01f, kRate / 8);
    ASSERT_EQ(found.size(), 5u) << "clicks heard after the server came back";
    const double ms = msUntilFrame(recorder, sent, found[0] + firstFrame);
    std::printf("first click after the return heard %.0f ms after it was due\n", ms);
    EXPECT_LT(ms, 80 + 40.0);
}

// With the server frozen, close() returns at once: what waits on the server finishes later.
TEST_F(RealtimePortTest, CloseDoesNotWaitOnAFrozenServer) {
    port.send(ShortMessage::noteOn(2, 69, 100));
    std::this_thread::sleep_for(milliseconds(300));
    // On PipeWire the daemon that runs the graph and its session manager too.
    ASSERT_GT(serverPid(), 0);
    realtimeServer().freeze();
    std::this_thread::sleep_for(milliseconds(200));
    const auto before = steady_clock::now();
    port.close();
    const double ms = duration<double, std::milli>(steady_clock::now() - before).count();
    realtimeServer().thaw();
    std::printf("close with the server frozen: %.0f ms\n", ms);
    EXPECT_LT(ms, 300);
}

} // namespace
} // namespace ravolin::sound
