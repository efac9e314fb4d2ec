// The time base every audio-visual figure rests on: the sink's monitor, recorded in this
// process and laid on the steady clock, against reference players whose play times the server
// states. Calibrated by five clicks, the recording must place each later click where the server
// says it played within half a millisecond, with the cores idle and then busy.

#include "tests/e2e/audio_server.h"
#include "tests/e2e/busy_load.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/sink_monitor.h"
#include "tests/support/reference_player.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kToleranceMs = 0.5;
constexpr int kClicks = 4;
constexpr double kEveryMs = 300;

std::string serverName(const ::testing::TestParamInfo<AudioServer::Kind>& info) {
    return info.param == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

struct Stretch {
    std::size_t fromFrame = 0;
    std::size_t toFrame = 0;
    std::vector<Clock::time_point> stated;
};

// Each stated play time against the recording's onset nearest to it, in ms (recording later:
// positive).
std::vector<double> offsets(const SinkMonitor& monitor, const std::vector<float>& samples,
                            const Stretch& s, double extraMs = 0) {
    std::vector<double> found;
    const auto part = std::span(samples).subspan(s.fromFrame, s.toFrame - s.fromFrame);
    const auto clicks = preciseClicks(part, SinkMonitor::kRateHz);
    for (const auto& stated : s.stated) {
        double nearest = 1e9;
        for (const auto& c : clicks) {
            const auto heard = monitor.playedAtMs(static_cast<double>(s.fromFrame) / 48 + c.atMs);
            const double ms = std::chrono::duration<double, std::milli>(heard - stated).count();
            nearest = std::abs(ms - extraMs) < std::abs(nearest - extraMs) ? ms : nearest;
        }
        found.push_back(nearest);
    }
    return found;
}

std::string listed(const std::vector<double>& values) {
    std::string text;
    for (const double v : values) {
        char one[16];
        std::snprintf(one, sizeof one, " %+.2f", v);
        text += one;
    }
    return text;
}

class TimeBaseTest : public ::testing::TestWithParam<AudioServer::Kind> {};

TEST_P(TimeBaseTest, RecordingPlacesClicksWhereTheServerSaysTheyPlayed) {
    AudioServer server(GetParam());
    ASSERT_TRUE(server.ready()) << server.name() << " did not start:\n" << server.log();
    SinkMonitor monitor(server);
    ASSERT_TRUE(monitor.flowing()) << "the sink's monitor delivered nothing";
    ASSERT_TRUE(monitor.calibrate()) << "the reference player did not play";
    const auto stretch = [&](auto play) {
        Stretch s;
        s.fromFrame = monitor.frames();
        s.stated = play();
        s.toFrame = monitor.frames();
        return s;
    };
    const Stretch idle = stretch([&] { return playReferenceClicks(server, kClicks, kEveryMs); });
    Stretch busy;
    int loops = 0;
    {
        const BusyLoad load(0, std::chrono::seconds(30));
        loops = load.loops();
        std::this_thread::sleep_for(1000ms); // the load's first second delays the deliveries
        ASSERT_TRUE(monitor.calibrate()) << "the reference player did not play";
        busy = stretch([&] { return playReferenceClicks(server, kClicks, kEveryMs); });
    }
    // PipeWire's PulseAudio service answers a libpulse client too, from its last graph cycle.
    Stretch service;
    if (server.kind() == AudioServer::Kind::PipeWire) {
        service = stretch([&] {
            test::ReferencePlayer::Options options;
            options.server = server.clientEnv().at("PULSE_SERVER");
            options.sink = AudioServer::kSink;
            options.requestMs = 1024 / 48.0; // the program's cycle, as its own stream asks
            options.bufferMs = 4 * options.requestMs;
            options.firstClickMs = 600;
            options.clicks = kClicks;
            options.clickEveryMs = kEveryMs;
            test::ReferencePlayer player(options);
            std::vector<Clock::time_point> plays;
            if (player.waitUntilPlayed(10s)) {
                for (const auto& p : player.played()) {
                    plays.push_back(p.at);
                }
            }
            std::this_thread::sleep_for(200ms);
            return plays;
        });
    }
    const auto& samples = monitor.finish();
    // For a look afterwards: what was heard, and the time base laid on it.
    const std::string stem = std::string("TimeBase.") + server.name();
    test::writeWav(artifactDir() / (stem + ".wav"), samples, SinkMonitor::kRateHz);
    monitor.writeTimeBase(artifactDir() / (stem + ".time-base.csv"));
    ASSERT_EQ(idle.stated.size(), static_cast<std::size_t>(kClicks));
    ASSERT_EQ(busy.stated.size(), static_cast<std::size_t>(kClicks));
    const auto idleOff = offsets(monitor, samples, idle);
    const auto busyOff = offsets(monitor, samples, busy);
    summary("%s; then idle:%s ms, with %d busy loops:%s ms", monitor.describe().c_str(),
            listed(idleOff).c_str(), loops, listed(busyOff).c_str());
    if (!service.stated.empty()) {
        // A cycle or so early: printed, the program does not play through it here.
        const auto serviceOff = offsets(monitor, samples, service, 21.3);
        summary("%s: the PulseAudio service's own answers put its clicks%s ms before the "
                "recording",
                server.name(), listed(serviceOff).c_str());
    }
    for (const auto* off : {&idleOff, &busyOff}) {
        for (const double ms : *off) {
            EXPECT_LE(std::abs(ms), kToleranceMs)
                << "a reference click heard " << ms << " ms off where the server says it played";
        }
    }
    for (const auto& c : monitor.calibrations()) {
        EXPECT_EQ(c.clicks, 5) << "not every calibration click was found";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, TimeBaseTest,
                         ::testing::Values(AudioServer::Kind::PulseAudio,
                                           AudioServer::Kind::PipeWire),
                         serverName);

} // namespace
} // namespace ravolin::e2e
