// Gaps in the built program's sustained tuning tone, idle and with the program's cores busy:
// runs of exact digital silence inside a sound that goes on, as the sink's monitor records it. The
// dialog closes itself after 30 s, so the tone is sounded in sessions of up to 25 s.
// Run under xvfb-run. Usage: gap_bench [SECONDS of tone] (default 60)

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

using namespace ravolin;
constexpr double kRateHz = test::MonitorRecorder::kRateHz;
constexpr int kSessionMaxS = 25;
// Shorter runs of zeros are a waveform crossing zero, not the output running dry.
constexpr std::size_t kGapMinFrames = 8;
// Left out at each end of a session: the tone's attack and release.
constexpr double kEdgeMs = 300;

struct Gaps {
    int count = 0;
    double totalMs = 0;
    double longestMs = 0;
};

void countGaps(const std::vector<float>& samples, double fromMs, double toMs, Gaps& gaps) {
    const auto first = static_cast<std::size_t>(std::max(0.0, fromMs) * kRateHz / 1000);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(toMs * kRateHz / 1000));
    std::size_t run = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (i < last && samples[i] == 0.0f) {
            ++run;
            continue;
        }
        if (run >= kGapMinFrames) {
            const double ms = static_cast<double>(run) * 1000 / kRateHz;
            ++gaps.count;
            gaps.totalMs += ms;
            gaps.longestMs = std::max(gaps.longestMs, ms);
        }
        run = 0;
    }
}

void measure(const e2e::AudioServer& server, int seconds, bool loaded) {
    std::optional<e2e::BusyLoad> load;
    if (loaded) {
        load.emplace(0, std::chrono::seconds(seconds * 2 + 60));
    }
    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        std::fprintf(stderr, "no main window\n");
        return;
    }
    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(static_cast<std::size_t>(kRateHz), std::chrono::seconds(10));
    std::vector<std::pair<bench::Clock::time_point, bench::Clock::time_point>> sessions;
    for (int left = seconds; left > 0; left -= kSessionMaxS) {
        const std::string dialog = app.openTuneDialog();
        if (dialog.empty()) {
            std::fprintf(stderr, "no tuning dialog\n");
            return;
        }
        const auto on = bench::press(dialog, ui::layout::kToneStartButton);
        e2e::sleepMs(std::min(left, kSessionMaxS) * 1000 + static_cast<int>(2 * kEdgeMs));
        const auto off = bench::press(dialog, ui::layout::kToneStartButton);
        bench::press(dialog, ui::layout::kToneCloseButton); // Close
        sessions.emplace_back(on, off);
        e2e::sleepMs(1000);
    }
    const auto& samples = recorder.finish();
    Gaps gaps;
    double toneMs = 0;
    std::vector<double> levels; // so a tone that never sounded cannot pass for one without gaps
    for (auto [on, off] : sessions) {
        const double from = bench::recordingMs(recorder, on) + kEdgeMs;
        const double to = bench::recordingMs(recorder, off) - kEdgeMs;
        countGaps(samples, from, to, gaps);
        toneMs += to - from;
        const auto first = static_cast<std::size_t>(std::max(0.0, from) * kRateHz / 1000);
        const auto last = std::min(samples.size(), static_cast<std::size_t>(to * kRateHz / 1000));
        if (first < last) {
            levels.push_back(
                test::toDecibels(test::rms(std::span(samples).subspan(first, last - first))));
        }
    }
    const std::string label = loaded ? ", loaded" : ", idle";
    std::string how = std::to_string(static_cast<int>(toneMs / 1000)) + " s of sustained A4 in " +
                      std::to_string(sessions.size()) +
                      " sessions; runs of >= " + std::to_string(kGapMinFrames) +
                      " exact zero samples on the null sink's monitor";
    if (loaded) {
        how += "; " + load->description();
    }
    bench::result("tone gaps" + label, gaps.count, "count", how);
    bench::result("tone gap time" + label, gaps.totalMs, "ms", how);
    bench::result("tone longest gap" + label, gaps.longestMs, "ms", how);
    bench::result("tone level (quietest session)" + label, test::quantile(levels, 0.0), "dBFS",
                  "RMS of the part searched for gaps");
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    e2e::AudioServer server;
    if (!bench::serverReady(server)) {
        return 1;
    }
    // Idle first: what the output does with the machine to itself, for comparison.
    measure(server, seconds, false);
    measure(server, seconds, true);
    return 0;
}
