// The built program as a user runs it (under xvfb-run, with its own PulseAudio or PipeWire):
// start-up time and peak memory, then the CPU of the program and of the audio server stopped
// with the window open, running at 120 BPM, and with the tuning tone sounding, each over
// several windows. Usage: app_bench [WINDOWS] [SECONDS per window] [pipewire] (default 5, 20,
// PulseAudio); on PipeWire only the CPU, and the server is the daemon, its session manager and
// its PulseAudio service.

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"
#include "sound/synthesizer.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ravolin;
using e2e::Clock;
// The tuning dialog closes itself 30 s after it opens.
constexpr int kToneWindowMaxS = 25;

using Pids = std::vector<pid_t>;
using Windows = bench::CpuWindows;

Windows measure(pid_t program, const Pids& server, int count, int seconds) {
    Windows w;
    for (int i = 0; i < count; ++i) {
        w.measure(program, server, seconds);
    }
    return w;
}

// `on`: "" for PulseAudio, "PipeWire, " for PipeWire.
void report(const std::string& on, const std::string& state, const Windows& w,
            const std::string& how) {
    const std::string server =
        on.empty() ? "the PulseAudio daemon" : "pipewire, wireplumber and pipewire-pulse";
    bench::resultRange("CPU program + server, " + on + state, w.both, "% of a core", how);
    bench::resultRange("CPU program, " + on + state, w.program, "% of a core",
                       how + "; all its threads");
    bench::resultRange("CPU audio server, " + on + state, w.server, "% of a core",
                       how + "; " + server);
}

// Exec to the window on screen, five times; the peak memory then; the SoundFont's load.
void startUpAndMemory(const e2e::AudioServer& server) {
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
        peaks.push_back(bench::statusKb(app.process().pid(), "VmHWM") / 1024);
    }
    bench::result(
        "start-up to a visible window", test::median(startups), "ms",
        "median of 5: exec to the window found by xdotool (sound opened before it shows)");
    bench::result("peak RSS after start-up", test::median(peaks), "MB", "VmHWM, median of 5");

    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto synth = sound::Synthesizer::createWithFirst(sound::defaultSoundFonts(),
                                                         sound::PortSettings{}.synth);
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    bench::result(
        "SoundFont load (share of start-up)", test::median(loads), "ms",
        "median of 5 Synthesizer::createWithFirst with dynamic sample loading, the programs "
        "played resident");
}

} // namespace

int main(int argc, char** argv) {
    sound::prepareProcess(); // FluidSynth's own log lines stay off the table
    const int windows = argc > 1 ? std::atoi(argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const bool onPipeWire = argc > 3 && std::string(argv[3]) == "pipewire";
    // Nothing records here: on PipeWire no stream but the program's plays into the sink.
    e2e::AudioServer server(onPipeWire ? e2e::AudioServer::Kind::PipeWire
                                       : e2e::AudioServer::Kind::PulseAudio,
                            e2e::AudioServer::Sink::RunOnlyByThePlayers);
    if (!server.ready()) {
        std::fprintf(stderr, "%s did not start\n", server.name());
        return 1;
    }
    const Pids serverPid = server.serverPids();
    const std::string on = onPipeWire ? "PipeWire, " : "";
    if (!onPipeWire) {
        startUpAndMemory(server);
    }

    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        return 1;
    }
    const pid_t pid = app.process().pid();
    const std::string each = std::to_string(seconds) + " s windows";

    // Stopped: after a few quiet seconds, when a program that idles has gone idle.
    e2e::sleepMs(5000);
    const Windows stopped = measure(pid, serverPid, windows, seconds);
    report(on, "stopped, window open", stopped,
           each + ", 5 s after the window showed" +
               (onPipeWire ? "; nothing else playing"
                           : "; the null sink kept running, as this server never suspends it"));
    bench::resultRange("context switches of the program, " + on + "stopped", stopped.switches,
                       "per s", each + "; voluntary and involuntary, all threads");
    // A desktop's PulseAudio (Debian's default.pa) and PipeWire suspend a sink idle for 5 s;
    // the corked stream leaves it idle, where this private server otherwise keeps the sink
    // running at the stream's latency.
    if (!onPipeWire) {
        server.pactl({"load-module", "module-suspend-on-idle", "timeout=5"});
        e2e::sleepMs(7000);
        const Windows suspended = measure(pid, serverPid, windows, seconds);
        report(on, "stopped, idle sink suspended", suspended,
               each + "; module-suspend-on-idle loaded, as on a desktop");
    }

    app.enterBeatAndTempo("4", "120");
    app.key("space");
    e2e::sleepMs(1000);
    const Windows running = measure(pid, serverPid, windows, seconds);
    report(on, "running at 120 BPM", running, each + ", sound on, ball animating");
    app.key("space");
    e2e::sleepMs(2000);

    // The tone: one dialog per window, as the dialog does not stay longer.
    const int toneSeconds = std::min(seconds, kToneWindowMaxS);
    Windows tone;
    for (int i = 0; i < windows; ++i) {
        const std::string dialog = app.openTuneDialog();
        e2e::clickInWindow(dialog, ui::layout::kToneStartButton); // START
        e2e::sleepMs(1000);
        tone.measure(pid, serverPid, toneSeconds);
        e2e::clickInWindow(dialog, ui::layout::kToneStartButton); // STOP
        e2e::clickInWindow(dialog, ui::layout::kToneCloseButton); // Close
        e2e::sleepMs(500);
    }
    report(on, "tone sounding", tone,
           std::to_string(toneSeconds) + " s windows, metronome stopped, tuning dialog open");
    return 0;
}
