// The built program sending its clicks to a JACK MIDI port (--midi-out) beside the same program
// on its embedded synthesizer, in one run: the CPU of the program and its server at 120 BPM in
// 4/4, the embedded path on a fresh private PulseAudio with a null sink and the JACK path on a
// fresh private jackd (dummy backend, 48 kHz, 256-frame periods, and again at 1024) with a MIDI
// recorder in this process as the destination, each round starting with another path. Then
// the xruns jackd reports over a pass with the program running at 256 frames, idle and with
// two busy loops per core, each counted from jackd's own log by the client it names, with the
// clicks' intervals at the port. Run under xvfb-run and under taskset to choose the cores.
// Usage: jack_bench [ROUNDS] [SECONDS per CPU window] [SECONDS per xrun pass] (3, 10, 60);
// ROUNDS 0: the xrun passes alone.

#include "bench/bench_result.h"
#include "bench/black_box.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/jack_midi_recorder.h"
#include "tests/support/jack_server.h"
#include "tests/support/statistics.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ravolin;
using Recorder = test::JackMidiRecorder;

constexpr int kWindows = 3; // CPU windows per path and round
constexpr int kTempo = 120;
// The program's client, as jackd names it when it was late.
constexpr const char* kClientName = "Ravolin";

std::string serverName(const std::string& what) {
    static int count = 0;
    return "ravolin-bench-" + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++count);
}

std::vector<Recorder::Event> clickNoteOns(const std::vector<Recorder::Event>& events) {
    std::vector<Recorder::Event> ons;
    for (const auto& e : events) {
        if (e.bytes[0] == 0x99 && e.bytes[2] > 0) {
            ons.push_back(e);
        }
    }
    return ons;
}

// The program on a private jackd, its clicks going to a recorder here.
struct JackRun {
    explicit JackRun(int periodFrames = 256) : jackd(serverName("jack"), periodFrames) {}
    test::JackServer jackd;
    std::unique_ptr<Recorder> recorder;
    std::optional<e2e::App> app;

    bool start() {
        if (!jackd.start()) {
            std::fprintf(stderr, "jackd did not start:\n%s\n", jackd.log().c_str());
            return false;
        }
        recorder = Recorder::open("ravolin_bench_rec");
        if (!recorder) {
            std::fprintf(stderr, "the recorder found no JACK server\n");
            return false;
        }
        app.emplace(e2e::App::Options{{{"JACK_DEFAULT_SERVER", jackd.name()}},
                                      {},
                                      {},
                                      {"--midi-out=" + recorder->portName()}});
        if (!app->waitForMainWindow()) {
            std::fprintf(stderr, "no window; the program said:\n%s\n", app->output().c_str());
            return false;
        }
        return true;
    }
};

// Lines of jackd's log after its first `from` lines that hold `text`.
int linesWith(const std::string& log, std::size_t from, const std::string& text) {
    std::istringstream in(log);
    int n = 0;
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        n += i >= from && line.find(text) != std::string::npos;
    }
    return n;
}

std::size_t lineCount(const std::string& log) {
    std::size_t n = 0;
    for (const char c : log) {
        n += c == '\n';
    }
    return n;
}

// % of a core per round over a path's running windows, by thread ("jackd/jackd").
using Shares = std::map<std::string, std::vector<double>>;

// CPU seconds so far of the process's threads that run at a realtime policy (its JACK client's).
double realtimeCpuSeconds(pid_t pid) {
    double seconds = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // Fields after the name, which may hold spaces: the policy is the 41st field in all.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i) {
        }
        if (field != "0") {
            double ns = 0;
            std::ifstream(task.path() / "schedstat") >> ns;
            seconds += ns / 1e9;
        }
    }
    return seconds;
}

// Windows over a running program, with each thread's share of them.
void measureRunning(pid_t program, const std::vector<pid_t>& server, int seconds,
                    bench::CpuWindows& into, Shares& shares,
                    const std::function<void()>& eachWindow = {}) {
    // This process too: its recorder is a JACK client that does next to nothing, the least a
    // client of the same server costs.
    std::vector<pid_t> all{program, ::getpid()};
    all.insert(all.end(), server.begin(), server.end());
    const auto from = bench::threadCpuSeconds(all);
    const double realtimeFrom = realtimeCpuSeconds(program);
    const auto started = e2e::Clock::now();
    for (int i = 0; i < kWindows; ++i) {
        if (eachWindow) {
            eachWindow();
        }
        into.measure(program, server, seconds);
    }
    const double tookS = std::chrono::duration<double>(e2e::Clock::now() - started).count();
    for (const auto& [name, s] : bench::threadCpuSeconds(all)) {
        const auto before = from.find(name);
        shares[name].push_back((s - (before == from.end() ? 0.0 : before->second)) / tookS * 100);
    }
    shares["ravolin/its realtime threads"].push_back((realtimeCpuSeconds(program) - realtimeFrom) /
                                                     tookS * 100);
}

void startRunning(e2e::App& app) {
    app.enterBeatAndTempo("4", std::to_string(kTempo));
    app.key("space");
    e2e::sleepMs(1000);
}

// One way of playing, over all rounds: the embedded synthesizer (`periodFrames` 0) or JACK
// MIDI through a jackd at that period.
struct Path {
    int periodFrames = 0;
    std::string label;
    bench::CpuWindows windows;
    Shares threads;
    std::vector<double> overEmbedded; // program + server, per round
    std::vector<double> clicksPerSecond;
};

bool embeddedRound(int seconds, Path& path) {
    e2e::AudioServer pulse(e2e::AudioServer::Kind::PulseAudio);
    if (!pulse.ready()) {
        std::fprintf(stderr, "PulseAudio did not start:\n%s\n", pulse.log().c_str());
        return false;
    }
    e2e::App app({pulse.clientEnv(), {}});
    if (!app.waitForMainWindow()) {
        return false;
    }
    startRunning(app);
    measureRunning(app.process().pid(), pulse.serverPids(), seconds, path.windows, path.threads);
    app.key("space");
    return true;
}

bool jackRound(int seconds, Path& path) {
    JackRun run(path.periodFrames);
    if (!run.start()) {
        return false;
    }
    startRunning(*run.app);
    const std::size_t windowsBefore = path.windows.program.size();
    std::size_t counted = 0;
    const auto countClicks = [&] {
        if (path.windows.program.size() - windowsBefore > counted) {
            path.clicksPerSecond.push_back(
                static_cast<double>(clickNoteOns(run.recorder->events()).size()) / seconds);
            ++counted;
        }
        run.recorder->clear();
    };
    measureRunning(run.app->process().pid(), {run.jackd.pid()}, seconds, path.windows, path.threads,
                   countClicks);
    countClicks();
    run.app->key("space");
    return true;
}

bool cpu(int rounds, int seconds) {
    std::vector<Path> paths(3);
    paths[0].label = "embedded on PulseAudio";
    paths[1].periodFrames = 256;
    paths[1].label = "JACK MIDI";
    paths[2].periodFrames = 1024;
    paths[2].label = "JACK MIDI, 1024-frame periods";
    for (int r = 0; r < rounds; ++r) {
        // Each round another path first, so that what the machine did over the run falls on all.
        std::vector<double> medians(paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % paths.size();
            Path& path = paths[i];
            const std::size_t before = path.windows.both.size();
            if (!(path.periodFrames == 0 ? embeddedRound(seconds, path)
                                         : jackRound(seconds, path))) {
                return false;
            }
            medians[i] =
                test::median({path.windows.both.begin() + static_cast<std::ptrdiff_t>(before),
                              path.windows.both.end()});
        }
        std::fprintf(stderr, "round %d: program + server", r + 1);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::fprintf(stderr, ", %s %.2f %%", paths[i].label.c_str(), medians[i]);
            paths[i].overEmbedded.push_back(medians[i] / medians[0]);
        }
        std::fprintf(stderr, "\n");
    }
    const std::string how = std::to_string(seconds) + " s windows, " + std::to_string(kWindows) +
                            " a round, 120 BPM in 4/4, ball animating";
    for (const Path& path : paths) {
        const bool jack = path.periodFrames > 0;
        const std::string on = ", " + path.label + ", 120 BPM";
        const auto over = [&](const std::string& figure, const std::vector<double>& values,
                              const std::string& unit, const std::string& detail) {
            bench::resultOver(figure + on, values, unit, how + detail, "windows");
        };
        over("CPU program + server", path.windows.both, "% of a core",
             jack ? "; the program and jackd (dummy, " + std::to_string(path.periodFrames) +
                        " frames), the recorder not counted"
                  : std::string("; the program and the PulseAudio daemon"));
        over("CPU program", path.windows.program, "% of a core", "; all its threads");
        over(jack ? "CPU jackd" : "CPU PulseAudio daemon", path.windows.server, "% of a core",
             jack ? "; " + std::to_string(48000.0 / path.periodFrames).substr(0, 5) +
                        " cycles a second, the program and the recorder its clients"
                  : std::string());
        if (jack) {
            over("clicks at the port", path.clicksPerSecond, "per s",
                 "; note-ons the recorder got (2 a second expected)");
            bench::resultOver("CPU over embedded, program + server" + on, path.overEmbedded, "x",
                              "median of each round's windows, over the embedded path's in "
                              "the same round",
                              "rounds");
        }
        for (const auto& [thread, values] : path.threads) {
            if (test::median(values) >= 0.05) {
                bench::resultOver("CPU thread " + thread + on, values, "% of a core",
                                  how + "; its schedstat", "rounds");
            }
        }
    }
    return true;
}

// The xruns over one pass with the program running; `load` puts busy loops on this process's
// cores (which jackd and the program inherit).
void xrunPass(JackRun& run, int seconds, bool load) {
    const std::string label = load ? "loaded" : "idle";
    const std::size_t from = lineCount(run.jackd.log());
    run.recorder->clear();
    std::optional<e2e::BusyLoad> busy;
    if (load) {
        busy.emplace(0, std::chrono::seconds(seconds + 10));
    }
    const auto started = e2e::Clock::now();
    const bench::Usage jackdFrom = bench::usageOf(run.jackd.pid());
    e2e::sleepMs(seconds * 1000);
    const double jackdCpu = bench::cpuPercent(jackdFrom, bench::usageOf(run.jackd.pid()));
    const double tookS = std::chrono::duration<double>(e2e::Clock::now() - started).count();
    const std::string how = load ? busy->description() : std::string("nothing else running here");
    busy.reset();
    const std::string log = run.jackd.log();
    const int all = linesWith(log, from, "Process error");
    const int ours = linesWith(log, from, std::string("client = ") + kClientName + " ");
    const int recorder = linesWith(log, from, "client = ravolin_bench_rec ");
    std::istringstream in(log);
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        if (i >= from && line.find("XRun") != std::string::npos) {
            std::fprintf(stderr, "%s: %s\n", label.c_str(), line.c_str());
        }
    }
    const auto ons = clickNoteOns(run.recorder->events());
    std::vector<double> intervals;
    for (std::size_t k = 1; k < ons.size(); ++k) {
        intervals.push_back(static_cast<double>(ons[k].frame - ons[k - 1].frame));
    }
    const std::string pass = std::to_string(static_cast<int>(tookS + 0.5)) + " s at 120 BPM, ";
    bench::result("xruns jackd reported, " + label, all, "count",
                  pass + how + "; jackd's 'Process error' lines");
    bench::result("xruns naming the program's client, " + label, ours, "count",
                  pass + how + "; 'XRun: client = Ravolin was not finished'");
    bench::result("xruns naming the recorder, " + label, recorder, "count",
                  pass + how +
                      "; the bench's own client, which jackd names too when a client it "
                      "waits on (the program) was late");
    bench::result("CPU jackd, xrun pass, " + label, jackdCpu, "% of a core", pass + how);
    if (intervals.size() >= 2) {
        bench::result("click interval p99-p1 at the port, " + label,
                      test::quantile(intervals, 0.99) - test::quantile(intervals, 0.01), "frames",
                      pass + how + "; " + std::to_string(intervals.size()) +
                          " intervals between note-ons, 24000 frames due");
    }
    std::fprintf(stderr, "%s: %zu clicks, %d xruns (%d ours); intervals %.0f .. %.0f frames\n",
                 label.c_str(), ons.size(), all, ours,
                 intervals.empty() ? 0.0 : test::quantile(intervals, 0),
                 intervals.empty() ? 0.0 : test::quantile(intervals, 1));
}

bool xruns(int seconds) {
    JackRun run;
    if (!run.start()) {
        return false;
    }
    startRunning(*run.app);
    xrunPass(run, seconds, false);
    xrunPass(run, seconds, true);
    run.app->key("space");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int xrunSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
    if (rounds > 0 && !cpu(rounds, seconds)) {
        return 1;
    }
    return xruns(xrunSeconds) ? 0 : 1;
}
