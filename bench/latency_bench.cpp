// From a MidiOut send to the click's onset in the audio recorded from a PulseAudio null sink,
// for the audio settings the program ships with and for other period sizes, with the CPU the
// program and the audio server spend meanwhile. Run under tests/tools/with-null-sink.sh.
// Usage: latency_bench [CLICKS] (default 100, 250 ms apart)

#include "bench/bench_result.h"
#include "sound/fluidsynth_port.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/monitor_recorder.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ravolin;
using Clock = std::chrono::steady_clock;

double cpuSecondsSelf() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(const char* pid) {
    return pid ? bench::processCpuSeconds(std::atol(pid)) : NAN;
}

void measure(int periodFrames, int clicks, bool shipped) {
    sound::PortSettings settings;
    if (!shipped) {
        settings.periodFrames = periodFrames;
    }
    const int period = settings.periodFrames;
    sound::FluidSynthPort port(settings);
    if (!port.open()) {
        std::fprintf(stderr, "no audio server\n");
        std::exit(1);
    }
    testing::MonitorRecorder recorder;
    recorder.waitUntilFlowing(testing::MonitorRecorder::kRateHz, std::chrono::seconds(10));

    const char* serverPid = std::getenv("RAVOLIN_PULSE_PID");
    const double cpuBefore = cpuSecondsSelf();
    const double serverBefore = cpuSecondsOf(serverPid);
    const auto start = Clock::now();
    std::vector<Clock::time_point> sends;
    for (int i = 0; i < clicks; ++i) {
        // A little off the 250 ms grid, so that sends fall anywhere in an audio period.
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(250'000 * i + 1'370 * (i % 7)));
        sends.push_back(Clock::now());
        port.send(engine::ShortMessage::noteOn(10, 37, 127));
        port.send(engine::ShortMessage::noteOff(10, 37));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double wallS = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (cpuSecondsSelf() - cpuBefore) / wallS * 100;
    const double server = (cpuSecondsOf(serverPid) - serverBefore) / wallS * 100;
    const auto& samples = recorder.finish();
    const std::string driver = port.audioDriver();
    port.close();

    const auto found = testing::onsets(samples, 0.01f, testing::MonitorRecorder::kRateHz / 8);
    // Pair every send with the first onset after it. Latency reads the onset on the steady
    // clock; jitter needs no clock: a line fitted from the sends to the onset frames, and how far
    // each onset strays from it.
    std::vector<double> latencies;
    std::vector<std::pair<double, double>> points; // send ms, onset ms in the recording
    std::size_t next = 0;
    for (const auto& send : sends) {
        while (next < found.size() && recorder.timeOfFrame(static_cast<double>(found[next])) <
                                          send - std::chrono::milliseconds(20)) {
            ++next;
        }
        if (next == found.size()) {
            break;
        }
        const double frame = static_cast<double>(found[next]);
        const double ms =
            std::chrono::duration<double, std::milli>(recorder.timeOfFrame(frame) - send).count();
        if (ms < 200) {
            latencies.push_back(ms);
            points.emplace_back(std::chrono::duration<double, std::milli>(send - start).count(),
                                1000.0 * frame / testing::MonitorRecorder::kRateHz);
        }
    }
    const testing::Line line = testing::fitLine(points);
    std::vector<double> residuals;
    for (auto [x, y] : points) {
        residuals.push_back(y - line.at(x));
    }
    const std::string periods = " x " + std::to_string(settings.periods);
    const std::string name = shipped ? "shipped (period " + std::to_string(period) + periods + ")"
                                     : "period " + std::to_string(period) + periods;
    const std::string how =
        driver + " driver, " + std::to_string(clicks) +
        " clicks 250 ms apart: send to the onset's arrival from the null sink's "
        "monitor (an upper bound: includes the monitor's delivery)";
    bench::result("click latency mean, " + name, bench::mean(latencies), "ms", how);
    bench::result("click latency p50, " + name, bench::quantile(latencies, 0.5), "ms", how);
    bench::result("click latency p99, " + name, bench::quantile(latencies, 0.99), "ms", how);
    bench::result("click latency max, " + name, bench::quantile(latencies, 1.0), "ms", how);
    bench::result("click jitter p99-p1, " + name,
                  bench::quantile(residuals, 0.99) - bench::quantile(residuals, 0.01), "ms",
                  "onsets against a line fitted to their sends (no clock needed)");
    bench::result("clicks found, " + name, static_cast<double>(latencies.size()), "count",
                  "of " + std::to_string(clicks) + " sent");
    bench::result("program CPU with sound, " + name, cpu, "% of a core",
                  "this process (synthesizer and its audio thread) over the run");
    bench::result("audio server CPU, " + name, server, "% of a core",
                  "the PulseAudio daemon over the run");
}

} // namespace

int main(int argc, char** argv) {
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 100;
    measure(0, clicks, true);
    for (int period : {64, 128, 512}) {
        measure(period, clicks / 2, false);
    }
    return 0;
}
