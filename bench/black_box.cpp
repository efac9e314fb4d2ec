/*
 * Measures running programs from the outside, through /proc, pactl, PipeWire's metadata and
 * simulated mouse input. Processor figures come from pairs of snapshots: the counters only grow,
 * so two readings are subtracted and divided by the time between them. The remaining functions
 * read the audio server's latencies and place clicks on the same clock as a recording, so that the
 * moment of a click can be compared with the sound.
 */
#include "bench/black_box.h"

#include "bench/bench_result.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace ravolin::bench {

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool serverReady(const e2e::AudioServer& server) {
    if (!server.ready()) {
        std::fprintf(stderr, "PulseAudio did not start\n");
        return false;
    }
    reachServer(server);
    return true;
}

// Changes this process's own environment, replacing values already there, so that client code run
// here and children started later find the server.
void reachServer(const e2e::AudioServer& server) {
    for (const auto& [key, value] : server.clientEnv()) {
        setenv(key.c_str(), value.c_str(), 1);
    }
    setenv("RAVOLIN_TEST_SINK", e2e::AudioServer::kSink, 1);
}

Usage usageOf(pid_t pid) {
    Usage usage;
    usage.at = Clock::now();
    usage.cpuSeconds = processCpuSeconds(pid);
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code, a process that has already gone yields no tasks instead of an exception
    // when its folder is opened.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // Matches both the voluntary and the nonvoluntary line, and adds them up over the
            // threads.
            if (line.find("ctxt_switches:") != std::string::npos) {
                usage.switches += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}

// 100 means one core fully used, so several busy threads can exceed it. With 0.5 s of CPU time
// over 20 s the result is 2.5.
double cpuPercent(const Usage& from, const Usage& to) {
    return (to.cpuSeconds - from.cpuSeconds) / (msBetween(from.at, to.at) / 1000) * 100;
}

double switchesPerSecond(const Usage& from, const Usage& to) {
    return (to.switches - from.switches) / (msBetween(from.at, to.at) / 1000);
}

double statusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The key must start the line and be followed by the colon, so a longer name with the same
        // beginning does not match. stod skips the blanks before the number and stops at the unit.
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return NAN;
}

// Blocks for the whole window, then adds one entry to each of the four lists, so the same index
// means the same window in all of them.
void CpuWindows::measure(pid_t programPid, const std::vector<pid_t>& serverPids, int seconds) {
    const auto usages = [&] {
        std::vector<Usage> u;
        for (pid_t pid : serverPids) {
            u.push_back(usageOf(pid));
        }
        return u;
    };
    const auto p0 = usageOf(programPid);
    const auto s0 = usages();
    // Each snapshot carries its own time, so reading the processes one after another does not
    // distort their percentages.
    e2e::sleepMs(seconds * 1000);
    const auto p1 = usageOf(programPid);
    const auto s1 = usages();
    program.push_back(cpuPercent(p0, p1));
    double serverPercent = 0;
    for (std::size_t i = 0; i < serverPids.size(); ++i) {
        // Both snapshot lists follow the order of serverPids, so index i is the same process in
        // each.
        serverPercent += cpuPercent(s0[i], s1[i]);
    }
    server.push_back(serverPercent);
    both.push_back(program.back() + server.back());
    switches.push_back(switchesPerSecond(p0, p1));
}

void CpuWindows::append(const CpuWindows& other) {
    program.insert(program.end(), other.program.begin(), other.program.end());
    server.insert(server.end(), other.server.begin(), other.server.end());
    both.insert(both.end(), other.both.begin(), other.both.end());
    switches.insert(switches.end(), other.switches.begin(), other.switches.end());
}

std::map<std::string, double> threadCpuSeconds(pid_t pid, const std::string& prefix) {
    std::map<std::string, double> seconds;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        // Time on a CPU in ns, not 10 ms ticks: a thread's share of a few windows is small.
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        // Threads that share a name are added together, so a pool of equally named workers appears
        // as one entry.
        seconds[prefix + name] += ns / 1e9;
    }
    return seconds;
}

// Keys look like "process/thread". Processes of the same name are merged too, as their keys
// coincide.
std::map<std::string, double> threadCpuSeconds(const std::vector<pid_t>& pids) {
    std::map<std::string, double> all;
    for (pid_t pid : pids) {
        std::string process;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), process);
        for (const auto& [name, s] : threadCpuSeconds(pid, process + "/")) {
            all[name] += s;
        }
    }
    return all;
}

namespace {

// PipeWire's null sink states no latency to pactl: the graph runs one quantum per cycle, and a
// stream asks for its node.latency ("1024/48000").
SinkLatency pipeWireLatency(const e2e::AudioServer& server) {
    SinkLatency latency;
    std::istringstream inputs(server.pactl({"list", "sink-inputs"}));
    for (std::string line; std::getline(inputs, line);) {
        double frames = 0;
        double rate = 0;
        const auto at = line.find("node.latency = \"");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "node.latency = \"%lf/%lf", &frames, &rate) == 2 &&
            rate > 0) {
            // Frames over rate gives seconds: 1024/48000 is about 21.3 ms. If several streams
            // state a latency, the last one listed stands.
            latency.configuredMs = frames / rate * 1000;
        }
    }
    const std::string quantum =
        test::capture({"env", "XDG_RUNTIME_DIR=" + server.clientEnv().at("XDG_RUNTIME_DIR"),
                       "pw-metadata", "-n", "settings", "0", "clock.quantum"});
    const auto at = quantum.find("value:'");
    if (at != std::string::npos) {
        // Skips the seven characters of "value:'" to reach the number. The quantum is in frames
        // and is converted here at a fixed 48000 frames per second.
        latency.runningMs = std::stod(quantum.substr(at + 7)) / 48000 * 1000;
    }
    return latency;
}

} // namespace

SinkLatency sinkLatency(const e2e::AudioServer& server) {
    if (server.kind() == e2e::AudioServer::Kind::PipeWire) {
        return pipeWireLatency(server);
    }
    std::istringstream text(server.pactl({"list", "sinks"}));
    SinkLatency latency;
    bool ours = false;
    for (std::string line; std::getline(text, line);) {
        if (line.find("Name: ") != std::string::npos) {
            // Each name line decides whether the lines after it belong to the test sink, so the
            // latency of another sink is passed over.
            ours = line.find(e2e::AudioServer::kSink) != std::string::npos;
        }
        double running = 0;
        double configured = 0;
        const auto at = line.find("Latency: ");
        if (ours && at != std::string::npos &&
            std::sscanf(line.c_str() + at, "Latency: %lf usec, configured %lf usec", &running,
                        &configured) == 2) {
            // pactl gives microseconds; the result is in milliseconds.
            latency = {running / 1000, configured / 1000};
        }
    }
    return latency;
}

// Aims at the middle of the control. Layout is in twips, 15 to a pixel at 96 dpi: left 300 and
// width 600 give 600 twips, pixel 40.
void pointAt(const std::string& window, ui::layout::TwipRect control) {
    test::capture({"xdotool", "mousemove", "--window", window,
                   std::to_string((control.left + control.width / 2) / 15),
                   std::to_string((control.top + control.height / 2) / 15)});
}

Clock::time_point clickHere() {
    // With no delay xdotool exits right after sending the release (its own start takes tens of
    // ms, so the moment before it runs would be far off); a delay would sleep after it.
    test::capture({"xdotool", "click", "--delay", "0", "1"});
    return Clock::now();
}

// The pointer is moved by a separate command beforehand, so the time that takes stays out of the
// returned moment.
Clock::time_point press(const std::string& window, ui::layout::TwipRect control) {
    pointAt(window, control);
    return clickHere();
}

// Converts a clock moment to a position in the recording, in milliseconds at the nominal rate. The
// real length of a frame is taken over 60 s worth of frames, which cancels drift between the two
// clocks. If those frames span 60.006 s, a moment 10.001 s after the first frame lies at 10000 ms.
// Moments before the first frame come out negative.
double recordingMs(const test::MonitorRecorder& recorder, Clock::time_point moment) {
    constexpr double kFrames = 60.0 * test::MonitorRecorder::kRateHz;
    const auto first = recorder.timeOfFrame(0);
    const double msPerFrame = msBetween(first, recorder.timeOfFrame(kFrames)) / kFrames;
    return msBetween(first, moment) / msPerFrame * 1000.0 / test::MonitorRecorder::kRateHz;
}

} // namespace ravolin::bench
