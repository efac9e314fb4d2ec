/*
 * Measures a running program from outside, through /proc and xdotool. A bench takes a Usage at
 * each end of a stretch of time and passes both to cpuPercent or switchesPerSecond. Click times
 * and recorded frames share one clock, which lets recordingMs find a click in the recorded sound.
 */
#include "bench/black_box.h"

#include "bench/bench_result.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

void reachServer(const e2e::AudioServer& server) {
    // The final 1 replaces values inherited from the shell, which could lead to another server.
    // Call this before the process first connects.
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
    // With the error argument, a process that has already gone yields no tasks instead of an
    // exception here.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // Matches both the voluntary and the nonvoluntary line of each thread.
            if (line.find("ctxt_switches:") != std::string::npos) {
                usage.switches += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}

double cpuPercent(const Usage& from, const Usage& to) {
    // For example, 0.5 s of CPU over 20 s is 2.5 %; several busy threads can pass 100 %.
    return (to.cpuSeconds - from.cpuSeconds) / (msBetween(from.at, to.at) / 1000) * 100;
}

double switchesPerSecond(const Usage& from, const Usage& to) {
    return (to.switches - from.switches) / (msBetween(from.at, to.at) / 1000);
}

// Fifteen twips make a pixel. Left 1680, top 360, width 1215 and height 735 give x = 2287 / 15 =
// 152 and y = 727 / 15 = 48, in whole numbers.
void pointAt(const std::string& window, int left, int top, int width, int height) {
    test::capture({"xdotool", "mousemove", "--window", window,
                   std::to_string((left + width / 2) / 15),
                   std::to_string((top + height / 2) / 15)});
}

Clock::time_point clickHere() {
    // With no delay xdotool exits right after sending the release (its own start takes tens of
    // ms, so the moment before it runs would be far off); a delay would sleep after it.
    test::capture({"xdotool", "click", "--delay", "0", "1"});
    return Clock::now();
}

Clock::time_point press(const std::string& window, int left, int top, int width, int height) {
    pointAt(window, left, top, width, height);
    return clickHere();
}

double recordingMs(const test::MonitorRecorder& recorder, Clock::time_point moment) {
    constexpr double kFrames = 60.0 * test::MonitorRecorder::kRateHz;
    const auto first = recorder.timeOfFrame(0);
    // The real frame length is averaged over 60 nominal seconds. If frames come 0.1 % slow, a
    // moment 10,010 ms after the first lies at 10,000 ms of the recording.
    const double msPerFrame = msBetween(first, recorder.timeOfFrame(kFrames)) / kFrames;
    return msBetween(first, moment) / msPerFrame * 1000.0 / test::MonitorRecorder::kRateHz;
}

} // namespace ravolin::bench
