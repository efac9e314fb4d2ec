#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_simple;

namespace ravolin::test {

// Records a PulseAudio sink's monitor (mono float, 48 kHz) on a thread of its own, noting
// for every chunk when it was read, so a recording can be laid against the steady clock.
class MonitorRecorder {
public:
    static constexpr int kRateHz = 48000;
    struct Read {
        std::size_t endFrame;                     // frames recorded once this chunk was in
        std::chrono::steady_clock::time_point at; // when the read returned
        double latencyMs;                         // the stream's own latency then
    };

    // The sink named by RAVOLIN_TEST_SINK, as tests/tools/with-null-sink.sh sets it.
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return stream_ != nullptr; }
    std::size_t frames();
    // The monitor starts delivering a while after the stream is made; wait until it does.
    bool waitUntilFlowing(std::size_t frameCount, std::chrono::milliseconds limit);
    const std::vector<float>& finish();
    const std::vector<Read>& reads() const { return reads_; } // after finish()

    // The steady-clock time at which a recorded frame reached this process: a line through
    // the reads (so a sink clock that runs a little fast is followed), laid on their earliest
    // edge. An upper bound of when it was made, by the monitor's own delivery delay.
    std::chrono::steady_clock::time_point timeOfFrame(double frame) const;

    // How much more of the steady clock than of the recording passed between two frames,
    // each laid on the earliest edge of the reads just after it (after finish()). A monitor
    // that dropped frames, or a sink that skipped a cycle, shows here; steady delivery gives
    // 0 to a millisecond or so.
    double lostMsBetween(std::size_t fromFrame, std::size_t toFrame) const;

private:
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
    double fitStartMs_ = 0; // frame 0 on the steady clock, ms since its epoch
    double fitMsPerFrame_ = 1000.0 / kRateHz;
};

} // namespace ravolin::test
