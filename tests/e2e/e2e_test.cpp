// The built program driven as a user drives it: a display (xvfb-run), a private PulseAudio
// with a null sink, keys and clicks by xdotool, the sink's monitor recorded to a WAV file and
// measured. Every figure is printed, so a run's log says how the program behaved.

#include "tests/e2e/desktop.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ravolin::e2e {
namespace {

using test::Click;

std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::vector<Click> clicksBetween(const std::vector<Click>& clicks, double fromMs, double toMs) {
    std::vector<Click> inside;
    for (const auto& c : clicks) {
        if (c.atMs >= fromMs && c.atMs < toMs) {
            inside.push_back(c);
        }
    }
    return inside;
}

// The clicks begin with `expected` (p plain, A accented) and keep one beat period apart,
// within the 20 ms tick and a few ms of audio.
void expectSteadyClicks(const char* what, const std::vector<Click>& clicks,
                        const std::string& expected, double periodMs) {
    report(what, clicks);
    ASSERT_GE(clicks.size(), expected.size());
    EXPECT_EQ(pattern(clicks).substr(0, expected.size()), expected);
    for (double gap : intervals(clicks)) {
        EXPECT_NEAR(gap, periodMs, 30);
    }
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << "PulseAudio did not start"; }
    std::filesystem::path wav() const { return artifactDir() / (testName() + ".wav"); }
    App::Options withServer() const { return {server.clientEnv(), {}, {}}; }

    // The program on this test's audio server, its window up, and the sink being recorded.
    void launchAndRecord() {
        program = std::make_unique<App>(withServer());
        ASSERT_TRUE(program->waitForMainWindow());
        sink = std::make_unique<MonitorRecording>(server, wav());
        ASSERT_TRUE(sink->flowing());
    }

    AudioServer server;
    std::unique_ptr<App> program;
    std::unique_ptr<MonitorRecording> sink;
};

// Launch, START with "4" and "80": the lead-in beat is plain, the downbeat follows 750 ms
// later accented, then three plain beats, and so on.
TEST_F(EndToEndTest, LaunchAndStartAtEighty) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->clickStart();
    sleepMs(6300);
    // The 20 ms tick alternates 740 and 760 ms here.
    expectSteadyClicks("80 BPM, 4/4", test::findClicks(sink->finish().samples, 48000), "pApppAppp",
                       750);
}

// Beat box, Enter, Tempo box, Enter, key 2 at 120 BPM in 3/4; a key mid-flight stops on the
// next beat, and no click follows.
TEST_F(EndToEndTest, KeyboardOnlyFlowAndStopOnTheNextBeat) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->enterBeatAndTempo("3", "120");
    program->key("2");
    sleepMs(2750); // mid-flight after the beat at 2500 ms
    const double stopMs = sink->nowMs();
    program->key("x");
    sleepMs(2000);
    const auto clicks = test::findClicks(sink->finish().samples, 48000);
    expectSteadyClicks("120 BPM, 3/4 from key 2", clicks, "ppAppA", 500);
    const auto after = clicksBetween(clicks, stopMs, 1e12);
    std::printf("  stop key at %.0f ms; clicks after it: %zu\n", stopMs, after.size());
    EXPECT_EQ(after.size(), 1u) << "the beat the ball was flying to, and nothing more";
}

TEST_F(EndToEndTest, SoundOffStopsTheClicksNotTheBall) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->clickStart();
    sleepMs(1700);
    program->clickSoundOff();
    const double offMs = sink->nowMs();
    const std::string before = program->flightPanelDigest();
    sleepMs(300);
    const std::string later = program->flightPanelDigest();
    sleepMs(1700);
    const auto clicks = test::findClicks(sink->finish().samples, 48000);
    report("sound off after 1.7 s", clicks);
    EXPECT_GE(clicksBetween(clicks, 0, offMs).size(), 2u);
    EXPECT_TRUE(clicksBetween(clicks, offMs + 50, 1e12).empty());
    EXPECT_NE(before, later) << "the ball stopped";
    EXPECT_TRUE(program->process().running());
}

// The tuning dialog over a running metronome: START sounds A4, "+3" raises it, and about 30 s
// after it opened the dialog is gone and the tone silent while the clicks go on.
TEST_F(EndToEndTest, TuneDialogToneAndSelfClose) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->clickStart();
    sleepMs(500);
    const auto opened = Clock::now();
    const std::string dialog = program->openTuneDialog();
    ASSERT_FALSE(dialog.empty()) << "no tuning dialog";
    App::clickToneStart(dialog);
    const double toneMs = sink->nowMs();
    sleepMs(3000);
    clickInWindow(dialog, indicatorOf(ui::layout::pitchOption(0))); // "+3"
    const double raisedMs = sink->nowMs();
    sleepMs(3000);
    // Wait for the dialog to go by itself.
    while (!program->windowsNamed("チューニング").empty() &&
           Clock::now() - opened < std::chrono::seconds(40)) {
        sleepMs(100);
    }
    const double closedAfterS = std::chrono::duration<double>(Clock::now() - opened).count();
    const double closedMs = sink->nowMs();
    sleepMs(2500);
    const auto r = sink->finish();

    // A dropout delays the rest of the tone, which reads as a lower pitch: cut the dropouts
    // out (the sustained-tone scenario counts them) and read the pitch that was rendered.
    const auto a4Part = segment(r, toneMs + 300, toneMs + 2900);
    const auto plus3Part = segment(r, raisedMs + 300, raisedMs + 2900);
    const auto a4Gaps = silentGaps(a4Part, 48000).size();
    const auto plus3Gaps = silentGaps(plus3Part, 48000).size();
    const double a4 = test::meanFrequencyNear(withoutGaps(a4Part, 48000), 48000, 440);
    const double plus3 = test::meanFrequencyNear(withoutGaps(plus3Part, 48000), 48000, 445.1);
    std::printf("dropouts cut out before reading the pitch: %zu in the A4 part, %zu after +3\n",
                a4Gaps, plus3Gaps);
    // Its level too, so that dropouts do not read as "no tone".
    const double during = test::toneLevel(withoutGaps(plus3Part, 48000), 48000, plus3);
    const double after = test::toneLevel(segment(r, closedMs + 500, closedMs + 2500), 48000, plus3);
    const auto clicksAfter = test::findClicks(segment(r, closedMs + 100, 1e12), 48000);
    std::printf("tone: %.2f Hz (%+.2f cents); after +3: %.2f Hz (%+.2f cents from it)\n", a4,
                test::centsBetween(a4, 440), plus3, test::centsBetween(plus3, a4));
    std::printf("dialog gone %.2f s after it opened; tone level %.1f dBFS before, %.1f dBFS after;"
                " %zu clicks in the 2 s after\n",
                closedAfterS, test::toDecibels(during), test::toDecibels(after),
                clicksAfter.size());
    // Cutting out a few dropouts restores the pitch; hundreds (one every 10 ms) leave no tone
    // to read, and then the dropouts are what a user hears.
    const auto brokenOff = [](std::size_t gaps) {
        return gaps == 0 ? std::string()
                         : " (the tone broke off " + std::to_string(gaps) +
                               " times in the 2.6 s measured: it crackles)";
    };
    EXPECT_NEAR(test::centsBetween(a4, 440), 0, 3)
        << "the tuning tone is not A4 = 440 Hz" << brokenOff(a4Gaps);
    EXPECT_NEAR(test::centsBetween(plus3, a4), 20.15, 3)
        << "+3 did not raise it by 5.1 Hz" << brokenOff(a4Gaps + plus3Gaps);
    summary("pitch: A4 %.2f Hz (%+.2f cents), +3 %+.2f cents from it (20.15 wanted)", a4,
            test::centsBetween(a4, 440), test::centsBetween(plus3, a4));
    EXPECT_NEAR(closedAfterS, 30, 1.0);
    EXPECT_GT(test::toDecibels(during), -60) << "no tone heard";
    EXPECT_LT(test::toDecibels(after), -75) << "the tone outlived the dialog";
    EXPECT_GE(clicksAfter.size(), 2u);
}

// Read the failure box's text as a user can: select it with the mouse and copy it.
std::string copyMessageBoxText(const std::string& box) {
    test::capture({"xdotool",  "mousemove", "--window", box,  "35",      "17", "mousedown",
                   "1",        "mousemove", "--window", box,  "200",     "17", "mousemove",
                   "--window", box,         "600",      "17", "mouseup", "1"});
    sleepMs(100);
    test::capture({"xdotool", "key", "ctrl+c"});
    sleepMs(200);
    return test::capture({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
}

void expectFailureBoxOnceThenSilentRun(App& app, const AudioServer& server,
                                       const std::filesystem::path& wav) {
    const std::string box = app.waitForOtherWindow("Ravolin");
    ASSERT_FALSE(box.empty()) << "no failure box";
    const std::string text = copyMessageBoxText(box);
    std::printf("failure box text: %s\n", text.c_str());
    EXPECT_NE(text.find("MIDIデバイスオープンに失敗しました。サウンド機能は無効となります。"),
              std::string::npos);
    test::capture({"xdotool", "key", "Return"});
    ASSERT_TRUE(app.waitForMainWindow());
    sleepMs(300);
    int boxes = 0;
    for (const auto& id : windowsNamed("Ravolin")) {
        boxes += id != app.window();
    }
    EXPECT_EQ(boxes, 0) << "the box came up again";

    MonitorRecording recording(server, wav);
    app.clickStart();
    const std::string before = app.flightPanelDigest();
    sleepMs(400);
    EXPECT_NE(app.flightPanelDigest(), before) << "the ball does not move";
    sleepMs(1200);
    EXPECT_TRUE(app.process().running());
    if (recording.flowing()) {
        EXPECT_TRUE(test::findClicks(recording.finish().samples, 48000).empty());
    }
    const std::string output = app.output();
    EXPECT_EQ(output.find("fluidsynth"), std::string::npos) << output;
    EXPECT_EQ(output.find("ALSA"), std::string::npos) << output;
}

TEST_F(EndToEndTest, NoAudioServerShowsTheFailureOnceAndRunsSilently) {
    App app({{{"PULSE_SERVER", "unix:/nonexistent/ravolin-e2e"}}, {}, {}});
    expectFailureBoxOnceThenSilentRun(app, server, wav());
}

TEST_F(EndToEndTest, MissingSoundFontShowsTheFailureOnce) {
    if (geteuid() != 0) {
        // The program has no setting for where its SoundFont is, so the only way to take it
        // away is to hide the folder, in a mount namespace of its own.
        summary("skipped: not root, and hiding the SoundFont folder needs a mount namespace");
        GTEST_SKIP() << "hiding the SoundFont folder needs a mount namespace (root)";
    }
    const auto empty = artifactDir() / "empty-sf2";
    std::filesystem::create_directories(empty);
    App::Options options = withServer();
    options.prefix = {"unshare", "-m", "sh", "-c",
                      "mount --bind " + empty.string() + " /usr/share/sounds/sf2 && exec \"$0\""};
    App app(options);
    expectFailureBoxOnceThenSilentRun(app, server, wav());
}

// The audio server dies mid-run: the program keeps animating and answering.
TEST_F(EndToEndTest, AudioServerKilledMidRun) {
    App app(withServer());
    ASSERT_TRUE(app.waitForMainWindow());
    app.clickStart();
    sleepMs(1500);
    server.kill();
    sleepMs(1000);
    const std::string before = app.flightPanelDigest();
    sleepMs(300);
    EXPECT_NE(app.flightPanelDigest(), before) << "animation stopped with the server";
    app.clickStart(); // STOP still answers
    sleepMs(1200);
    const std::string stopped = app.flightPanelDigest();
    sleepMs(300);
    EXPECT_EQ(app.flightPanelDigest(), stopped) << "STOP did not stop the ball";
    EXPECT_TRUE(app.process().running());

    // A new server, and a new run on it: the program survives it. Whether the clicks come back
    // in time is TimingTest.ServerRestartBringsTheClicksBack's question, on both servers.
    ASSERT_TRUE(server.restart());
    MonitorRecording recording(server, wav());
    app.clickStart();
    sleepMs(1600);
    const auto clicks = recording.flowing() ? test::findClicks(recording.finish().samples, 48000)
                                            : std::vector<Click>{};
    std::printf("after a server restart: %zu clicks heard in 1.6 s; program %s\n", clicks.size(),
                app.process().running() ? "running" : "gone");
    EXPECT_TRUE(app.process().running());
}

// 1,000 START/STOP presses as fast as xdotool sends them, then one to stop: no stuck note.
TEST_F(EndToEndTest, ThousandRapidStartStopPresses) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->clickStart();
    std::vector<std::string> presses{"xdotool", "key", "--delay", "2"};
    presses.insert(presses.end(), 1001, "space");
    const auto start = Clock::now();
    test::capture(presses);
    const double pressS = std::chrono::duration<double>(Clock::now() - start).count();
    const double stoppedMs = sink->nowMs();
    sleepMs(3000);
    const auto r = sink->finish();
    const auto clicks = test::findClicks(r.samples, 48000);
    // The stop ends on the next beat (up to 750 ms later), whose triangle rings for a second.
    const double tail = test::peakFrom(r.samples, 48000, stoppedMs + 2000);
    std::printf("1,001 presses in %.1f s; %zu clicks; peak after the stop settled %.1f dBFS\n",
                pressS, clicks.size(), test::toDecibels(tail));
    EXPECT_LT(test::toDecibels(tail), -60) << "sound after the final stop";
    EXPECT_TRUE(program->process().running());
}

// End during a run leaves at once and silences the clicks. With the tuning dialog up, End
// cannot be reached (the dialog is modal), so the system's SIGTERM ends the program instead.
TEST_F(EndToEndTest, EndDuringARun) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    program->clickStart();
    sleepMs(1000);
    const auto clicked = Clock::now();
    program->clickEnd();
    const int code = program->process().wait(std::chrono::milliseconds(3000));
    const double exitS = std::chrono::duration<double>(Clock::now() - clicked).count();
    const double endMs = sink->recordingMsAt(clicked);
    sleepMs(1000);
    const auto r = sink->finish();
    std::printf("End: exit code %d after %.2f s; peak after %.1f dBFS\n", code, exitS,
                test::toDecibels(test::peakFrom(r.samples, 48000, endMs + 300)));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(test::findClicks(segment(r, endMs + 300, 1e12), 48000).empty());
}

TEST_F(EndToEndTest, TerminatedWhileTheToneSounds) {
    ASSERT_NO_FATAL_FAILURE(launchAndRecord());
    const std::string dialog = program->openTuneDialog();
    ASSERT_FALSE(dialog.empty());
    App::clickToneStart(dialog);
    sleepMs(2000);
    const double endMs = sink->nowMs();
    program->process().signal(SIGTERM);
    EXPECT_NE(program->process().wait(std::chrono::milliseconds(3000)), -2);
    EXPECT_FALSE(program->process().running());
    sleepMs(1000);
    const auto r = sink->finish();
    std::printf("recorded %.0f ms, SIGTERM at %.0f ms\n",
                1000.0 * static_cast<double>(r.samples.size()) / 48000, endMs);
    // Dropouts cut out: here the question is whether the tone sounds, not whether it is whole.
    const double during =
        test::toneLevel(withoutGaps(segment(r, endMs - 900, endMs - 100), 48000), 48000, 440);
    const double after = test::toneLevel(segment(r, endMs + 300, endMs + 1000), 48000, 440);
    std::printf("tone %.1f dBFS before SIGTERM, %.1f dBFS after\n", test::toDecibels(during),
                test::toDecibels(after));
    EXPECT_GT(test::toDecibels(during), -60);
    EXPECT_LT(test::toDecibels(after), -80);
}

// The program's own options and its settings file, as a user meets them from a shell: an
// unknown option is refused in one line with status 2; a bad offset, on the command line or in
// the file, is one line and the default, and the program runs.
TEST_F(EndToEndTest, OptionsAndTheSettingsFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* settingsLine; // in ~/.config/Ravolin/Ravolin.conf; empty: no file
        int exitCode;             // -1: the program runs, its window up
        const char* says;         // part of its one "ravolin:" line; empty: no such line
    };
    const Case cases[] = {
        {"UnknownOption", {"--tempo=80"}, "", 2, "--tempo=80"},
        {"Help", {"--help"}, "", 0, ""},
        {"OffsetNotANumber", {"--av-offset=soon"}, "", -1, "soon"},
        {"OffsetOutOfRangeInTheFile", {}, "av-offset=300", -1, "Ravolin.conf"},
        {"OffsetFromTheFile", {}, "av-offset=25", -1, ""},
        {"TheCommandLineWinsOverTheFile", {"--av-offset=10"}, "av-offset=300", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = artifactDir() / (std::string("options-") + c.name);
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config / "Ravolin");
        if (*c.settingsLine) {
            std::ofstream(config / "Ravolin" / "Ravolin.conf") << "[General]\n"
                                                               << c.settingsLine << "\n";
        }
        App::Options options = withServer();
        options.env["XDG_CONFIG_HOME"] = config.string();
        options.args = c.args;
        App app(options);
        int code = -1;
        if (c.exitCode == -1) {
            EXPECT_TRUE(app.waitForMainWindow()) << "the program did not run on";
            app.process().stop();
        } else {
            code = app.process().wait(std::chrono::milliseconds(10000));
            EXPECT_EQ(code, c.exitCode);
        }
        const auto said = app.saidLines();
        std::printf("%s: exit %d; said %s\n", c.name, code,
                    said.empty() ? "nothing" : ("\"" + said.front() + "\"").c_str());
        app.expectSaidOnce(c.says);
        if (std::string(c.name) == "Help") {
            EXPECT_NE(app.output().find("--av-offset"), std::string::npos) << app.output();
        }
    }
}

// A whole session under the sanitizers' leak check: start, run, tune, End.
TEST_F(EndToEndTest, StartRunTuneEndCycleExitsCleanly) {
    App app(withServer());
    ASSERT_TRUE(app.waitForMainWindow());
    app.clickStart();
    sleepMs(1500);
    const std::string dialog = app.openTuneDialog();
    ASSERT_FALSE(dialog.empty());
    App::clickToneStart(dialog);
    sleepMs(800);
    clickInWindow(dialog, indicatorOf(ui::layout::pitchOption(3))); // " 0"
    clickInWindow(dialog, ui::layout::kToneCloseButton);
    sleepMs(500);
    app.clickEnd();
    const int code = app.process().wait(std::chrono::milliseconds(10000));
    const std::string output = app.output();
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

} // namespace
} // namespace ravolin::e2e
