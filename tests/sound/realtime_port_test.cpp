// The port through a real audio server: a private PulseAudio with a null sink, started by
// tests/tools/with-null-sink.sh. The sink's monitor is recorded while the port plays clicks.

#include "sound/fluidsynth_port.h"
#include "tests/support/audio_analysis.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace ravolin::sound {
namespace {

using namespace std::chrono;
constexpr int kRate = 48000;

// Records the test sink's monitor, mono float, on a thread of its own.
class MonitorRecorder {
public:
    MonitorRecorder() {
        const char* sink = std::getenv("RAVOLIN_TEST_SINK");
        const std::string source = std::string(sink ? sink : "ravolin_test") + ".monitor";
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = 480 * sizeof(float);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "ravolin-test", PA_STREAM_RECORD, source.c_str(),
                                "monitor", &format, nullptr, &attr, &error);
        if (stream_) {
            thread_ = std::thread([this] {
                std::vector<float> chunk(480);
                while (!stop_) {
                    int e = 0;
                    if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), &e) <
                        0) {
                        break;
                    }
                    const std::lock_guard lock(mutex_);
                    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
                }
            });
        }
    }
    ~MonitorRecorder() { finish(); }
    bool ok() const { return stream_ != nullptr; }
    std::size_t frames() {
        const std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // The monitor starts delivering a while after the stream is made; wait until it does.
    bool waitUntilFlowing(std::size_t frameCount, milliseconds limit) {
        const auto until = steady_clock::now() + limit;
        while (frames() < frameCount && steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return frames() >= frameCount;
    }
    const std::vector<float>& finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (stream_) {
            pa_simple_free(stream_);
            stream_ = nullptr;
        }
        return samples_;
    }

private:
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<float> samples_;
};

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
    const double n = static_cast<double>(found.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const double x = sendsMs[i];
        const double y = 1000.0 * static_cast<double>(found[i]) / kRate;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double rate = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double offset = (sy - rate * sx) / n;
    double worst = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const double y = 1000.0 * static_cast<double>(found[i]) / kRate;
        worst = std::max(worst, std::abs(y - (offset + rate * sendsMs[i])));
    }
    std::printf("driver %s: worst click %.2f ms off its send, sink clock rate %.5f\n",
                driver.c_str(), worst, rate);
    EXPECT_LT(worst, 8.0);
    EXPECT_NEAR(rate, 1.0, 0.005);
}

} // namespace
} // namespace ravolin::sound
