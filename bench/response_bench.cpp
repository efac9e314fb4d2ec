// The built program as a user hears it answer: START to the first click, Sound OFF to the
// last click heard, and the tuning dialog's START to the tone, each tried several times, idle
// and with the program's cores busy. Run under xvfb-run. Usage: response_bench [TRIES] (8)

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace {

using namespace ravolin;
using bench::Clock;
constexpr double kRateHz = test::MonitorRecorder::kRateHz;
constexpr double kBeatMs = 500; // 120 BPM
constexpr float kHeardLevel = 0.01f;

// Where the signal first rises above kHeardLevel at or after fromMs (1 ms blocks); -1 if never.
double firstSoundMs(const std::vector<float>& samples, double fromMs, double toMs) {
    const auto block = static_cast<std::size_t>(kRateHz / 1000);
    for (auto i = static_cast<std::size_t>(fromMs * kRateHz / 1000);
         i + block <= samples.size() && static_cast<double>(i) * 1000 / kRateHz < toMs;
         i += block) {
        if (test::peak(std::span(samples).subspan(i, block)) > kHeardLevel) {
            return static_cast<double>(i) * 1000 / kRateHz;
        }
    }
    return -1;
}

struct Figures {
    std::vector<double> start, soundOff, tone;
};

Figures tryAll(const e2e::AudioServer& server, int tries) {
    Figures f;
    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        std::fprintf(stderr, "no main window\n");
        return f;
    }
    app.enterBeatAndTempo("4", "120");
    const std::string w = app.window();
    e2e::sleepMs(3000); // past any start-up sound and idle settling

    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(static_cast<std::size_t>(kRateHz), std::chrono::seconds(10));
    std::vector<Clock::time_point> starts, offs, tones;
    for (int i = 0; i < tries; ++i) {
        starts.push_back(bench::press(w, ui::layout::kStartButton)); // START
        e2e::sleepMs(1200);
        bench::press(w, ui::layout::kStartButton); // STOP, on the next beat
        e2e::sleepMs(1800 + 37 * i);               // the press falls anywhere in the idle cycle
    }
    // Sound OFF pressed from 0 to 60 ms after a beat's due time (aimed from the START press):
    // where a click already on its way, or one placed ahead, would still be heard. That window
    // can be narrow, so these presses are three times as many and closely spaced.
    const int offTries = 3 * tries;
    const auto run = bench::press(w, ui::layout::kStartButton);
    auto lead = std::chrono::milliseconds(50); // xdotool's start, learnt from each click
    for (int i = 0; i < offTries; ++i) {
        const auto due = run + std::chrono::milliseconds(static_cast<int>(kBeatMs) * (2 + 4 * i));
        const auto phase = std::chrono::milliseconds(60 * i / std::max(1, offTries - 1));
        bench::pointAt(w, e2e::indicatorOf(ui::layout::kSoundOff));
        std::this_thread::sleep_until(due + phase - lead);
        const auto before = Clock::now();
        offs.push_back(bench::clickHere());
        lead = std::chrono::duration_cast<std::chrono::milliseconds>(offs.back() - before);
        std::this_thread::sleep_until(due +
                                      std::chrono::milliseconds(static_cast<int>(kBeatMs) + 250));
        bench::press(w, ui::layout::kSoundOn); // Sound ON again
    }
    bench::press(w, ui::layout::kStartButton);
    e2e::sleepMs(2000);
    // The tone: START and STOP in the tuning dialog, which closes itself after 30 s.
    const std::string dialog = app.openTuneDialog();
    for (int i = 0; i < tries && !dialog.empty(); ++i) {
        tones.push_back(bench::press(dialog, ui::layout::kToneStartButton));
        e2e::sleepMs(1000);
        bench::press(dialog, ui::layout::kToneStartButton);
        e2e::sleepMs(900 + 37 * i);
    }
    e2e::sleepMs(500);
    const auto& samples = recorder.finish();

    for (auto at : starts) {
        const double ms = bench::recordingMs(recorder, at);
        const double heard = firstSoundMs(samples, ms - 5, ms + 1000);
        if (heard >= 0) {
            f.start.push_back(heard - ms);
        }
    }
    const auto clicks = test::findClicks(samples, kRateHz);
    std::fprintf(stderr, "Sound OFF presses, ms after the click heard before each:");
    for (auto at : offs) {
        const double ms = bench::recordingMs(recorder, at);
        double before = NAN;
        double last = 0;
        for (const auto& c : clicks) {
            if (c.atMs < ms) {
                before = ms - c.atMs;
            } else if (c.atMs < ms + kBeatMs - 50) {
                last = c.atMs - ms;
            }
        }
        std::fprintf(stderr, " %.0f", before);
        f.soundOff.push_back(last);
    }
    std::fprintf(stderr, "\n");
    for (auto at : tones) {
        const double ms = bench::recordingMs(recorder, at);
        const double heard = firstSoundMs(samples, ms - 5, ms + 1000);
        if (heard >= 0) {
            f.tone.push_back(heard - ms);
        }
    }
    return f;
}

void report(const std::string& label, const Figures& f, int tries, const std::string& how) {
    const auto line = [&](const std::string& figure, const std::vector<double>& v,
                          const std::string& what, int n) {
        std::fprintf(stderr, "%s, %s, each try in ms:", figure.c_str(), label.c_str());
        for (double ms : v) {
            std::fprintf(stderr, " %.1f", ms);
        }
        std::fprintf(stderr, "\n");
        const std::string h = what + "; " + std::to_string(v.size()) + " of " + std::to_string(n) +
                              " tries heard; " + how;
        bench::result(figure + " median, " + label, test::median(v), "ms", h);
        bench::result(figure + " max, " + label, test::quantile(v, 1.0), "ms", h);
    };
    line("START press to first click", f.start,
         "xdotool release to the first 1 ms block above -40 dBFS on the sink's monitor", tries);
    line("Sound OFF to the last click heard", f.soundOff,
         "presses 0-60 ms after a beat's due time at 120 BPM; 0 when no click follows", 3 * tries);
    line("tone START to sound", f.tone, "tuning dialog START to the first block above -40 dBFS",
         tries);
}

} // namespace

int main(int argc, char** argv) {
    const int tries = argc > 1 ? std::atoi(argv[1]) : 8;
    e2e::AudioServer server;
    if (!bench::serverReady(server)) {
        return 1;
    }
    const std::string how = "built program under Xvfb, private PulseAudio null sink; times "
                            "include the monitor's delivery (a few ms)";
    report("idle", tryAll(server, tries), tries, how);
    {
        const e2e::BusyLoad load(0, std::chrono::minutes(5));
        report("loaded", tryAll(server, tries), tries, how + "; " + load.description());
    }
    return 0;
}
