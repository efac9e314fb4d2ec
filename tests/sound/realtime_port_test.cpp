// The port through a real audio server: a private PulseAudio with a null sink, started by
// tests/tools/with-null-sink.sh. The sink's monitor is recorded while the port plays clicks.

#include "sound/fluidsynth_port.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/monitor_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace ravolin::sound {
namespace {

using namespace std::chrono;
constexpr int kRate = 48000;

using testing::MonitorRecorder;

TEST(RealtimePortTest, ClicksSoundWhereTheyWereSent) {
    FluidSynthPort port;
    ASSERT_TRUE(port.open()) << "the port found no audio server";
    EXPECT_EQ(port.audioDriver(), "pulseaudio");
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.waitUntilFlowing(kRate / 2, seconds(10)));
    const std::size_t firstFrame = recorder.frames();

    std::vector<double> sendsMs;
    const auto start = steady_clock::now();
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_until(start + milliseconds(500 * i));
        sendsMs.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        port.send(engine::ShortMessage::noteOn(10, 37, 127));
        port.send(engine::ShortMessage::noteOff(10, 37));
    }
    std::this_thread::sleep_for(milliseconds(500));
    const auto& samples = recorder.finish();
    const std::string driver = port.audioDriver();
    port.close();

    const auto found = testing::onsets(std::span(samples).subspan(firstFrame), 0.01f, kRate / 4);
    ASSERT_EQ(found.size(), sendsMs.size()) << "clicks heard: " << found.size();
    // The null sink's clock may run a little fast: fit the recording's time to the sends'
    // (offset and rate), then every click must sit within a few ms of the line.
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < found.size(); ++i) {
        points.emplace_back(sendsMs[i], 1000.0 * static_cast<double>(found[i]) / kRate);
    }
    const testing::Line line = testing::fitLine(points);
    const double rate = line.slope;
    double worst = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const double y = 1000.0 * static_cast<double>(found[i]) / kRate;
        worst = std::max(worst, std::abs(y - line.at(sendsMs[i])));
    }
    std::printf("driver %s: worst click %.2f ms off its send, sink clock rate %.5f\n",
                driver.c_str(), worst, rate);
    EXPECT_LT(worst, 8.0);
    EXPECT_NEAR(rate, 1.0, 0.005);
}

} // namespace
} // namespace ravolin::sound
