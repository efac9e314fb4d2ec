// How evenly the built program's clicks come, as heard: the intervals between click onsets on
// the sink's monitor, read to the sample, from the downbeat on, at 80, 30 and 210 BPM, idle and
// with the program's cores busy. Run under xvfb-run. Usage: spread_bench [BEATS] [BEATS_AT_30] (100
// and 100)

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "bench/heard_spread.h"
#include "tests/e2e/busy_load.h"
#include "tests/e2e/heard.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"

#include <algorithm>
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
    bench::press(app.window(), ui::layout::kStartButton);
    // The lead-in beat, then `beats` intervals from the downbeat, and half a beat to spare.
    e2e::sleepMs(static_cast<int>(periodMs * (beats + 1.5)));
    bench::press(app.window(), ui::layout::kStartButton);
    e2e::sleepMs(static_cast<int>(periodMs) + 500);
    const auto& samples = recorder.finish();
    const auto threshold = e2e::preciseClicks(samples, kRateHz);
    const auto clicks = bench::matchedOnsets(samples, kRateHz, threshold);
    auto heard = bench::HeardSpread::of(clicks, static_cast<std::size_t>(beats));
    heard.thresholdSpreadMs =
        bench::HeardSpread::of(threshold, static_cast<std::size_t>(beats)).spreadMs();

    const std::string label = std::to_string(tempo) + " BPM, " + (loaded ? "loaded" : "idle");
    std::fprintf(stderr, "%s: intervals ms", label.c_str());
    for (double ms : heard.intervals) {
        std::fprintf(stderr, " %.2f", ms);
    }
    std::fprintf(stderr, "\n");
    double worst = 0;
    for (double ms : heard.intervals) {
        worst = std::max(worst, std::abs(ms - periodMs));
    }
    const std::string how = loaded ? load->description() : "idle";
    heard.report(label, how);
    bench::result("heard interval sd, " + label, test::standardDeviation(heard.intervals), "ms",
                  how);
    bench::result("heard interval max deviation, " + label, worst, "ms",
                  "largest |interval - " + std::to_string(periodMs).substr(0, 6) + " ms|; " + how);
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
