// The built program as a user hears it answer: START to the first click, Sound OFF to the
// last click heard, and the tuning dialog's START to the tone, each tried several times, idle
// and with the program's cores busy; and with --launches, the first click of the first run after
// each of N launches, whole or cut, as recorded from the sink's monitor. Run under xvfb-run.
// Usage: response_bench [TRIES] (8) | response_bench --launches N [PAREC_LATENCY_MS]

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"
#include "tests/support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    for (auto i = static_cast<std::size_t>(std::max(0.0, fromMs) * kRateHz / 1000);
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

// How far into its sound a click's recording starts: the offset into `reference` (the same
// note, heard whole) at which the first 10 ms after `at` match best, and how well (a normalised
// correlation). A whole click matches at 0.
struct Cut {
    double intoMs = NAN;
    double match = 0;
};

Cut cutOf(const std::vector<float>& samples, double atMs, double referenceMs) {
    const auto frame = [](double ms) { return static_cast<std::ptrdiff_t>(ms * kRateHz / 1000); };
    const std::ptrdiff_t window = frame(10);
    const std::ptrdiff_t a = frame(atMs);
    Cut best;
    for (std::ptrdiff_t lag = -frame(2); lag <= frame(60); ++lag) {
        const std::ptrdiff_t r = frame(referenceMs) + lag;
        if (a < 0 || r < 0 || a + window > static_cast<std::ptrdiff_t>(samples.size()) ||
            r + window > static_cast<std::ptrdiff_t>(samples.size())) {
            continue;
        }
        double xy = 0, xx = 0, yy = 0;
        for (std::ptrdiff_t i = 0; i < window; ++i) {
            const double x = samples[static_cast<std::size_t>(a + i)];
            const double y = samples[static_cast<std::size_t>(r + i)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double match = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (match > best.match) {
            best = {static_cast<double>(lag) * 1000 / kRateHz, match};
        }
    }
    return best;
}

// The first run after each launch, as a user starts it: the monitor recorded from before the
// launch, the program started, Beat 1 and Tempo 120 typed, START pressed a little later each
// time (so that the press finds the new stream at every stage of its start, and corked), two
// seconds heard, the program ended. The first click is compared with the third, the same side
// stick, and its interval to the second with the beat's.
void firstClicksAfterLaunch(const e2e::AudioServer& server, int launches, int parecLatencyMs) {
    int whole = 0;
    int onGrid = 0;
    std::vector<double> startMs;
    std::fprintf(stderr, "first click after launch: wait before START, START to the click, how "
                         "far into its sound the recording starts, match, interval to the next\n");
    for (int i = 0; i < launches; ++i) {
        // As a user records the sink: parec, asking for more latency than the program's stream
        // for the sink to run at the stream's own latency, as with nothing else playing.
        const auto wav = e2e::artifactDir() / "first-click-after-launch.wav";
        std::unique_ptr<test::Process> parec;
        if (parecLatencyMs > 0) {
            test::Process::Options options;
            options.env = server.clientEnv();
            parec = std::make_unique<test::Process>(
                std::vector<std::string>{
                    "parec", "-d", std::string(e2e::AudioServer::kSink) + ".monitor",
                    "--file-format=wav", "--format=s16le", "--rate=48000", "--channels=1",
                    "--latency-msec=" + std::to_string(parecLatencyMs), wav.string()},
                options);
            e2e::sleepMs(1000);
        }
        // Otherwise the bench's own recorder, which puts START on the recording's clock; it asks
        // for 10 ms, which the sink then runs at.
        std::unique_ptr<test::MonitorRecorder> recorder;
        if (parecLatencyMs <= 0) {
            recorder = std::make_unique<test::MonitorRecorder>();
            recorder->waitUntilFlowing(static_cast<std::size_t>(kRateHz / 2),
                                       std::chrono::seconds(10));
        }
        e2e::App app({server.clientEnv(), {}});
        if (!app.waitForMainWindow()) {
            std::fprintf(stderr, "launch %d: no main window\n", i);
            continue;
        }
        app.enterBeatAndTempo("1", "120");
        const int waitMs = (i * 4200 / std::max(1, launches)) % 4200;
        e2e::sleepMs(waitMs);
        const auto at = bench::press(app.window(), ui::layout::kStartButton);
        e2e::sleepMs(2600); // parec holds back up to its latency at the end
        app.process().stop();
        e2e::sleepMs(200);
        std::vector<float> samples;
        double ms = 0; // with parec, the only sound in the recording is the run's
        if (recorder) {
            samples = recorder->finish();
            ms = bench::recordingMs(*recorder, at);
        } else {
            parec->stop();
            samples = test::readWav(wav).samples;
        }
        const double first = firstSoundMs(samples, ms - 5, ms + (parec ? 1e9 : 400));
        // The next two on the grid, found wherever the first landed.
        const double second = first >= 0 ? firstSoundMs(samples, first + 300, first + 650) : -1;
        const double third = second >= 0 ? firstSoundMs(samples, second + 400, second + 600) : -1;
        const Cut cut = first >= 0 && third >= 0 ? cutOf(samples, first, third) : Cut{};
        const bool isWhole = std::abs(cut.intoMs) < 2 && cut.match > 0.95; // onsets read to 1 ms
        whole += isWhole ? 1 : 0;
        if (first >= 0 && !parec) {
            startMs.push_back(first - ms);
        }
        const double firstIntervalMs = second >= 0 ? second - first : NAN;
        onGrid += std::abs(firstIntervalMs - kBeatMs) < 3 ? 1 : 0;
        std::fprintf(
            stderr, "launch %2d: %4d ms, %6.1f ms, %5.1f ms into it, %.3f%s, %.0f ms to the next\n",
            i, waitMs, first >= 0 && !parec ? first - ms : NAN, cut.intoMs, cut.match,
            isWhole ? "" : "  CUT", firstIntervalMs);
    }
    const std::string how =
        "built program under Xvfb, private PulseAudio null sink recorded from before each "
        "launch (" +
        (parecLatencyMs > 0 ? "parec at " + std::to_string(parecLatencyMs) + " ms"
                            : std::string("the bench's recorder at 10 ms")) +
        "); Beat 1, Tempo 120, START 0-4.2 s after typing";
    bench::result("first click of the first run after launch whole", whole, "launches",
                  "of " + std::to_string(launches) + "; " + how);
    bench::result("first beat of the first run after launch on the grid (next within 3 ms of 500)",
                  onGrid, "launches", "of " + std::to_string(launches) + "; " + how);
    bench::result("START press to first click after launch median", test::median(startMs), "ms",
                  how);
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
    e2e::AudioServer server;
    if (!bench::serverReady(server)) {
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[1], "--launches") == 0) {
        firstClicksAfterLaunch(server, std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 0);
        return 0;
    }
    const int tries = argc > 1 ? std::atoi(argv[1]) : 8;
    const std::string how = "built program under Xvfb, private PulseAudio null sink; times "
                            "include the monitor's delivery (a few ms)";
    report("idle", tryAll(server, tries), tries, how);
    {
        const e2e::BusyLoad load(0, std::chrono::minutes(5));
        report("loaded", tryAll(server, tries), tries, how + "; " + load.description());
    }
    return 0;
}
