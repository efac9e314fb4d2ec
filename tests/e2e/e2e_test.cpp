// The built program driven as a user drives it: a display (xvfb-run), a private PulseAudio
// with a null sink, keys and clicks by xdotool, the sink's monitor recorded to a WAV file and
// measured. Every figure is printed, so a run's log says how the program behaved.

#include "tests/e2e/desktop.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

using testing::Click;

std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::vector<double> intervals(const std::vector<Click>& clicks) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < clicks.size(); ++i) {
        gaps.push_back(clicks[i].atMs - clicks[i - 1].atMs);
    }
    return gaps;
}

std::string pattern(const std::vector<Click>& clicks) {
    std::string p;
    for (const auto& c : clicks) {
        p += c.accented ? 'A' : 'p';
    }
    return p;
}

void report(const char* what, const std::vector<Click>& clicks) {
    std::printf("%s: %zu clicks, pattern %s\n  intervals ms:", what, clicks.size(),
                pattern(clicks).c_str());
    for (double g : intervals(clicks)) {
        std::printf(" %.1f", g);
    }
    std::printf("\n");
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

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << "PulseAudio did not start"; }
    std::filesystem::path wav() const { return artifactDir() / (testName() + ".wav"); }
    App::Options withServer() const { return {server.clientEnv(), {}}; }

    AudioServer server;
};

// Launch, START with "4" and "80": the lead-in beat is plain, the downbeat follows 750 ms
// later accented, then three plain beats, and so on.
TEST_F(EndToEndTest, LaunchAndStartAtEighty) {
    App app(withServer());
    ASSERT_TRUE(app.waitForMainWindow());
    MonitorRecording recording(server, wav());
    ASSERT_TRUE(recording.flowing());
    app.clickStart();
    sleepMs(6300);
    const auto clicks = testing::findClicks(recording.finish().samples, 48000);
    report("80 BPM, 4/4", clicks);
    ASSERT_GE(clicks.size(), 8u);
    EXPECT_EQ(pattern(clicks).substr(0, 9), "pApppAppp");
    for (double gap : intervals(clicks)) {
        // The 20 ms tick alternates 740 and 760 ms here; audio adds a few ms.
        EXPECT_NEAR(gap, 750, 25);
    }
}

// Beat box, Enter, Tempo box, Enter, key 2 at 120 BPM in 3/4; a key mid-flight stops on the
// next beat, and no click follows.
TEST_F(EndToEndTest, KeyboardOnlyFlowAndStopOnTheNextBeat) {
    App app(withServer());
    ASSERT_TRUE(app.waitForMainWindow());
    MonitorRecording recording(server, wav());
    ASSERT_TRUE(recording.flowing());
    app.clickBeatBox();
    app.key("ctrl+a");
    app.type("3");
    app.key("Return");
    app.key("ctrl+a");
    app.type("120");
    app.key("Return");
    app.key("2");
    sleepMs(2750); // mid-flight after the beat at 2500 ms
    const double stopMs = recording.nowMs();
    app.key("x");
    sleepMs(2000);
    const auto clicks = testing::findClicks(recording.finish().samples, 48000);
    report("120 BPM, 3/4 from key 2", clicks);
    ASSERT_GE(clicks.size(), 6u);
    EXPECT_EQ(pattern(clicks).substr(0, 6), "ppAppA");
    for (double gap : intervals(clicks)) {
        EXPECT_NEAR(gap, 500, 25);
    }
    const auto after = clicksBetween(clicks, stopMs, 1e12);
    std::printf("  stop key at %.0f ms; clicks after it: %zu\n", stopMs, after.size());
    EXPECT_EQ(after.size(), 1u) << "the beat the ball was flying to, and nothing more";
}

TEST_F(EndToEndTest, SoundOffStopsTheClicksNotTheBall) {
    App app(withServer());
    ASSERT_TRUE(app.waitForMainWindow());
    MonitorRecording recording(server, wav());
    ASSERT_TRUE(recording.flowing());
    app.clickStart();
    sleepMs(1700);
    app.clickSoundOff();
    const double offMs = recording.nowMs();
    const std::string before = app.flightPanelDigest();
    sleepMs(300);
    const std::string later = app.flightPanelDigest();
    sleepMs(1700);
    const auto clicks = testing::findClicks(recording.finish().samples, 48000);
    report("sound off after 1.7 s", clicks);
    EXPECT_GE(clicksBetween(clicks, 0, offMs).size(), 2u);
    EXPECT_TRUE(clicksBetween(clicks, offMs + 50, 1e12).empty());
    EXPECT_NE(before, later) << "the ball stopped";
    EXPECT_TRUE(app.process().running());
}

} // namespace
} // namespace ravolin::e2e
