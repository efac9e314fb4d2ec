// What a user hears from the sound output, recorded from the null sink's monitor: the clicks'
// spread at three tempos (handed over on a 20 ms tick as the engine does, with its look-ahead),
// idle and with two busy loops on every core this process may use; gaps in a sustained tone
// under that load; the delay D from due time to sound; the CPU of the port's own threads and
// of the audio server; and, offline, the ball-to-click offset after 30 minutes with an audio
// clock 100 ppm off. Run under build/tests/with-null-sink.
// Usage: latency_bench [--quick] [--beats N] [--lookahead MS]

#include "bench/bench_result.h"
#include "engine/steady_tick_clock.h"
#include "sound/click_timeline.h"
#include "sound/fluidsynth_port.h"
#include "sound/process_setup.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/monitor_recorder.h"
#include "tests/support/statistics.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace ravolin;
using namespace std::chrono;
using engine::ShortMessage;
using engine::TickTime;
constexpr int kRate = test::MonitorRecorder::kRateHz;

// Two busy loops per core this process may run on, for a bounded time.
class BusyLoops {
public:
    BusyLoops() {
        // The affinity mask, not the machine's core count, sets the number of loops, so a run
        // narrowed by taskset loads just the cores it may use: two allowed cores give four
        // threads.
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        const int cores = CPU_COUNT(&set);
        for (int i = 0; i < 2 * cores; ++i) {
            threads_.emplace_back([this] {
                // Each loop carries its own deadline, so the load ends even if the destructor is
                // never reached. With the default options the passes under load take about 75, 29
                // and 60 s, well inside the ten minutes.
                const auto limit = steady_clock::now() + minutes(10);
                // volatile makes every addition a real load and store; without it the compiler
                // could drop the inner loop.
                volatile unsigned long x = 0;
                while (!stop_ && steady_clock::now() < limit) {
                    // The flag and the clock are looked at once per 100000 additions, so nearly
                    // all the time goes into plain computing.
                    for (int k = 0; k < 100000; ++k) {
                        x = x + 1;
                    }
                }
            });
        }
    }
    ~BusyLoops() {
        // The flag must be set before the first join, which would otherwise wait for the loops to
        // reach their deadline.
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }
    std::size_t count() const { return threads_.size(); }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// CPU seconds of this process's threads with the given name prefix (the port's audio thread).
double threadCpuSeconds(const char* prefix) {
    double ticks = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string base = std::string("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline(std::ifstream(base + "/comm"), comm);
            // rfind from position 0 can match only at the start, so this tests for a prefix. The
            // kernel cuts thread names to 15 characters, so a longer prefix would match nothing.
            if (comm.rfind(prefix, 0) != 0) {
                continue;
            }
            std::ifstream stat(base + "/stat");
            std::string all((std::istreambuf_iterator<char>(stat)), {});
            // The name stands in parentheses and may itself hold spaces or a ')', so the last ')'
            // is the one that ends it. Two characters further on begins field 3, the state.
            const auto close = all.rfind(')');
            std::istringstream rest(all.substr(close + 2));
            std::string field;
            for (int i = 3; rest >> field && i <= 15; ++i) {
                // i is the number of the field just read, starting at 3. Fields 14 and 15 are the
                // user and system time in clock ticks, and both are added up over the matching
                // threads.
                if (i == 14 || i == 15) {
                    ticks += std::stod(field);
                }
            }
        }
        closedir(dir);
    }
    // At 100 ticks a second, 250 ticks come out as 2.5 s, and 10 ms is the finest step that can be
    // seen.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double serverCpuSeconds() {
    const char* pid = std::getenv("RAVOLIN_PULSE_PID");
    // Without the variable the result is NAN, which carries through the callers' differences and
    // percentages, so an unknown server does not show up as one using 0 %.
    return pid ? bench::processCpuSeconds(std::atol(pid)) : NAN;
}

TickTime plusMs(TickTime t, double ms) {
    // The floor moves whole milliseconds into the tick and leaves an offset from 0 up to 1. Tick
    // 100 with offset 0.75 plus 0.5 ms gives tick 101 and offset 0.25. A negative sum works too,
    // as floor rounds down.
    const double whole = std::floor(t.offsetMs + ms);
    // The sum is made in unsigned arithmetic because the tick counter may wrap, and signed
    // overflow would be undefined.
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(t.tick) +
                                      static_cast<std::uint32_t>(static_cast<std::int64_t>(whole))),
            t.offsetMs + ms - whole};
}

struct Options {
    // Beats for each call of clickSpread, so for each tempo and load separately.
    int beats = 100;
    // As the engine hands clicks to this port: ahead of the deep buffer's written frames.
    double lookaheadMs = sound::kLookAheadMs;
    // Length of the stretch searched for gaps; the note itself is held half a second longer.
    double toneSeconds = 60;
};

// Beats at `bpm`, handed over on a 20 ms tick once due within the look-ahead.
void clickSpread(sound::FluidSynthPort& port, const engine::TickClock& clock, double bpm,
                 const Options& options, const std::string& load) {
    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(kRate, seconds(10));
    // Onsets are searched from here on, so whatever was recorded before this pass is left out.
    const std::size_t firstFrame = recorder.frames();
    const double periodMs = 60000.0 / bpm;
    // The first beat lies 100 ms ahead, so it is not yet due when the loop first wakes, about 20
    // ms from now.
    const TickTime start = plusMs(clock.now(), 100);
    std::vector<double> dueMs;
    int next = 0;
    const double cpuBefore = threadCpuSeconds("ravolin-audio");
    const double serverBefore = serverCpuSeconds();
    const auto wallStart = steady_clock::now();
    while (next < options.beats) {
        std::this_thread::sleep_for(milliseconds(20));
        const TickTime now = clock.now();
        // One tick may hand over several beats. At 210 BPM a beat is 285.7 ms; with a look-ahead
        // of 600 ms the first tick, some 80 ms before the start, sends the beats at 0 and 285.7
        // ms, while the one at 571.4 ms is still about 651 ms away and waits.
        while (next < options.beats &&
               engine::msBetween(plusMs(start, next * periodMs), now) <= options.lookaheadMs) {
            // Each due time is computed from the start rather than from the beat before, so
            // rounding errors do not add up over the run.
            const TickTime due = plusMs(start, next * periodMs);
            port.schedule(ShortMessage::noteOn(10, 37, 127), due);
            port.schedule(ShortMessage::noteOff(10, 37), due);
            dueMs.push_back(next * periodMs);
            ++next;
            // As the engine does once a run's first click is out: the output may then keep
            // its deep queue, the clicks coming ahead.
            port.setRunGoing(true);
        }
    }
    port.setRunGoing(false);
    // The last beat was handed over ahead of its due time, so the recording has to go on until it
    // has sounded. This wait is part of the wall time the CPU shares are taken over.
    std::this_thread::sleep_for(milliseconds(600));
    const double wall = duration<double>(steady_clock::now() - wallStart).count();
    const double cpu = (threadCpuSeconds("ravolin-audio") - cpuBefore) / wall * 100;
    const double server = (serverCpuSeconds() - serverBefore) / wall * 100;
    const auto& samples = recorder.finish();
    // The last argument is half a beat in frames: at 80 BPM a beat is 750 ms, which makes it 375
    // ms worth of samples.
    const auto found = test::onsets(std::span(samples).subspan(firstFrame), 0.01f,
                                    static_cast<std::size_t>(kRate * periodMs / 2000));
    const std::string name = std::to_string(static_cast<int>(bpm)) + " BPM, " + load;
    // Onsets and due times are paired by index below. One click lost or one too many would shift
    // every later pair by a beat, so no spread is reported then.
    if (found.size() != dueMs.size()) {
        bench::result("clicks found, " + name, static_cast<double>(found.size()), "count",
                      "of " + std::to_string(dueMs.size()) + " sent: spread not measured");
        return;
    }
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < found.size(); ++i) {
        points.emplace_back(dueMs[i], 1000.0 * static_cast<double>(found[i]) / kRate);
    }
    // The fitted line takes up the constant delay and any difference in rate between the tick
    // clock and the recording. If every click came exactly 40 ms late, the residuals would all be
    // 0; what they hold is the jitter alone.
    const test::Line line = test::fitLine(points);
    std::vector<double> residuals;
    for (auto [x, y] : points) {
        residuals.push_back(y - line.at(x));
    }
    if (std::getenv("RAVOLIN_BENCH_VERBOSE")) {
        for (double r : residuals) {
            std::printf("%.2f ", r);
        }
        std::printf("\n(streams opened so far %ld, underruns %ld)\n",
                    static_cast<long>(port.stats().streamsOpened),
                    static_cast<long>(port.stats().underruns));
    }
    const std::string how = std::to_string(dueMs.size()) +
                            " beats handed over on a 20 ms tick, look-ahead " +
                            std::to_string(static_cast<int>(options.lookaheadMs)) +
                            " ms; onsets from the monitor against a line fitted to the due times";
    bench::result("click spread p99-p1, " + name,
                  test::quantile(residuals, 0.99) - test::quantile(residuals, 0.01), "ms", how);
    bench::result("port CPU running, " + name, cpu, "% of a core",
                  "the port's audio thread (/proc/self/task), recorder excluded");
    bench::result("audio server CPU running, " + name, server, "% of a core", "server process");
}

void toneGaps(sound::FluidSynthPort& port, const Options& options, const std::string& load) {
    test::MonitorRecorder recorder;
    recorder.waitUntilFlowing(kRate, seconds(10));
    const std::size_t firstFrame = recorder.frames();
    const double cpuBefore = threadCpuSeconds("ravolin-audio");
    const double serverBefore = serverCpuSeconds();
    const auto wallStart = steady_clock::now();
    port.send(ShortMessage::programChange(2, 19));
    port.send(ShortMessage::noteOn(2, 69, 100));
    // The searched stretch starts 0.2 s after the onset, so the extra 0.5 s leaves about 0.3 s
    // before the note-off for the stretch to end in.
    std::this_thread::sleep_for(duration<double>(options.toneSeconds + 0.5));
    port.send(ShortMessage::noteOff(2, 69));
    const double wall = duration<double>(steady_clock::now() - wallStart).count();
    const double cpu = (threadCpuSeconds("ravolin-audio") - cpuBefore) / wall * 100;
    const double server = (serverCpuSeconds() - serverBefore) / wall * 100;
    std::this_thread::sleep_for(milliseconds(300));
    const auto& samples = recorder.finish();
    const auto sound = std::span(samples).subspan(firstFrame);
    const auto found = test::onsets(sound, 0.01f, kRate);
    // Stays -1 unless an onset was found and the whole stretch after it was recorded, which keeps
    // "not measured" apart from "no gaps".
    int gaps = -1;
    if (!found.empty() &&
        found[0] + kRate / 5 + static_cast<std::size_t>(options.toneSeconds * kRate) <=
            sound.size()) {
        // Skips the first fifth of a second after the onset, so only the sustained part is
        // searched.
        const auto tone = sound.subspan(found[0] + kRate / 5,
                                        static_cast<std::size_t>(options.toneSeconds * kRate));
        gaps = 0;
        std::size_t run = 0;
        for (float s : tone) {
            if (s == 0.0f) {
                ++run;
            } else {
                // A run is counted when a nonzero sample ends it, and only from 8 zeros up,
                // because a wave crossing zero can give a few exact zeros without a gap.
                gaps += run >= 8 ? 1 : 0;
                run = 0;
            }
        }
    }
    const std::string name = load;
    bench::result("tone gaps, " + name, gaps, "count",
                  "runs of 8+ exact zeros in " +
                      std::to_string(static_cast<int>(options.toneSeconds)) +
                      " s of sustained A4 (-1: tone not found)");
    bench::result("port CPU tone, " + name, cpu, "% of a core", "the port's audio thread");
    bench::result("audio server CPU tone, " + name, server, "% of a core", "server process");
}

void idleCpu(const std::string& name) {
    std::this_thread::sleep_for(seconds(5)); // the stream corks after 3 s of silence
    const double cpuBefore = threadCpuSeconds("ravolin-audio");
    const double serverBefore = serverCpuSeconds();
    std::this_thread::sleep_for(seconds(10));
    // Seconds used in a 10 s window, divided by 10 and taken as a percentage, is the same as times
    // 10: 0.02 s is 0.2 %.
    bench::result("port CPU stopped, " + name, (threadCpuSeconds("ravolin-audio") - cpuBefore) * 10,
                  "% of a core", "10 s, nothing sounding, after the stream corked");
    bench::result("audio server CPU stopped, " + name, (serverCpuSeconds() - serverBefore) * 10,
                  "% of a core", "10 s, nothing sounding");
}

// The ball (tick clock) against the click (audio clock 100 ppm fast) after 30 simulated
// minutes: the clock follower fed a refill every 10 ms with reports 0.5 ms off.
void simulatedDrift() {
    for (double ppm : {100.0, -100.0}) {
        sound::AudioClockFollower follower;
        // At 100 ppm this is 48004.8 frames a second. Left uncorrected, the extra 4.8 frames a
        // second would grow to 8640 frames, or 180 ms, in 30 minutes.
        const double rate = 48000 * (1 + ppm * 1e-6);
        // A fixed seed gives the same jitter on every run, so results differ only when the
        // follower does.
        unsigned seed = 1;
        auto noise = [&] {
            seed = seed * 1103515245u + 12345u;
            return (static_cast<double>(seed >> 8 & 0xFFFF) / 65535.0 - 0.5) * 2 * 0.5;
        };
        double worst = 0;
        for (double ms = 0; ms <= 30 * 60'000; ms += 10) {
            // The counter starts 65536 ms before its wrap, so it wraps just after the first
            // minute, inside the part that is judged.
            const TickTime now = plusMs({static_cast<std::int32_t>(0xFFFF0000u), 0}, ms);
            // The noise is in milliseconds, from -0.5 to 0.5; times 48 it is up to 24 frames
            // either way.
            follower.observe(now, ms / 1000 * rate + noise() * 48);
            if (ms > 60'000) {
                // The follower is held against the exact frame, not the jittered report it was
                // fed; dividing by 48 turns frames into milliseconds.
                worst = std::max(worst, std::abs(follower.frameAt(now) - ms / 1000 * rate) / 48);
            }
        }
        bench::result("ball-click offset after 30 min, audio clock " +
                          std::to_string(static_cast<int>(ppm)) + " ppm",
                      worst, "ms",
                      "worst after the first minute, clock follower on a simulated clock "
                      "(reports jittered by 0.5 ms), across the tick counter's wrap");
    }
}

} // namespace

int main(int argc, char** argv) {
    sound::prepareProcess();
    Options options;
    // Options apply in order and later ones win: "--quick --beats 200" plays 200 beats with a 10 s
    // tone, "--beats 200 --quick" plays 30.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.beats = 30;
            options.toneSeconds = 10;
        } else if (std::strcmp(argv[i], "--beats") == 0 && i + 1 < argc) {
            options.beats = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--lookahead") == 0 && i + 1 < argc) {
            options.lookaheadMs = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--tone") == 0 && i + 1 < argc) {
            options.toneSeconds = std::atof(argv[++i]);
        } else if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
            options.beats = std::atoi(argv[i]); // scripts/bench.sh's click count
        }
    }
    // Needs no audio server, so its figures are printed even when the port cannot be opened below.
    simulatedDrift();
    // The port gets the same clock that clickSpread reads, so a due time means the same to both.
    // Declared first, it outlives the port.
    engine::SteadyTickClock clock;
    sound::FluidSynthPort port(clock);
    if (!port.open()) {
        std::fprintf(stderr, "no audio server\n");
        return 1;
    }
    port.send(ShortMessage::programChange(1, 20));
    bench::result("D, due time to sound", port.delayMs(), "ms",
                  port.audioDriver() + " output, the same for every click");
    idleCpu("idle");
    for (double bpm : {30.0, 80.0, 210.0}) {
        clickSpread(port, clock, bpm, options, "idle");
    }
    {
        // The loops run only while this block does; its end stops and joins them.
        BusyLoops load;
        const std::string name = std::to_string(load.count()) + " busy loops";
        for (double bpm : {80.0, 210.0}) {
            clickSpread(port, clock, bpm, options, name);
        }
        toneGaps(port, options, name);
    }
    bench::result("underruns", static_cast<double>(port.stats().underruns), "count",
                  "the server's underflow reports over the whole bench");
    port.close();
    return 0;
}
