// The built program as a user runs it (under xvfb-run, with its own PulseAudio): start-up
// time and peak memory, and CPU stopped, running at 120 BPM with sound, and with the tuning
// tone sounding. Usage: app_bench [SECONDS per CPU figure] (default 30)

#include "bench/bench_result.h"
#include "sound/fluidsynth_port.h"
#include "sound/synthesizer.h"
#include "tests/e2e/desktop.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace ravolin;
using e2e::Clock;

double statusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return NAN;
}

// CPU of the program, as a share of one core, over the next `seconds`.
double cpuOver(pid_t pid, int seconds) {
    const double before = bench::processCpuSeconds(pid);
    const auto start = Clock::now();
    e2e::sleepMs(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (bench::processCpuSeconds(pid) - before) / wall * 100;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    e2e::AudioServer server;
    if (!server.ready()) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return 1;
    }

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
        auto synth = sound::Synthesizer::create(sound::defaultSoundFonts().front());
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    bench::result("SoundFont load (share of start-up)", bench::quantile(loads, 0.5), "ms",
                  "median of 5 Synthesizer::create with dynamic sample loading");

    e2e::App app({server.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        return 1;
    }
    const pid_t pid = app.process().pid();
    bench::result("CPU stopped, window open", cpuOver(pid, seconds), "% of a core",
                  std::to_string(seconds) + " s; includes the synthesizer's audio thread");
    app.enterBeatAndTempo("4", "120");
    app.key("space");
    bench::result("CPU running at 120 BPM with sound", cpuOver(pid, seconds), "% of a core",
                  std::to_string(seconds) + " s, ball animating at 50 Hz");
    app.key("space");
    e2e::sleepMs(1000);
    const std::string dialog = app.openTuneDialog();
    e2e::clickInWindow(dialog, 1680, 360, 1215, 735);
    bench::result("CPU with the tone sounding", cpuOver(pid, std::min(seconds, 25)), "% of a core",
                  "metronome stopped, tuning dialog open");
    return 0;
}
