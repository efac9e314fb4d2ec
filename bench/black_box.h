#pragma once

// What the black-box benches share: the built program on a private PulseAudio server that
// this process reaches too (to record the sink's monitor), xdotool presses timed on the
// steady clock, and the CPU and context switches of a process read from /proc.

#include "tests/e2e/desktop.h"
#include "tests/support/monitor_recorder.h"
#include "ui/control_layout.h"

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ravolin::bench {

using e2e::Clock;

double msBetween(Clock::time_point from, Clock::time_point to);

// Points this process's libpulse (and MonitorRecorder) at the server's socket and sink.
void reachServer(const e2e::AudioServer& server);
// Whether the bench's private server started (said on stderr if not); if so, reaches it.
bool serverReady(const e2e::AudioServer& server);

// CPU seconds (all threads) and context switches (all threads, voluntary and not) so far.
struct Usage {
    double cpuSeconds = 0;
    double switches = 0;
    Clock::time_point at;
};
Usage usageOf(pid_t pid);
// Share of one core, in %, and switches per second, between two readings.
double cpuPercent(const Usage& from, const Usage& to);
double switchesPerSecond(const Usage& from, const Usage& to);

// A field of /proc/PID/status in kB, such as VmHWM (the peak resident set); NaN if not there.
double statusKb(pid_t pid, const std::string& key);

// CPU over back-to-back windows, in % of one core: the program's (all its threads), the
// server's (all its processes), both, and the program's context switches per second.
struct CpuWindows {
    std::vector<double> program, server, both, switches;
    // One more window of `seconds`.
    void measure(pid_t programPid, const std::vector<pid_t>& serverPids, int seconds);
    void append(const CpuWindows& other);
};

// CPU seconds each thread of a process has used so far (its schedstat), by thread name (threads of
// one name summed), each name after `prefix`.
std::map<std::string, double> threadCpuSeconds(pid_t pid, const std::string& prefix = "");
// The same for several processes, each thread's name after its process's ("pipewire/data-loop.0").
std::map<std::string, double> threadCpuSeconds(const std::vector<pid_t>& pids);

// The bench's sink as `pactl list sinks` states it: the latency it runs at and the one it was
// configured for, in ms (NaN if not found). On PipeWire: the graph's quantum (pw-metadata's
// clock.quantum, at 48 kHz) and the node.latency a stream asked for.
struct SinkLatency {
    double runningMs = NAN;
    double configuredMs = NAN;
};
SinkLatency sinkLatency(const e2e::AudioServer& server);

// Moves the pointer to the middle of a twip rectangle in the window.
void pointAt(const std::string& window, ui::layout::TwipRect control);
// Clicks where the pointer is; returns when xdotool has sent the release, which is when a Qt
// button acts. xdotool takes tens of ms to start, so the release comes that long after the call.
Clock::time_point clickHere();
// Both of the above.
Clock::time_point press(const std::string& window, ui::layout::TwipRect control);

// Recording time (ms from its first frame) of a steady-clock moment, once the recorder has
// finished: the inverse of MonitorRecorder::timeOfFrame.
double recordingMs(const test::MonitorRecorder& recorder, Clock::time_point moment);

} // namespace ravolin::bench
