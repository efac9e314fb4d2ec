// The built program sending its clicks to a JACK MIDI port (--midi-out), heard by a recorder
// that keeps each event's frame, on a private jackd's dummy backend: START to the first
// click, the beat's intervals to the frame, and what a musician sees when the port or the
// server is missing or the server hangs at End.

#include "tests/e2e/desktop.h"
#include "tests/e2e/fake_input.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"
#include "tests/support/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;

// Checks the program's MIDI clicks as another JACK client receives them, with a server and
// recorder set up anew for each test. clickNoteOns picks the clicks out of the recorded events:
// note-ons on channel 10 with a velocity above zero, which leaves out the start-up program change
// and the note-ons that mean note-off. The tests work the program's buttons, then judge it by
// those events, its printed output, its windows or its exit.
std::vector<test::JackMidiRecorder::Event>
clickNoteOns(const std::vector<test::JackMidiRecorder::Event>& events) {
    std::vector<test::JackMidiRecorder::Event> ons;
    for (const auto& e : events) {
        if (e.bytes[0] == 0x99 && e.bytes[2] > 0) {
            ons.push_back(e);
        }
    }
    return ons;
}

// The recorder is declared after the server and so destroyed before it. A failed assertion in
// SetUp keeps the test's body from running, so the tests use both without checking.
class JackMidiOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(jackd.start()) << jackd.log();
        recorder = test::JackMidiRecorder::open("ravolin_rec");
        ASSERT_TRUE(recorder);
    }
    App::Options withJack(const std::string& destination) const {
        return {{{"JACK_DEFAULT_SERVER", jackd.name()}}, {}, {}, {"--midi-out=" + destination}};
    }
    // The box once, dismissed, and none after; the window goes on.
    static void expectFailureBoxOnce(App& app) {
        const std::string box = app.waitForOtherWindow("Ravolin");
        // A fatal assertion leaves only this function, so a caller has to wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_FALSE(box.empty()) << "no failure box; the program said: " << app.output();
        app.dismissBox(box);
        ASSERT_TRUE(app.waitForMainWindow());
        app.clickStart();
        // At 80 BPM beats are 750 ms apart, so this leaves time for a second one to fall due and
        // bring the box back.
        sleepMs(1200);
        int boxes = 0;
        for (const auto& id : app.windowsNamed("Ravolin")) {
            boxes += id != app.window();
        }
        EXPECT_EQ(boxes, 0) << "the box came up again";
        EXPECT_TRUE(app.process().running());
    }

    // The process id keeps the server names of test processes running side by side apart.
    test::JackServer jackd{"ravolin-e2e-" + std::to_string(::getpid())};
    std::unique_ptr<test::JackMidiRecorder> recorder;
};

TEST_F(JackMidiOutTest, FirstClickSoonAfterStartAndBeatsExactToTheFrame) {
    App app(withJack(recorder->portName()));
    ASSERT_TRUE(app.waitForMainWindow());
    sleepMs(300);
    EXPECT_TRUE(recorder->events().size() == 1 && recorder->events()[0].bytes[0] == 0xC0)
        << "the start-up program change, alone";
    // START's release, when the display server took it, on JACK's clock.
    FakeInput input;
    ASSERT_TRUE(input.ok());
    const auto released =
        input.clickAt(app.window(), ui::layout::kStartButton, Clock::now() + 150ms);
    const auto sinceReleaseUs =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - released).count();
    // The two clocks are joined by elapsed time: if the release was 5000 µs ago and JACK's clock
    // now reads 9000000, it was at 8995000. The readings stand next to each other because time
    // passing between them would make the first click look sooner.
    const double pressedUs =
        static_cast<double>(recorder->nowUs()) - static_cast<double>(sinceReleaseUs);
    sleepMs(4000); // 80 BPM: 5 or 6 beats
    app.clickStart();
    sleepMs(800);
    const auto ons = clickNoteOns(recorder->events());
    ASSERT_GE(ons.size(), 5u);
    const double firstMs = (static_cast<double>(ons.front().us) - pressedUs) / 1000.0;
    std::vector<double> intervals;
    for (std::size_t i = 1; i < ons.size(); ++i) {
        // Taken in frames, the server's own sample count, so that no conversion to microseconds
        // blurs a one-frame error.
        intervals.push_back(static_cast<double>(ons[i].frame - ons[i - 1].frame));
    }
    const double spread = test::quantile(intervals, 0.99) - test::quantile(intervals, 0.01);
    summary("JACK MIDI: START to first click %.1f ms; %zu beats %.0f .. %.0f frames apart "
            "(p99-p1 %.0f)",
            firstMs, ons.size(), test::quantile(intervals, 0), test::quantile(intervals, 1),
            spread);
    EXPECT_LE(firstMs, 40);
    EXPECT_LE(spread, 1);
    // A beat lasts 60 / 80 = 0.75 s, which is 36000 frames at 48000 a second.
    EXPECT_NEAR(test::median(intervals), 36000, 1) << "80 BPM at 48 kHz";
    EXPECT_EQ(app.output().find("ravolin:"), std::string::npos) << app.output();
}

// The name both picks the fault to set up and becomes the test's name; says is text the program
// has to print.
struct JackFault {
    const char* name;
    const char* says;
};

class JackMidiFaultTest : public JackMidiOutTest,
                          public ::testing::WithParamInterface<JackFault> {};

TEST_P(JackMidiFaultTest, FailureBoxOnceThenASilentRun) {
    const std::string fault = GetParam().name;
    App::Options options = withJack(fault == "MissingPort" ? "nobody:midi_in" : "ravolin_rec:in");
    if (fault == "NoServer") {
        // The private server keeps running with the recorder on it; only the program is pointed at
        // a name that no server has.
        options.env["JACK_DEFAULT_SERVER"] = jackd.name() + "-absent";
    }
    App app(options);
    ASSERT_NO_FATAL_FAILURE(expectFailureBoxOnce(app));
    // Not even the start-up program change may have reached the recorder.
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_NE(app.output().find(GetParam().says), std::string::npos) << app.output();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JackMidiFaultTest,
    ::testing::Values(JackFault{"NoServer", "ravolin: no JACK server answered"},
                      JackFault{"MissingPort", "no JACK MIDI input named 'nobody:midi_in'"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(JackMidiOutTest, EndWithTheServerFrozen) {
    App app(withJack(recorder->portName()));
    ASSERT_TRUE(app.waitForMainWindow());
    app.clickStart();
    sleepMs(1000);
    // Shows that the program was really playing through the server before it is frozen.
    ASSERT_FALSE(clickNoteOns(recorder->events()).empty());
    // The recorder is a client of the same server, so it is closed while the server can still
    // answer.
    recorder.reset();
    jackd.freeze();
    const auto clicked = Clock::now();
    app.clickEnd();
    // The wait is longer than the 1 s allowed below, so that an exit that is somewhat late is
    // still measured.
    const int code = app.process().wait(std::chrono::milliseconds(3000));
    const double exitS = std::chrono::duration<double>(Clock::now() - clicked).count();
    // Thawed before the checks, so that the fixture takes down a running server whatever they
    // find.
    jackd.thaw();
    summary("JACK MIDI: End with jackd frozen: exit code %d after %.2f s", code, exitS);
    EXPECT_EQ(code, 0);
    EXPECT_LT(exitS, 1.0);
}

} // namespace
} // namespace ravolin::e2e
