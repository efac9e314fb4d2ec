// Start-up and memory beside gtick, alternated in one sitting: exec to the window mapped (the
// X server's MapNotify, no window manager) launch by launch on one private PulseAudio; the
// memory of each program 32 s after START at 120 BPM, each on a fresh server (VmHWM, resident,
// and its anonymous and file-backed parts); and for the built program, exec to the failure box
// with the server frozen (SIGSTOP) before launch. Other builds of the program may be given on
// the command line, to compare them with the built one in the same sitting.
// Run under xvfb-run. Usage: start_up_bench [LAUNCHES] [MEMORY ROUNDS] [PROGRAM...] (10, 2)

#include "bench/bench_result.h"
#include "bench/benched_program.h"
#include "bench/black_box.h"
#include "bench/map_watch.h"
#include "tests/support/statistics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ravolin;
using Kind = bench::BenchedProgram::Kind;
using Server = e2e::AudioServer;

constexpr int kTempo = 120;
constexpr int kMemoryAfterS = 32;

struct Contender {
    Kind kind;
    std::string program; // the built program's path, or empty for the one e2e::App finds
    std::string label;
    std::vector<double> execToMapMs, peakMb, residentMb, anonymousMb, fileMb, frozenToBoxMs;
};

// e2e::App runs the program RAVOLIN_APP names.
void choose(const Contender& c) {
    if (c.program.empty()) {
        unsetenv("RAVOLIN_APP");
    } else {
        setenv("RAVOLIN_APP", c.program.c_str(), 1);
    }
}

void execToMap(bench::MapWatch& watch, std::vector<Contender>& contenders, int launches) {
    const Server server(Server::Kind::PulseAudio);
    for (int i = 0; i < launches; ++i) {
        for (auto& c : contenders) {
            choose(c);
            watch.drain();
            bench::BenchedProgram program(c.kind, server, kTempo);
            if (const auto mapped = watch.waitForMap(program.pid(), std::chrono::seconds(15))) {
                c.execToMapMs.push_back(bench::msBetween(program.launchedAt(), *mapped));
            } else {
                std::fprintf(stderr, "%s: no window mapped\n", c.label.c_str());
            }
            e2e::sleepMs(500); // past its start-up before it is ended
        }
    }
}

void memoryAfterStart(Contender& c) {
    choose(c);
    const Server server(Server::Kind::PulseAudio);
    bench::BenchedProgram program(c.kind, server, kTempo);
    if (!program.ready()) {
        std::fprintf(stderr, "%s: no window\n", c.label.c_str());
        return;
    }
    program.startOrStop();
    e2e::sleepMs(kMemoryAfterS * 1000);
    const pid_t pid = program.pid();
    c.peakMb.push_back(bench::statusKb(pid, "VmHWM") / 1024);
    c.residentMb.push_back(bench::statusKb(pid, "VmRSS") / 1024);
    c.anonymousMb.push_back(bench::statusKb(pid, "RssAnon") / 1024);
    c.fileMb.push_back(bench::statusKb(pid, "RssFile") / 1024);
    std::fprintf(stderr, "%s: 32 s after START resident %.1f MB, anonymous %.1f, file %.1f\n",
                 c.label.c_str(), c.residentMb.back(), c.anonymousMb.back(), c.fileMb.back());
    program.startOrStop();
}

void frozenServerToBox(bench::MapWatch& watch, Contender& c) {
    choose(c);
    Server server(Server::Kind::PulseAudio);
    server.freeze();
    watch.drain();
    bench::BenchedProgram program(c.kind, server, kTempo);
    // The box is the program's first top-level window when the port does not open.
    if (const auto mapped = watch.waitForMap(program.pid(), std::chrono::seconds(60))) {
        c.frozenToBoxMs.push_back(bench::msBetween(program.launchedAt(), *mapped));
    }
    server.thaw();
}

} // namespace

int main(int argc, char** argv) {
    const int launches = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    std::vector<Contender> contenders{{Kind::Ravolin, "", "Ravolin", {}, {}, {}, {}, {}, {}},
                                      {Kind::Gtick, "", "gtick", {}, {}, {}, {}, {}, {}}};
    for (int i = 3; i < argc; ++i) {
        contenders.push_back({Kind::Ravolin, argv[i], argv[i], {}, {}, {}, {}, {}, {}});
    }
    bench::MapWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    execToMap(watch, contenders, launches);
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : contenders) {
            memoryAfterStart(c);
            if (c.kind == Kind::Ravolin) {
                frozenServerToBox(watch, c);
            }
        }
    }
    const Contender& gtick = contenders[1];
    for (const auto& c : contenders) {
        const std::string& on = c.label;
        bench::resultOver("exec to window mapped, " + on, c.execToMapMs, "ms",
                          "exec to the X server's MapNotify for its top-level window, no window "
                          "manager, launches alternated between the contenders",
                          "launches");
        if (&c != &gtick) {
            std::vector<double> ratio;
            for (std::size_t i = 0; i < std::min(c.execToMapMs.size(), gtick.execToMapMs.size());
                 ++i) {
                ratio.push_back(c.execToMapMs[i] / gtick.execToMapMs[i]);
            }
            bench::resultOver("exec to window mapped ratio " + on + "/gtick", ratio, "x",
                              "launch by launch", "pairs");
        }
        const std::string after = "32 s after START at 120 BPM, /proc/PID/status";
        bench::resultOver("peak RSS, " + on, c.peakMb, "MB", "VmHWM " + after, "runs");
        bench::resultOver("resident, " + on, c.residentMb, "MB", "VmRSS " + after, "runs");
        bench::resultOver("resident anonymous, " + on, c.anonymousMb, "MB", "RssAnon " + after,
                          "runs");
        bench::resultOver("resident file-backed, " + on, c.fileMb, "MB", "RssFile " + after,
                          "runs");
        if (!c.frozenToBoxMs.empty()) {
            bench::resultOver("frozen server to failure box, " + on, c.frozenToBoxMs, "ms",
                              "PulseAudio stopped with SIGSTOP before launch; exec to the box "
                              "mapped",
                              "runs");
        }
    }
    return 0;
}
