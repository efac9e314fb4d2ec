// The built program as a user runs it (under xvfb-run, with its own PulseAudio): start-up
// time and peak memory, then the CPU of the program and of the audio server stopped with the
// window open, running at 120 BPM, and with the tuning tone sounding, each over several
// windows. Usage: app_bench [WINDOWS] [SECONDS per window] (default 5 and 20)

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"
#include "sound/synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace ravolin;
using e2e::Clock;
// The tuning dialog closes itself 30 s after it opens.
constexpr int kToneWindowMaxS = 25;

double statusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return NAN;
}

struct Windows {
    std::vector<double> program, server, both, switches;
};

// One window: the CPU of both processes, and the program's context switches, over `seconds`.
void window(pid_t program, pid_t server, int seconds, Windows& w) {
    const auto p0 = bench::usageOf(program);
    const auto s0 = bench::usageOf(server);
    e2e::sleepMs(seconds * 1000);
    const auto p1 = bench::usageOf(program);
    const auto s1 = bench::usageOf(server);
    w.program.push_back(bench::cpuPercent(p0, p1));
    w.server.push_back(bench::cpuPercent(s0, s1));
    w.both.push_back(w.program.back() + w.server.back());
    w.switches.push_back(bench::switchesPerSecond(p0, p1));
}

Windows measure(pid_t program, pid_t server, int count, int seconds) {
    Windows w;
    for (int i = 0; i < count; ++i) {
        window(program, server, seconds, w);
    }
    return w;
}

void report(const std::string& state, const Windows& w, const std::string& how) {
    bench::resultRange("CPU program + server, " + state, w.both, "% of a core", how);
    bench::resultRange("CPU program, " + state, w.program, "% of a core",
                       how + "; all its threads");
    bench::resultRange("CPU audio server, " + state, w.server, "% of a core",
                       how + "; the PulseAudio daemon");
}

} // namespace

int main(int argc, char** argv) {
    sound::prepareProcess(); // FluidSynth's own log lines stay off the table
    const int windows = argc > 1 ? std::atoi(argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    e2e::AudioServer server;
    if (!server.ready()) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return 1;
    }
    const pid_t serverPid = bench::childNamed("pulseaudio");

    // Start-up: exec to the window on screen, five times.
    std::vector<double> startups;
    std::vector<double> peaks;
    for (int i = 0; i < 5; ++i) {
        const auto exec = Clock::now();
        e2e::App app({server.clientEnv(), {}});
        while (e2e::windowsNamed("Ravolin").empty() &&
               Clock::now() - exec < std::chrono::seconds(20)) {
        }
        startups.push_back(std::chrono::duration<double, std::milli>(Clock::now() - exec).count());
        e2e::sleepMs(500);
        peaks.push_back(statusKb(app.process().pid(), "VmHWM") / 1024);
    }
    bench::result(
        "start-up to a visible window", bench::quantile(startups, 0.5), "ms",
        "median of 5: exec to the window found by xdotool (sound opened before it shows)");
    bench::result("peak RSS after start-up", bench::quantile(peaks, 0.5), "MB",
                  "VmHWM, median of 5");

    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto synth = sound::Synthesizer::create(sound::defaultSoundFonts().front(),
                                                sound::PortSettings{}.synth);
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    bench::result("SoundFont load (share of start-up)", bench::quantile(loads, 0.5), "ms",
                  "median of 5 Synthesizer::create with dynamic sample loading, the programs "
                  "played resident");

    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        return 1;
    }
    const pid_t pid = app.process().pid();
    const std::string each = std::to_string(seconds) + " s windows";

    // Stopped: after a few quiet seconds, when a program that idles has gone idle.
    e2e::sleepMs(5000);
    const Windows stopped = measure(pid, serverPid, windows, seconds);
    report("stopped, window open", stopped,
           each + ", 5 s after the window showed; the null sink kept running");
    bench::resultRange("context switches of the program, stopped", stopped.switches, "per s",
                       each + "; voluntary and involuntary, all threads");
    // A desktop's PulseAudio (Debian's default.pa) and PipeWire suspend a sink idle for 5 s;
    // the corked stream leaves it idle, where this private server otherwise keeps the sink
    // running at the stream's latency.
    server.pactl({"load-module", "module-suspend-on-idle", "timeout=5"});
    e2e::sleepMs(7000);
    const Windows suspended = measure(pid, serverPid, windows, seconds);
    report("stopped, idle sink suspended", suspended,
           each + "; module-suspend-on-idle loaded, as on a desktop");

    app.enterBeatAndTempo("4", "120");
    app.key("space");
    e2e::sleepMs(1000);
    const Windows running = measure(pid, serverPid, windows, seconds);
    report("running at 120 BPM", running, each + ", sound on, ball animating");
    app.key("space");
    e2e::sleepMs(2000);

    // The tone: one dialog per window, as the dialog does not stay longer.
    const int toneSeconds = std::min(seconds, kToneWindowMaxS);
    Windows tone;
    for (int i = 0; i < windows; ++i) {
        const std::string dialog = app.openTuneDialog();
        e2e::clickInWindow(dialog, 1680, 360, 1215, 735); // START
        e2e::sleepMs(1000);
        window(pid, serverPid, toneSeconds, tone);
        e2e::clickInWindow(dialog, 1680, 360, 1215, 735);  // STOP
        e2e::clickInWindow(dialog, 1680, 1560, 1215, 495); // Close
        e2e::sleepMs(500);
    }
    report("tone sounding", tone,
           std::to_string(toneSeconds) + " s windows, metronome stopped, tuning dialog open");
    return 0;
}
