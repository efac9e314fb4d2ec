#include "tests/support/monitor_recorder.h"

#include "tests/support/audio_analysis.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cstdlib>

namespace ravolin::test {
namespace {

// Small chunks place each read finely on the steady clock; PipeWire's service dropped
// monitor frames with 5 ms ones (its recordings came out 1 % short), not with 10 ms.
constexpr std::size_t kChunkFrames = 480;

double msSinceEpoch(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

} // namespace

MonitorRecorder::MonitorRecorder() {
    const char* sink = std::getenv("RAVOLIN_TEST_SINK");
    const std::string source = std::string(sink ? sink : "ravolin_test") + ".monitor";
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRateHz, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kChunkFrames * sizeof(float);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "ravolin-test", PA_STREAM_RECORD, source.c_str(), "monitor",
                            &format, nullptr, &attr, &error);
    if (!stream_) {
        return;
    }
    thread_ = std::thread([this] {
        std::vector<float> chunk(kChunkFrames);
        while (!stop_) {
            int e = 0;
            if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), &e) < 0) {
                break;
            }
            const auto at = std::chrono::steady_clock::now();
            const double latencyMs = static_cast<double>(pa_simple_get_latency(stream_, &e)) / 1000;
            const std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            reads_.push_back({samples_.size(), at, latencyMs});
        }
    });
}

MonitorRecorder::~MonitorRecorder() {
    finish();
}

std::size_t MonitorRecorder::frames() {
    const std::lock_guard lock(mutex_);
    return samples_.size();
}

bool MonitorRecorder::waitUntilFlowing(std::size_t frameCount, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (frames() < frameCount && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return frames() >= frameCount;
}

const std::vector<float>& MonitorRecorder::finish() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
    // Skip the first second of reads: the stream is still settling.
    std::vector<std::pair<double, double>> points; // frame, ms
    for (const auto& r : reads_) {
        if (r.endFrame > kRateHz) {
            points.emplace_back(static_cast<double>(r.endFrame), msSinceEpoch(r.at));
        }
    }
    if (points.size() >= 2) {
        const Line line = fitLine(points);
        fitMsPerFrame_ = line.slope;
        const double intercept = line.offset;
        // Reads come late, never early: lay the line on their earliest 5 %.
        std::vector<double> residuals;
        for (auto [x, y] : points) {
            residuals.push_back(y - (intercept + fitMsPerFrame_ * x));
        }
        std::sort(residuals.begin(), residuals.end());
        fitStartMs_ = intercept + residuals[residuals.size() / 20];
    }
    return samples_;
}

std::chrono::steady_clock::time_point MonitorRecorder::timeOfFrame(double frame) const {
    const double ms = fitStartMs_ + fitMsPerFrame_ * frame;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms)));
}

double MonitorRecorder::lostMsBetween(std::size_t fromFrame, std::size_t toFrame) const {
    // The reads of the 300 ms after a frame sample every phase of the server's deliveries
    // against the recorder's chunks; the earliest bounds when the frame arrived most tightly.
    // The nominal rate, not the fitted one: frames lost would tilt the fit.
    constexpr double kMsPerFrame = 1000.0 / kRateHz;
    const auto arrivedMs = [this](std::size_t frame) {
        double earliest = 1e300;
        for (const auto& r : reads_) {
            if (r.endFrame >= frame && r.endFrame <= frame + kRateHz * 3 / 10) {
                earliest =
                    std::min(earliest, msSinceEpoch(r.at) -
                                           kMsPerFrame * static_cast<double>(r.endFrame - frame));
            }
        }
        return earliest;
    };
    return arrivedMs(toFrame) - arrivedMs(fromFrame) -
           kMsPerFrame * static_cast<double>(toFrame - fromFrame);
}

} // namespace ravolin::test
