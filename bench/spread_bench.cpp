// How evenly the built program's clicks come, as heard: the intervals between click onsets on
// the sink's monitor from the downbeat on, at 80, 30 and 210 BPM, idle and with the program's
// cores busy. Run under xvfb-run. Usage: spread_bench [BEATS] [BEATS_AT_30] (100 and 100)

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/audio_analysis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace ravolin;
constexpr double kRateHz = test::MonitorRecorder::kRateHz;

void measure(const e2e::AudioServer& server, int tempo, int beats, bool loaded) {
    const double periodMs = 60000.0 / tempo;
    std::optional<e2e::BusyLoad> load;
    if (loaded) {
        load.emplace(0, std::chrono::seconds(static_cast<int>(periodMs * (beats + 8) / 1000) + 30));
    }
    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        std::fprintf(stderr, "no main window\n");
        return;
    }
    app.enterBeatAndTempo("4", std::to_string(tempo));
    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(static_cast<std::size_t>(kRateHz), std::chrono::seconds(10));
    bench::press(app.window(), 5160, 240, 1215, 495);
    // The lead-in beat, then `beats` intervals from the downbeat, and half a beat to spare.
    e2e::sleepMs(static_cast<int>(periodMs * (beats + 1.5)));
    bench::press(app.window(), 5160, 240, 1215, 495);
    e2e::sleepMs(static_cast<int>(periodMs) + 500);
    const auto clicks = test::findClicks(recorder.finish(), kRateHz);

    std::size_t downbeat = 0;
    while (downbeat < clicks.size() && !clicks[downbeat].accented) {
        ++downbeat;
    }
    std::vector<double> intervals;
    // The accented and the plain click are different samples whose onsets the detector finds
    // a few ms apart; intervals between two plain clicks show the timing without that.
    std::vector<double> plain;
    double worst = 0;
    for (std::size_t i = downbeat + 1; i < clicks.size() && intervals.size() < std::size_t(beats);
         ++i) {
        intervals.push_back(clicks[i].atMs - clicks[i - 1].atMs);
        worst = std::max(worst, std::abs(intervals.back() - periodMs));
        if (!clicks[i].accented && !clicks[i - 1].accented) {
            plain.push_back(intervals.back());
        }
    }
    const std::string label = std::to_string(tempo) + " BPM, " + (loaded ? "loaded" : "idle");
    std::fprintf(stderr, "%s: clicks at ms", label.c_str());
    for (const auto& c : clicks) {
        std::fprintf(stderr, " %.0f%s", c.atMs, c.accented ? "A" : "");
    }
    std::fprintf(stderr, "\n");
    std::string how = std::to_string(intervals.size()) + " intervals from the downbeat (" +
                      std::to_string(clicks.size()) + " clicks found, downbeat is click " +
                      std::to_string(downbeat + 1) + "), onsets on the null sink's monitor";
    if (loaded) {
        how += "; " + load->description();
    }
    bench::result("click spread p99-p1, " + label,
                  bench::quantile(intervals, 0.99) - bench::quantile(intervals, 0.01), "ms", how);
    bench::result("click spread p99-p1 between plain clicks, " + label,
                  bench::quantile(plain, 0.99) - bench::quantile(plain, 0.01), "ms",
                  std::to_string(plain.size()) + " of those intervals, both ends plain");
    bench::result("click interval sd, " + label, bench::standardDeviation(intervals), "ms", how);
    bench::result("click interval max deviation, " + label, worst, "ms",
                  how + "; largest |interval - " + std::to_string(periodMs).substr(0, 6) + " ms|");
}

} // namespace

int main(int argc, char** argv) {
    const int beats = argc > 1 ? std::atoi(argv[1]) : 100;
    const int slowBeats = argc > 2 ? std::atoi(argv[2]) : 100;
    e2e::AudioServer server;
    if (!bench::serverReady(server)) {
        return 1;
    }
    for (bool loaded : {false, true}) {
        measure(server, 80, beats, loaded);
        measure(server, 30, slowBeats, loaded);
        measure(server, 210, beats, loaded);
    }
    return 0;
}
