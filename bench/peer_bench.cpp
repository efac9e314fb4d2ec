// The built program side by side with a peer, gtick, alternated in one run: each on a fresh
// private server with a null sink (PulseAudio for both, PipeWire for the built program too), at
// 120 BPM in 4/4. For each: CPU of the program and the server running, and stopped with the
// window open; peak memory after 32 s running; the sink's latency while it plays; how evenly
// its clicks are heard at 120 and 80 BPM; exec to the window mapped; and for the built program
// the tuning tone sounding. Rounds alternate the three; ratios are taken within a round.
// Run under xvfb-run (no window manager) and under taskset to choose the cores.
// Usage: peer_bench [ROUNDS] [SECONDS per CPU window] [INTERVALS heard per tempo] (3, 10, 30)

#include "bench/bench_result.h"
#include "bench/benched_program.h"
#include "bench/black_box.h"
#include "bench/heard_spread.h"
#include "bench/map_watch.h"
#include "tests/e2e/heard.h"
#include "tests/support/statistics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ravolin;
using bench::Clock;
using Kind = bench::BenchedProgram::Kind;
using Server = e2e::AudioServer;

constexpr int kWindows = 3;   // CPU windows per state and round
constexpr int kLaunches = 10; // exec to mapped, per contender
constexpr int kPeakAfterS = 32;
constexpr int kTempo = 120;
constexpr int kSlowTempo = 80;
// The tuning dialog closes itself 30 s after it opens.
constexpr int kToneWindowMaxS = 25;
constexpr double kRateHz = test::MonitorRecorder::kRateHz;

struct Contender {
    Kind kind;
    Server::Kind server;
    std::string label;
};

const std::vector<Contender> kContenders = {
    {Kind::Ravolin, Server::Kind::PulseAudio, "Ravolin, PulseAudio"},
    {Kind::Gtick, Server::Kind::PulseAudio, "gtick, PulseAudio"},
    {Kind::Ravolin, Server::Kind::PipeWire, "Ravolin, PipeWire"},
};

// One contender's figures over all rounds.
struct Figures {
    bench::CpuWindows stopped, running, tone;
    std::vector<double> runningMedian; // per round, program + server
    std::vector<double> peakMb, sinkMs, sinkConfiguredMs;
    // % of a core per round over the running windows, by thread name.
    std::map<std::string, std::vector<double>> programThreads, serverThreads;
    bench::HeardSpread heard, heardSlow;
    std::vector<double> spread, spreadSlow; // per round
    std::vector<double> execToMapMs;
};

void addThreadShares(const std::map<std::string, double>& from,
                     const std::map<std::string, double>& to, double seconds,
                     std::map<std::string, std::vector<double>>& into) {
    for (const auto& [name, s] : to) {
        const auto before = from.find(name);
        const double used = s - (before == from.end() ? 0.0 : before->second);
        into[name].push_back(used / seconds * 100);
    }
}

// Exec to the window mapped, the contenders launched in turn on a server each.
void execToMap(bench::MapWatch& watch, std::vector<Figures>& figures) {
    Server pulse(Server::Kind::PulseAudio);
    Server pipewire(Server::Kind::PipeWire, Server::Sink::RunOnlyByThePlayers);
    for (int i = 0; i < kLaunches; ++i) {
        for (std::size_t c = 0; c < kContenders.size(); ++c) {
            const auto& contender = kContenders[c];
            const Server& server = contender.server == Server::Kind::PulseAudio ? pulse : pipewire;
            watch.drain();
            bench::BenchedProgram program(contender.kind, server, kTempo);
            if (const auto mapped = watch.waitForMap(program.pid(), std::chrono::seconds(15))) {
                figures[c].execToMapMs.push_back(bench::msBetween(program.launchedAt(), *mapped));
            } else {
                std::fprintf(stderr, "%s: no window mapped\n", contender.label.c_str());
            }
            // Past its start-up, so it is stopped as a running program is.
            e2e::sleepMs(500);
        }
    }
}

// How evenly one run's clicks are heard: a fresh start at `tempo`, recorded from the monitor.
bench::HeardSpread heardAt(const Contender& contender, const Server& server, int tempo,
                           int intervals) {
    bench::reachServer(server);
    bench::BenchedProgram program(contender.kind, server, tempo);
    if (!program.ready()) {
        std::fprintf(stderr, "%s: no window\n", contender.label.c_str());
        return {};
    }
    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(static_cast<std::size_t>(kRateHz), std::chrono::seconds(10));
    const double periodMs = 60000.0 / tempo;
    program.startOrStop();
    // A lead-in beat (the built program's), the intervals, and a beat to spare.
    e2e::sleepMs(static_cast<int>(periodMs * (intervals + 3)));
    program.startOrStop();
    // The last click is on its way through the stream's buffer.
    e2e::sleepMs(static_cast<int>(periodMs) + 500);
    const auto& samples = recorder.finish();
    const auto threshold = e2e::preciseClicks(samples, kRateHz);
    const auto clicks = bench::matchedOnsets(samples, kRateHz, threshold);
    auto heard = bench::HeardSpread::of(clicks, static_cast<std::size_t>(intervals));
    heard.thresholdSpreadMs =
        bench::HeardSpread::of(threshold, static_cast<std::size_t>(intervals)).spreadMs();
    std::fprintf(stderr, "%s at %d BPM heard %s; intervals ms", contender.label.c_str(), tempo,
                 e2e::pattern(clicks).c_str());
    for (double ms : heard.intervals) {
        std::fprintf(stderr, " %.2f", ms);
    }
    std::fprintf(stderr, "\n");
    return heard;
}

void measureRound(const Contender& contender, int seconds, int intervals, Figures& f) {
    Server server(contender.server, contender.server == Server::Kind::PipeWire
                                        ? Server::Sink::RunOnlyByThePlayers
                                        : Server::Sink::KeptRunning);
    if (!server.ready()) {
        std::fprintf(stderr, "%s did not start\n", server.name());
        return;
    }
    const auto serverPids = server.serverPids();
    {
        bench::BenchedProgram program(contender.kind, server, kTempo);
        if (!program.ready()) {
            std::fprintf(stderr, "%s: no window\n", contender.label.c_str());
            return;
        }
        const pid_t pid = program.pid();
        // Past its start-up, when a program that idles has gone idle.
        e2e::sleepMs(5000);
        for (int i = 0; i < kWindows; ++i) {
            f.stopped.measure(pid, serverPids, seconds);
        }

        program.startOrStop();
        const auto started = Clock::now();
        double peakKb = NAN;
        std::jthread peak([&] {
            std::this_thread::sleep_until(started + std::chrono::seconds(kPeakAfterS));
            peakKb = bench::statusKb(pid, "VmHWM");
        });
        e2e::sleepMs(1000);
        const auto program0 = bench::threadCpuSeconds(pid);
        const auto server0 = bench::threadCpuSeconds(serverPids);
        const auto at0 = Clock::now();
        bench::CpuWindows running;
        for (int i = 0; i < kWindows; ++i) {
            running.measure(pid, serverPids, seconds);
        }
        const double spanS = bench::msBetween(at0, Clock::now()) / 1000;
        addThreadShares(program0, bench::threadCpuSeconds(pid), spanS, f.programThreads);
        addThreadShares(server0, bench::threadCpuSeconds(serverPids), spanS, f.serverThreads);
        // Asked after the windows: pactl is a client of the server too.
        const auto latency = bench::sinkLatency(server);
        f.sinkMs.push_back(latency.runningMs);
        f.sinkConfiguredMs.push_back(latency.configuredMs);
        peak.join();
        f.peakMb.push_back(peakKb / 1024);
        program.startOrStop();
        f.running.append(running);
        f.runningMedian.push_back(test::median(running.both));
        std::fprintf(stderr, "%s: running %.2f %% (program %.2f, server %.2f), sink %.1f ms\n",
                     contender.label.c_str(), f.runningMedian.back(), test::median(running.program),
                     test::median(running.server), latency.configuredMs);

        if (e2e::App* app = program.ravolin()) {
            e2e::sleepMs(2000);
            // One dialog per window, as the dialog does not stay longer.
            for (int i = 0; i < kWindows; ++i) {
                const std::string dialog = app->openTuneDialog();
                if (dialog.empty()) {
                    break;
                }
                e2e::App::clickToneStart(dialog);
                e2e::sleepMs(1000);
                f.tone.measure(pid, serverPids, std::min(seconds, kToneWindowMaxS));
                e2e::App::clickToneStart(dialog);                         // STOP
                e2e::clickInWindow(dialog, ui::layout::kToneCloseButton); // Close
                e2e::sleepMs(500);
            }
        }
    }
    // Heard on PulseAudio, whose null sink's monitor keeps time with a recorder on it.
    if (contender.server == Server::Kind::PulseAudio) {
        const auto heard = heardAt(contender, server, kTempo, intervals);
        f.heard.add(heard);
        f.spread.push_back(heard.spreadMs());
        const auto slow = heardAt(contender, server, kSlowTempo, intervals);
        f.heardSlow.add(slow);
        f.spreadSlow.push_back(slow.spreadMs());
    }
}

void report(const Contender& contender, const Figures& f, int seconds) {
    const std::string& on = contender.label;
    const bool pulse = contender.server == Server::Kind::PulseAudio;
    const std::string serverIs =
        pulse ? "the PulseAudio daemon" : "pipewire, wireplumber and pipewire-pulse";
    const std::string each = std::to_string(seconds) + " s windows";
    const auto cpu = [&](const std::string& state, const bench::CpuWindows& w,
                         const std::string& how) {
        bench::resultRange("CPU program + server, " + state + ", " + on, w.both, "% of a core",
                           how);
        bench::resultRange("CPU program, " + state + ", " + on, w.program, "% of a core",
                           how + "; all its threads");
        bench::resultRange("CPU audio server, " + state + ", " + on, w.server, "% of a core",
                           how + "; " + serverIs);
    };
    cpu("running at 120 BPM in 4/4", f.running, each + " from 1 s after START, sound on");
    cpu("stopped, window open", f.stopped,
        each + " from 5 s after the window showed; " +
            (pulse ? "this server never suspends its sink"
                   : "PipeWire suspends its idle sink, as on a desktop"));
    if (!f.tone.both.empty()) {
        cpu("tone sounding", f.tone,
            std::to_string(std::min(seconds, kToneWindowMaxS)) +
                " s windows from 1 s after the tuning dialog's START, metronome stopped");
    }
    bench::resultOver("peak RSS after 32 s at 120 BPM, " + on, f.peakMb, "MB",
                      "VmHWM of the program 32 s after START", "runs");
    if (pulse) {
        bench::resultOver(
            "sink latency playing, " + on, f.sinkConfiguredMs, "ms",
            "the latency `pactl list sinks` says the sink was configured for, at 120 BPM", "runs");
        bench::resultOver("sink latency playing, measured, " + on, f.sinkMs, "ms",
                          "the latency `pactl list sinks` says the sink runs at then", "runs");
    } else {
        bench::resultOver("graph quantum playing, " + on, f.sinkMs, "ms",
                          "pw-metadata's clock.quantum at 48 kHz, at 120 BPM", "runs");
        bench::resultOver("stream node.latency playing, " + on, f.sinkConfiguredMs, "ms",
                          "the node.latency of the program's stream (pactl list sink-inputs)",
                          "runs");
    }
    for (const auto& [name, shares] : f.programThreads) {
        bench::result("CPU thread " + name + " (program), running at 120 BPM, " + on,
                      test::median(shares), "% of a core",
                      "median over " + std::to_string(shares.size()) +
                          " runs of the thread's share over the running windows, from "
                          "/proc/PID/task/*/stat; threads of one name summed");
    }
    for (const auto& [name, shares] : f.serverThreads) {
        bench::result("CPU thread " + name + " (server), running at 120 BPM, " + on,
                      test::median(shares), "% of a core",
                      "median over " + std::to_string(shares.size()) +
                          " runs, process/thread; threads of one name summed");
    }
    if (pulse) {
        const std::string how = "a fresh start each run";
        f.heard.report("120 BPM, " + on, how);
        bench::resultOver("heard interval p99-p1 per run, 120 BPM, " + on, f.spread, "ms",
                          "each run's own spread", "runs");
        f.heardSlow.report("80 BPM, " + on, how);
        bench::resultOver("heard interval p99-p1 per run, 80 BPM, " + on, f.spreadSlow, "ms",
                          "each run's own spread", "runs");
    }
    bench::resultOver("exec to window mapped, " + on, f.execToMapMs, "ms",
                      "from just before exec to the X server's MapNotify for its top-level window "
                      "(no window manager), launches alternated between the contenders",
                      "launches");
}

// `a` over `b` pair by pair, so a drift of the machine's speed falls out of the ratio.
void ratio(const std::string& figure, const std::vector<double>& a, const std::vector<double>& b,
           const std::string& how, const std::string& over) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        r.push_back(a[i] / b[i]);
    }
    bench::resultOver(figure, r, "x", how, over);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int intervals = argc > 3 ? std::atoi(argv[3]) : 30;
    bench::MapWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    std::vector<Figures> figures(kContenders.size());
    execToMap(watch, figures);
    for (int r = 0; r < rounds; ++r) {
        // Each round starts with another contender, so none always goes first.
        for (std::size_t i = 0; i < kContenders.size(); ++i) {
            const std::size_t c = (i + static_cast<std::size_t>(r)) % kContenders.size();
            std::fprintf(stderr, "round %d: %s\n", r + 1, kContenders[c].label.c_str());
            measureRound(kContenders[c], seconds, intervals, figures[c]);
        }
    }
    for (std::size_t c = 0; c < kContenders.size(); ++c) {
        report(kContenders[c], figures[c], seconds);
    }
    const std::string inRound = "the medians of one round's windows, round by round";
    ratio("CPU running ratio Ravolin/gtick, PulseAudio", figures[0].runningMedian,
          figures[1].runningMedian, inRound + "; program + server", "rounds");
    ratio("CPU running ratio Ravolin on PipeWire/gtick on PulseAudio", figures[2].runningMedian,
          figures[1].runningMedian, inRound + "; program + server", "rounds");
    ratio("exec to window mapped ratio Ravolin/gtick, PulseAudio", figures[0].execToMapMs,
          figures[1].execToMapMs, "launch by launch", "pairs");
    return 0;
}
