/*
 * Records what a sink plays and turns places in the recording into moments on the steady clock.
 * calibrate() plays clicks whose play times are known and notes which frames of the recording hold
 * them; finish() finds those clicks again and works out how late the recording is delivered. From
 * then on playedAt() takes a frame's delivery time, adds the sink's latency and subtracts that
 * delay. While the recording still runs, firstClickSince() does the same with a provisional delay
 * from calibrate().
 */
#include "tests/e2e/sink_monitor.h"

#include "tests/e2e/heard.h"
#include "tests/support/pipewire_reference_player.h"
#include "tests/support/reference_player.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;

// The program's stream: the sink latency PulseAudio gives it, and its graph cycle on PipeWire.
constexpr double kPulseAudioSinkLatencyMs = 10;
constexpr int kPipeWireQuantumFrames = 1024;
// Above the program's refill thread, whose delay the recording must not add to.
constexpr int kRecorderPriority = 20;
constexpr int kCalibrationClicks = 5;
// Well above twice the 50 ms within which a heard click is matched to a play, so a click can match
// only one. The last of the five comes at 600 + 4 x 300 = 1800 ms, inside the 10 s allowed for
// playing them.
constexpr double kCalibrationEveryMs = 300;
constexpr double kCalibrationFirstMs = 600;

test::MonitorRecorder::Options recorderOptions(const AudioServer& server) {
    test::MonitorRecorder::Options options;
    options.server = server.clientEnv().at("PULSE_SERVER");
    options.sink = AudioServer::kSink;
    options.fragmentMs = server.kind() == AudioServer::Kind::PulseAudio
                             ? kPulseAudioSinkLatencyMs
                             : kPipeWireQuantumFrames * 1000.0 / SinkMonitor::kRateHz;
    options.readFrames = 32;
    options.realtimePriority = kRecorderPriority;
    return options;
}

double msBetween(SinkMonitor::Clock::time_point from, SinkMonitor::Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

std::vector<SinkMonitor::Clock::time_point> playReferenceClicks(const AudioServer& server,
                                                                int clicks, double everyMs) {
    std::vector<SinkMonitor::Clock::time_point> plays;
    // Generic because the two players are different types that offer the same two calls. A timeout
    // leaves the list empty.
    const auto collect = [&](auto& player) {
        if (player.waitUntilPlayed(10s)) {
            for (const auto& p : player.played()) {
                plays.push_back(p.at);
            }
        }
    };
    if (server.kind() == AudioServer::Kind::PulseAudio) {
        test::ReferencePlayer::Options options;
        options.server = server.clientEnv().at("PULSE_SERVER");
        options.sink = AudioServer::kSink;
        options.firstClickMs = kCalibrationFirstMs;
        options.clickEveryMs = everyMs;
        options.clicks = clicks;
        test::ReferencePlayer player(options);
        collect(player);
    } else {
        test::PipeWireReferencePlayer::Options options;
        options.runtimeDir = server.clientEnv().at("XDG_RUNTIME_DIR");
        options.quantumFrames = kPipeWireQuantumFrames;
        options.firstClickMs = kCalibrationFirstMs;
        options.clickEveryMs = everyMs;
        options.clicks = clicks;
        test::PipeWireReferencePlayer player(options);
        collect(player);
    }
    // All or nothing: a caller gets a time for each click it asked for, or an empty list.
    if (static_cast<int>(plays.size()) != clicks) {
        plays.clear();
    }
    // The last click's ring dies away before anything else may sound.
    std::this_thread::sleep_for(200ms);
    return plays;
}

SinkMonitor::SinkMonitor(const AudioServer& server)
    : server_(server), recorder_(recorderOptions(server)) {
    // Flowing means that half a second of frames arrived within 10 s.
    flowing_ = recorder_.ok() && recorder_.waitUntilFlowing(kRateHz / 2, 10s);
}

double SinkMonitor::readSinkLatencyMs() const {
    if (server_.kind() != AudioServer::Kind::PulseAudio) {
        return 0; // the monitor's delivery lines up with the cycle's play time
    }
    // "Latency: 9232 usec, configured 10000 usec" under the sink's name.
    std::istringstream sinks(server_.pactl({"list", "sinks"}));
    bool ours = false;
    for (std::string line; std::getline(sinks, line);) {
        // Each name line switches the match on or off for the lines after it, so another sink's
        // latency is not taken for ours. The configured figure is read, not the momentary one: the
        // text 11 characters after the match starts with 10000, which gives 10 ms.
        if (line.find("Name: ") != std::string::npos) {
            ours = line.find(AudioServer::kSink) != std::string::npos;
        }
        const auto at = line.find("configured ");
        if (ours && line.find("Latency: ") != std::string::npos && at != std::string::npos) {
            return std::stod(line.substr(at + 11)) / 1000;
        }
    }
    return kPulseAudioSinkLatencyMs;
}

void SinkMonitor::noteSinkLatency() {
    latenciesMs_.push_back(readSinkLatencyMs());
}

bool SinkMonitor::calibrate() {
    Stated stated;
    // The frame counts before and after the playing bracket the clicks in the recording. The pause
    // at the end of playReferenceClicks() comes before the second count, so the last click's ring
    // falls inside too.
    stated.fromFrame = recorder_.frames();
    noteSinkLatency();
    stated.plays = playReferenceClicks(server_, kCalibrationClicks, kCalibrationEveryMs);
    stated.toFrame = recorder_.frames();
    if (stated.plays.empty()) {
        return false;
    }
    // The delivery's delay as the reads so far give it, for firstClickSince() until finish()
    // works it out from them all.
    const auto part = recorder_.samplesFrom(stated.fromFrame);
    std::vector<double> delays;
    for (const auto& c : preciseClicks(
             std::span(part).first(std::min(part.size(), stated.toFrame - stated.fromFrame)),
             kRateHz)) {
        const double f = static_cast<double>(stated.fromFrame) + c.atMs * kRateHz / 1000;
        const auto delivered = recorder_.deliveredAtSoFar(f);
        double nearest = 1e9;
        for (const auto& play : stated.plays) {
            // Signed, positive when the click was heard after the play. A click 12 ms after one
            // play is 288 ms before the next, and the smaller distance, 12, is kept.
            const double ms = msBetween(play, delivered) + sinkLatencyMs();
            nearest = std::abs(ms) < std::abs(nearest) ? ms : nearest;
        }
        if (std::abs(nearest) < 50) {
            delays.push_back(nearest);
        }
    }
    // With no click matched, the earlier estimate stays in force. The reference is kept all the
    // same, for finish() to try again on the whole recording.
    if (!delays.empty()) {
        liveDeliveryMs_ = test::median(delays);
    }
    references_.push_back(std::move(stated));
    return true;
}

std::optional<SinkMonitor::Clock::time_point> SinkMonitor::firstClickSince(std::size_t frame) {
    const auto clicks = preciseClicks(recorder_.samplesFrom(frame), kRateHz);
    if (clicks.empty()) {
        return std::nullopt;
    }
    // The click's time counts from the start of the search, so that start is added back: from
    // frame 96000, a click at 500 ms and 48000 Hz is frame 120000.
    const double f = static_cast<double>(frame) + clicks.front().atMs * kRateHz / 1000;
    return recorder_.deliveredAtSoFar(f) +
           std::chrono::duration_cast<Clock::duration>(
               std::chrono::duration<double, std::milli>(sinkLatencyMs() - liveDeliveryMs_));
}

const std::vector<float>& SinkMonitor::finish() {
    const auto& samples = recorder_.finish();
    calibrations_.clear();
    const auto latency = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(sinkLatencyMs()));
    for (const auto& ref : references_) {
        // Both ends are cut to the recording's length, so a range reaching past its end becomes
        // shorter or empty and to - from cannot go below zero.
        const std::size_t from = std::min(samples.size(), ref.fromFrame);
        const std::size_t to = std::min(samples.size(), ref.toFrame);
        Calibration calibration;
        std::vector<double> delays;
        for (const auto& click :
             preciseClicks(std::span(samples).subspan(from, to - from), kRateHz)) {
            const double frame = static_cast<double>(from) + click.atMs * kRateHz / 1000;
            const auto delivered = recorder_.deliveredAt(frame) + latency;
            double nearest = 1e9;
            for (const auto& play : ref.plays) {
                const double ms = msBetween(play, delivered);
                nearest = std::abs(ms) < std::abs(nearest) ? ms : nearest;
            }
            if (std::abs(nearest) < 50) {
                // The first matched click marks where the calibration takes effect and from where
                // lostMsSinceCalibration() counts.
                if (delays.empty()) {
                    calibration.frame = static_cast<std::size_t>(frame);
                }
                delays.push_back(nearest);
            } else {
                calibration.unmatchedMs.push_back(nearest);
            }
        }
        // A reference with no matched click yields no calibration, and its frames fall to a
        // neighbouring one.
        if (delays.empty()) {
            continue;
        }
        const auto [least, greatest] = std::minmax_element(delays.begin(), delays.end());
        calibration.spreadMs = *greatest - *least;
        calibration.deliveryMs = test::median(delays);
        calibration.clicks = static_cast<int>(delays.size());
        calibrations_.push_back(calibration);
    }
    return samples;
}

// The latest calibration at or before the frame; frames ahead of the first use the first. Null
// only if there is none, and before finish() there is none.
const SinkMonitor::Calibration* SinkMonitor::calibrationFor(double frame) const {
    const Calibration* found = calibrations_.empty() ? nullptr : &calibrations_.front();
    for (const auto& c : calibrations_) {
        if (static_cast<double>(c.frame) <= frame) {
            found = &c;
        }
    }
    return found;
}

SinkMonitor::Clock::time_point SinkMonitor::playedAt(double frame) const {
    const Calibration* c = calibrationFor(frame);
    const double deliveryMs = c ? c->deliveryMs : 0;
    return recorder_.deliveredAt(frame) +
           std::chrono::duration_cast<Clock::duration>(
               std::chrono::duration<double, std::milli>(sinkLatencyMs() - deliveryMs));
}

double SinkMonitor::recordingMsAt(Clock::time_point moment) const {
    // The map is the nominal rate give or take a fraction of a ms a second: two steps find it.
    double ms = 0;
    for (int i = 0; i < 3; ++i) {
        // Each pass adds the distance still left. If the recording runs 0.2 ms a second slow, a
        // moment 60000 ms in is first put at 60012, and the second pass brings it within 0.003 ms.
        ms += msBetween(playedAtMs(ms), moment);
    }
    return ms;
}

// How much the lead still rises over the floor's reach ahead of this frame. Under one calibration
// its own lead cancels out of the difference.
double SinkMonitor::lossNotYetFollowedMs(double frame) const {
    return lostMsSinceCalibration(frame + test::MonitorRecorder::kFloorReachFrames) -
           lostMsSinceCalibration(frame);
}

double SinkMonitor::lostMsSinceCalibration(double frame) const {
    const Calibration* c = calibrationFor(frame);
    if (!c) {
        return 0;
    }
    // The envelope's rise since: frames lost make every later one arrive later than the
    // nominal rate has them.
    const auto lead = [this](double f) {
        // The clock's epoch makes each lead a huge number, but it cancels in the subtraction
        // below. If 480 frames are lost at 48000 Hz, later frames arrive 10 ms later than their
        // number says, and the lead is 10 greater.
        return std::chrono::duration<double, std::milli>(
                   recorder_.deliveredAt(f).time_since_epoch())
                   .count() -
               1000.0 * f / kRateHz;
    };
    return lead(frame) - lead(static_cast<double>(c->frame));
}

void SinkMonitor::writeTimeBase(const std::filesystem::path& csv) const {
    std::ofstream out(csv);
    char line[96];
    out << "frame,lead_ms\n";
    for (const auto& [frame, lead] : recorder_.envelope()) {
        std::snprintf(line, sizeof line, "%.0f,%.4f\n", frame, lead);
        out << line;
    }
    // A second table with its own header follows in the same file, so a reader must split at this
    // line.
    out << "calibration_frame,delivery_ms,spread_ms,clicks\n";
    for (const auto& c : calibrations_) {
        std::snprintf(line, sizeof line, "%zu,%.4f,%.4f,%d\n", c.frame, c.deliveryMs, c.spreadMs,
                      c.clicks);
        out << line;
    }
}

std::string SinkMonitor::describe() const {
    std::string text = std::string("time base: ") + server_.name();
    char part[128];
    if (server_.kind() == AudioServer::Kind::PulseAudio) {
        text += ", sink latency";
        for (const double ms : latenciesMs_) {
            std::snprintf(part, sizeof part, " %.2f", ms);
            text += part;
        }
        text += " ms";
    }
    text += "; the monitor's delivery late by";
    for (const auto& c : calibrations_) {
        std::snprintf(part, sizeof part, " %.2f ms (%d clicks, spread %.2f", c.deliveryMs, c.clicks,
                      c.spreadMs);
        text += part;
        for (const double ms : c.unmatchedMs) {
            // The sign is always printed: plus means heard after the nearest play, minus before
            // it.
            std::snprintf(part, sizeof part, "; one heard %+.1f ms off", ms);
            text += part;
        }
        text += ")";
    }
    return text;
}

} // namespace ravolin::e2e
