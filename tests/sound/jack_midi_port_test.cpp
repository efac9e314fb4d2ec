// The JACK MIDI output against a real server (jackd's dummy backend, or PipeWire through its
// JACK library when run under pw-jack with --pipewire), heard by a recorder that keeps each
// event's frame: what the engine and the tone hand over comes out byte for byte, in order,
// each click on the frame of its due time plus D; and the server's faults.

#include "sound/jack_midi_port.h"

#include "engine/beat_engine.h"
#include "engine/metronome_state.h"
#include "engine/steady_tick_clock.h"
#include "engine/transport.h"
#include "sound/midi_startup.h"
#include "sound/tuning_tone.h"
#include "tests/fakes/fake_beat_timer.h"
#include "tests/fakes/fake_transport_controls.h"
#include "tests/fakes/recording_flight_view.h"
#include "tests/fakes/recording_midi_out.h"
#include "tests/sound/jack_backend.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravolin::sound {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::JackMidiRecorder;

const engine::SteadyTickClock theClock;

// The lines the port says, kept for the checks.
struct Said {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::string all() {
        const std::lock_guard lock(mutex);
        std::string text;
        for (const auto& l : lines) {
            text += l + "\n";
        }
        return text;
    }
};

// What the engine hands to its scheduler (what the embedded synthesizer is given), passed on
// to the port.
class TeeClicks final : public engine::ClickScheduler {
public:
    explicit TeeClicks(JackMidiPort& port) : port_(port) {}
    struct Scheduled {
        engine::ShortMessage message;
        engine::TickTime due;
        bool cancelled = false;
    };
    void schedule(engine::ShortMessage message, engine::TickTime due) override {
        scheduled.push_back({message, due});
        port_.schedule(message, due);
    }
    void cancelFrom(engine::TickTime from) override {
        for (auto& s : scheduled) {
            s.cancelled = s.cancelled || engine::msBetween(s.due, from) >= 0;
        }
        port_.cancelFrom(from);
    }
    double lookAheadMs() const override { return port_.lookAheadMs(); }
    void setRunGoing(bool going) override { port_.setRunGoing(going); }
    double heardDelayMs() const override { return port_.heardDelayMs(); }
    std::vector<Scheduled> scheduled;

private:
    JackMidiPort& port_;
};

// Messages sent to the tone's device, recorded and passed on to the port.
class TeeMidi final : public engine::MidiOut {
public:
    explicit TeeMidi(JackMidiPort& port) : port_(port) {}
    bool open() override { return true; }
    void send(engine::ShortMessage message) override {
        recorded.send(message);
        port_.send(message);
    }
    void close() override {}
    test::RecordingMidiOut recorded;

private:
    JackMidiPort& port_;
};

class NoDialog final : public TuneDialogControls {
public:
    void setToneButtonCaption(const std::string&) override {}
    void focusCloseButton() override {}
    void armCloseTimer() override {}
    void disarmCloseTimer() override {}
    void closeDialog() override {}
};

std::vector<std::uint32_t> packedOf(const std::vector<JackMidiRecorder::Event>& events) {
    std::vector<std::uint32_t> packed;
    for (const auto& e : events) {
        packed.push_back(e.packed());
    }
    return packed;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class JackMidiPortTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(backend().ensureRunning()) << backend().log();
        recorder = JackMidiRecorder::open(recorderName());
        ASSERT_TRUE(recorder) << "the recorder found no server";
    }

    static std::string recorderName() { return "ravolin_rec"; }

    JackMidiSettings settings() {
        JackMidiSettings s;
        s.destination = recorder->portName();
        s.say = said.sink();
        return s;
    }

    // The tick clock and JACK's clock read together: due times in JACK's µs.
    struct ClockPair {
        engine::TickTime tick;
        std::uint64_t us;
    };
    ClockPair clocks() const { return {theClock.now(), recorder->nowUs()}; }
    static double usAt(const ClockPair& pair, engine::TickTime at) {
        return static_cast<double>(pair.us) + 1000.0 * engine::msBetween(at, pair.tick);
    }

    Said said;
    std::unique_ptr<JackMidiRecorder> recorder;
};

// ---- A run, Sound OFF and STOP, through the real engine at three tempos ----

struct RunCase {
    int bpm;
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.bpm << " BPM";
}

class JackRunTest : public JackMidiPortTest, public ::testing::WithParamInterface<RunCase> {};

// The engine on the real clock, its 20 ms timer fired by this thread as the toolkit would.
struct LiveEngine {
    explicit LiveEngine(engine::ClickScheduler& clicks)
        : engine(state, theClock, clicks, view, timer) {
        engine.loadDefaults();
        transport.loadValues();
    }
    void runFor(std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        auto next = Clock::now();
        while (next < until) {
            next += std::chrono::milliseconds(engine::kBeatTimerIntervalMs);
            std::this_thread::sleep_until(next);
            if (timer.armed) {
                engine.onBeatTimerTick();
            }
        }
    }
    engine::MetronomeState state;
    test::RecordingFlightView view;
    test::FakeBeatTimer timer;
    test::FakeTransportControls controls;
    engine::BeatEngine engine;
    engine::Transport transport{state, engine, controls};
};

TEST_P(JackRunTest, EveryClickOnItsFrameByteForByte) {
    JackMidiPort port(theClock, settings());
    ASSERT_TRUE(port.open()) << said.all();
    TeeClicks clicks(port);
    LiveEngine live(clicks);
    const double periodMs = 60000.0 / GetParam().bpm;
    const auto beats = [&](double n) {
        return std::chrono::milliseconds(static_cast<int>(n * periodMs));
    };
    live.controls.tempo = std::to_string(GetParam().bpm);
    const ClockPair pair = clocks();
    live.transport.startStop();
    // Just before a beat, whose click has been handed over: Sound OFF takes it back.
    live.runFor(beats(9) - 40ms);
    live.transport.soundSwitch(engine::SoundSwitch::Off);
    live.runFor(beats(1.5));
    live.transport.soundSwitch(engine::SoundSwitch::On);
    live.runFor(beats(2.5));
    live.transport.startStop(); // lands on the next beat
    live.runFor(beats(2) + 100ms);

    std::vector<TeeClicks::Scheduled> expected;
    for (const auto& s : clicks.scheduled) {
        if (!s.cancelled) {
            expected.push_back(s);
        }
    }
    const auto events = recorder->events();
    std::vector<std::uint32_t> expectedPacked;
    for (const auto& s : expected) {
        expectedPacked.push_back(s.message.packed);
    }
    ASSERT_EQ(packedOf(events), expectedPacked) << said.all();
    ASSERT_GT(clicks.scheduled.size(), expected.size()) << "Sound OFF took back no click";

    // Each event against its due time + D on JACK's clock, in frames; and the intervals
    // between beats next to each other, against the due times' own.
    const double rate = recorder->rateHz();
    const double delayUs = 1000.0 * port.delayMs();
    std::vector<double> errors;
    std::vector<double> intervalErrors;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const double dueUs = usAt(pair, expected[i].due) + delayUs;
        errors.push_back((static_cast<double>(events[i].us) - dueUs) * rate / 1e6);
        if (i >= 2 && expected[i].message.kind() == engine::message_kind::kNoteOn) {
            const double dueFrames =
                engine::msBetween(expected[i].due, expected[i - 2].due) * rate / 1000.0;
            if (std::abs(dueFrames - periodMs * rate / 1000.0) < 1) {
                intervalErrors.push_back(
                    static_cast<double>(events[i].frame - events[i - 2].frame) - dueFrames);
            }
        }
    }
    const double spread =
        test::quantile(intervalErrors, 0.99) - test::quantile(intervalErrors, 0.01);
    std::printf("  %d BPM: %zu events, D %.2f ms, heard %.2f ms; on due + D: %.1f .. %.1f frames; "
                "intervals (%zu) off their due by %.2f .. %.2f frames, p99-p1 %.2f; late %lld\n",
                GetParam().bpm, events.size(), port.delayMs(), port.heardDelayMs(),
                test::quantile(errors, 0), test::quantile(errors, 1), intervalErrors.size(),
                test::quantile(intervalErrors, 0), test::quantile(intervalErrors, 1), spread,
                static_cast<long long>(port.stats().lateClicks));
    ASSERT_GE(intervalErrors.size(), 6u);
    EXPECT_LE(spread, 1.0 + 1e-9);
    for (double e : intervalErrors) {
        EXPECT_LE(std::abs(e), 1.0) << "an interval off its due interval";
    }
    // A frame's rounding either way, and JACK's own mapping of frames to time (its filtered
    // cycle start) against the port's, which follows the same cycles more slowly: on a busy
    // machine the two part by a few frames more (5.6 seen under AddressSanitizer beside a whole
    // test run). A click written at its cycle's start instead is off by up to a period.
    for (double e : errors) {
        EXPECT_LE(std::abs(e), 24.0) << "an event off its due time + D (half a ms)";
    }
    EXPECT_EQ(port.stats().lateClicks, 0);
    for (std::size_t i = 1; i < events.size(); i += 2) {
        EXPECT_EQ(events[i].frame, events[i - 1].frame) << "a click's note-off on another frame";
    }
}

INSTANTIATE_TEST_SUITE_P(Tempos, JackRunTest,
                         ::testing::Values(RunCase{80}, RunCase{120}, RunCase{210}),
                         [](const auto& row) { return std::to_string(row.param.bpm) + "Bpm"; });

// ---- The start-up program change, the tone and its seven tunings, and End ----

TEST_F(JackMidiPortTest, ToneAndTuningStepsByteForByteInOrderAndNoteOffAtClose) {
    JackMidiPort port(theClock, settings());
    TeeMidi tee(port);
    ASSERT_TRUE(openMidiOutput(port, [] {})) << said.all();
    tee.recorded.send(engine::ShortMessage::programChange(1, kStartupProgram));
    TuningTone tone(tee);
    NoDialog dialog;
    tone.load();
    tone.startStop(dialog);
    for (int step = 0; step < static_cast<int>(kFineTuningSteps.size()); ++step) {
        tone.pitch(step);
    }
    tone.startStop(dialog);
    tone.startStop(dialog); // sounding again as the program ends
    const auto sentAt = Clock::now();
    port.close();
    const auto closeMs = std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count();

    std::vector<std::uint32_t> expected = tee.recorded.packed();
    expected.push_back(engine::ShortMessage::noteOff(kToneChannel, kToneNote).packed);
    ASSERT_TRUE(waitFor([&] { return recorder->events().size() >= expected.size(); }, 500ms));
    const auto events = recorder->events();
    EXPECT_EQ(packedOf(events), expected);
    // Messages without a due time go out at the start of the next cycle: sent together,
    // they come within a cycle or two, never reordered by their frames.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i].frame, events[i - 1].frame);
        EXPECT_LE(events[i].frame - events.front().frame, 2 * 1024u);
    }
    std::printf("  %zu messages in one cycle; close took %.1f ms\n", events.size(), closeMs);
}

// ---- Faults: what a musician sees when the server is missing, goes, or hangs ----

struct FaultCase {
    const char* name;
    std::function<void(JackMidiPortTest&, Said&)> run;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class JackFaultTest : public JackMidiPortTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(JackFaultTest, Row) {
    GetParam().run(*this, said);
}

// Schedules a click for every 250 ms for as long as it runs, as a run would.
class Clicker {
public:
    explicit Clicker(JackMidiPort& port)
        : thread_([&port](std::stop_token stop) {
              auto due = theClock.now();
              while (!stop.stop_requested()) {
                  due.offsetMs += 250;
                  port.schedule(engine::ShortMessage::noteOn(10, 37, 127), due);
                  std::this_thread::sleep_for(250ms);
              }
          }) {}

private:
    std::jthread thread_;
};

const FaultCase kFaults[] = {
    {"NoServer",
     [](JackMidiPortTest& t, Said& said) {
         JackMidiSettings s;
         s.destination = "anything:in";
         s.say = said.sink();
         t.recorder.reset();
         backend().kill();
         JackMidiPort port(theClock, s);
         const auto before = Clock::now();
         EXPECT_FALSE(port.open());
         EXPECT_LT(Clock::now() - before, 2s) << "waited for a server";
         EXPECT_EQ(said.all(), "no JACK server answered\n");
         EXPECT_FALSE(backend().probe()) << "a server was started on the program's behalf";
         // Silent, not stuck: nothing to send to, nothing thrown.
         port.send(engine::ShortMessage::noteOn(1, 69, 127));
         port.schedule(engine::ShortMessage::noteOn(10, 37, 127), theClock.now());
         EXPECT_EQ(port.heardDelayMs(), 0);
         EXPECT_EQ(port.lookAheadMs(), 0);
     }},
    {"MissingPort",
     [](JackMidiPortTest&, Said& said) {
         JackMidiSettings s;
         s.destination = "nobody:midi_in";
         s.say = said.sink();
         JackMidiPort port(theClock, s);
         EXPECT_FALSE(port.open());
         EXPECT_EQ(said.all(), "no JACK MIDI input named 'nobody:midi_in' to connect to\n");
     }},
    {"NoDestinationConnectsNothing",
     [](JackMidiPortTest& t, Said& said) {
         JackMidiSettings s;
         s.say = said.sink();
         JackMidiPort port(theClock, s);
         ASSERT_TRUE(port.open());
         EXPECT_EQ(port.portName().rfind("Ravolin", 0), 0u) << port.portName();
         port.send(engine::ShortMessage::noteOn(1, 69, 127));
         std::this_thread::sleep_for(100ms);
         EXPECT_TRUE(t.recorder->events().empty());
         EXPECT_EQ(said.all(), "");
     }},
    {"ServerKilledAndRestartedMidRun",
     [](JackMidiPortTest& t, Said& said) {
         JackMidiSettings s = t.settings();
         JackMidiPort port(theClock, s);
         ASSERT_TRUE(port.open());
         port.send(engine::ShortMessage::noteOn(1, 69, 127)); // the tone, held
         Clicker clicker(port);
         ASSERT_TRUE(waitFor([&] { return t.recorder->events().size() >= 3; }, 2s));
         t.recorder.reset();
         backend().kill();
         std::this_thread::sleep_for(700ms);
         ASSERT_TRUE(backend().ensureRunning()) << backend().log();
         const auto answered = Clock::now();
         t.recorder = JackMidiRecorder::open(JackMidiPortTest::recorderName());
         ASSERT_TRUE(t.recorder);
         ASSERT_TRUE(waitFor(
             [&] {
                 for (const auto& e : t.recorder->events()) {
                     if (e.bytes[0] == 0x99) {
                         return true;
                     }
                 }
                 return false;
             },
             3s))
             << said.all();
         const double backMs =
             std::chrono::duration<double, std::milli>(Clock::now() - answered).count();
         std::printf("  clicks back %.0f ms after the server answered\n", backMs);
         EXPECT_LT(backMs, 2000);
         EXPECT_EQ(port.stats().reconnects, 1);
         EXPECT_NE(said.all().find("went away"), std::string::npos) << said.all();
         // What sounded when the server went may still sound on the device: its note-off,
         // once the client reaches it again, before any click.
         EXPECT_EQ(t.recorder->events().front().packed(),
                   engine::ShortMessage::noteOff(1, 69).packed);
     }},
    {"ServerFrozenAtClose",
     [](JackMidiPortTest& t, Said&) {
         JackMidiPort port(theClock, t.settings());
         ASSERT_TRUE(port.open());
         port.send(engine::ShortMessage::noteOn(1, 69, 127));
         std::this_thread::sleep_for(50ms);
         backend().freeze();
         const auto before = Clock::now();
         port.close();
         const double closeMs =
             std::chrono::duration<double, std::milli>(Clock::now() - before).count();
         backend().thaw();
         std::printf("  close took %.0f ms with the server frozen\n", closeMs);
         EXPECT_LT(closeMs, 1000);
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, JackFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ravolin::sound
