#pragma once

#include "tests/e2e/audio_server.h"
#include "tests/support/monitor_recorder.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravolin::e2e {

// Plays `clicks` short clicks, one every `everyMs`, through a reference player of the server's
// (libpulse on PulseAudio, PipeWire's own API on PipeWire, as the program plays on each) and
// returns when the server says each played: nearly the earliest of its statements about it (on
// PipeWire, the stream's own timing of the cycle that played it). Empty if
// the player never played them all.
std::vector<std::chrono::steady_clock::time_point> playReferenceClicks(const AudioServer& server,
                                                                       int clicks, double everyMs);

// The sink's monitor recorded in this process, each frame laid on the steady clock at the
// moment the sink's own clock plays it: when a user would hear it.
//
// The recorder asks for the latency the program's stream gets (10 ms on PulseAudio, a graph
// cycle of 1024 frames on PipeWire), so the sink runs as it does with the program alone
// whether or not the program plays. Its reads are laid on the steady clock by their lower
// envelope; PulseAudio's null sink hands its monitor each frame one sink latency before its
// clock plays it, PipeWire's a cycle's frames as the next cycle starts, which is when the
// stream's own timing says the cycle's last frame has played. What remains is the delivery's
// own delay, 0.2 to 0.5 ms here: calibrate() measures it against a reference player whose play
// times the server states (on PipeWire through its own API, as the program plays there).
class SinkMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRateHz = test::MonitorRecorder::kRateHz;

    explicit SinkMonitor(const AudioServer& server);
    bool flowing() const { return flowing_; }

    // Plays five reference clicks (2.3 s) and notes when the server says they play; call it
    // before the program plays, and nothing else may sound then. The delivery is quicker with
    // the cores busy (by 0.25 to 0.5 ms: idle ones are slow to wake), so calibrate again when
    // the load changes: each calibration holds for the frames after it.
    bool calibrate();
    // Notes the sink's latency again (PulseAudio), for the summary: it should not change.
    void noteSinkLatency();

    std::size_t frames() { return recorder_.frames(); }
    // While recording: the first click heard from a frame on, laid on the steady clock by the
    // reads so far and the last calibration (to a fraction of a ms); none yet if empty.
    std::optional<Clock::time_point> firstClickSince(std::size_t frame);
    const std::vector<float>& finish();

    // When the frame played, after finish().
    Clock::time_point playedAt(double frame) const;
    Clock::time_point playedAtMs(double recordingMs) const { return playedAt(recordingMs * 48); }
    // Where in the recording (ms) a moment played: the inverse of playedAtMs.
    double recordingMsAt(Clock::time_point moment) const;
    // The steady clock's time between the calibration and the frame less the recording's
    // length between them: 0 when no frame was lost (within a fraction of a ms; 0.3 to 0.4
    // less with the cores busy, which speeds the delivery up).
    double lostMsSinceCalibration(double frame) const;
    // Frames lost that the time read at `frame` does not follow yet: the floor of the
    // deliveries takes a loss up only seconds later, and a click read in between comes out
    // that much early. Can also count a loss that came just after the frame.
    double lossNotYetFollowedMs(double frame) const;

    struct Calibration {
        std::size_t frame = 0; // its first click's
        double deliveryMs = 0; // the monitor's delivery delay, the clicks' median
        double spreadMs = 0;
        int clicks = 0;
        // Clicks heard in its stretch more than 50 ms from every stated play: how far off.
        std::vector<double> unmatchedMs;
    };
    const std::vector<Calibration>& calibrations() const { return calibrations_; }
    double sinkLatencyMs() const { return latenciesMs_.empty() ? 0 : latenciesMs_.front(); }
    std::string describe() const;
    // The recording's time base, for a look afterwards: the lower envelope's knots and each
    // calibration, as CSV.
    void writeTimeBase(const std::filesystem::path& csv) const;

private:
    double readSinkLatencyMs() const;

    const AudioServer& server_;
    test::MonitorRecorder recorder_;
    bool flowing_ = false;
    struct Stated {
        std::size_t fromFrame, toFrame; // the stretch of the recording the clicks fell in
        std::vector<Clock::time_point> plays;
    };
    std::vector<Stated> references_;
    std::vector<double> latenciesMs_;
    std::vector<Calibration> calibrations_;
    double liveDeliveryMs_ = 0; // the last calibration's, by the reads until then
    const Calibration* calibrationFor(double frame) const;
};

} // namespace ravolin::e2e
