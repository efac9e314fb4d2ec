#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct pa_simple;

namespace ravolin::test {

// Records a PulseAudio sink's monitor (mono float, 48 kHz) on a thread of its own, noting
// for every chunk when it was read, so a recording can be laid against the steady clock.
class MonitorRecorder {
public:
    static constexpr int kRateHz = 48000;
    // How far after a frame a loss can still move the time read for it: a second's lowest
    // delivery shows a loss within it only from the next second, and the floor is the lowest
    // of the seconds within 3 either side.
    static constexpr double kFloorReachFrames = 5.0 * kRateHz;
    struct Read {
        std::size_t endFrame;                     // frames recorded once this chunk was in
        std::chrono::steady_clock::time_point at; // when the read returned
        double latencyMs;                         // the stream's own latency then
    };
    struct Options {
        std::string server; // libpulse's server string; empty: PULSE_SERVER or the default
        std::string sink;   // empty: RAVOLIN_TEST_SINK, as with-null-sink sets it
        // What the recorder asks the server to hand over at a time: its latency, which the null
        // sink then runs at if it is the smallest asked for. Ask for no less than the stream
        // being recorded gets: a smaller one moved the null sink's clock by 150 to 430 ppm.
        double fragmentMs = 10;
        // What one read waits for. A read returns as soon as its block is in, so small blocks
        // stamp each delivery to within the reading thread's wake-up.
        std::size_t readFrames = 480;
        // Above 0: the reads and libpulse's thread run at this real-time priority, so that a
        // delivery is read as it comes even on a busy machine.
        int realtimePriority = 0;
    };

    explicit MonitorRecorder(Options options);
    MonitorRecorder() : MonitorRecorder(Options{}) {}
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

    // The moment a frame would have reached this process had every frame come as it was made,
    // at the nominal rate (after finish()): the lower envelope of (read's return − frames read
    // / rate), each read returning at best as its block comes, taken per second of recording,
    // each second's the lowest of the seconds within three of it (so a second of late
    // deliveries is passed over, and frames the monitor lost move it after up to three). A
    // server's monitor hands frames over a fixed time before or after its own clock plays them
    // (its latency on PulseAudio's null sink): add that to get when they play.
    std::chrono::steady_clock::time_point deliveredAt(double frame) const;

    // While recording: the samples from a frame on, and deliveredAt() by the reads so far
    // (the lowest of the last two seconds').
    std::vector<float> samplesFrom(std::size_t frame);
    std::chrono::steady_clock::time_point deliveredAtSoFar(double frame);
    // The envelope's knots: (frame, read's return less the frames' nominal duration, ms since
    // the steady clock's epoch), one a second.
    const std::vector<std::pair<double, double>>& envelope() const { return envelope_; }

    // How much more of the steady clock than of the recording passed between two frames,
    // each laid on the earliest edge of the reads just after it (after finish()). A monitor
    // that dropped frames, or a sink that skipped a cycle, shows here; steady delivery gives
    // 0 to a millisecond or so.
    double lostMsBetween(std::size_t fromFrame, std::size_t toFrame) const;

private:
    void fitEnvelope();

    Options options_;
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
    double fitStartMs_ = 0; // frame 0 on the steady clock, ms since its epoch
    double fitMsPerFrame_ = 1000.0 / kRateHz;
    // The lower envelope's knots: (frame, read's return less the frames' nominal duration, ms
    // since the steady clock's epoch).
    std::vector<std::pair<double, double>> envelope_;
    std::vector<std::pair<double, double>> floor_; // the envelope, its late seconds passed over
};

} // namespace ravolin::test
