// What a musician playing along with a MIDI device sees against what the device is told: the
// moment the ball first stands on a beat's mark against the moment of that beat's click event
// at the JACK port (the frame it was written on, on JACK's clock). The built program under
// Xvfb with --midi-out to a recorder on a private jackd and --av-offset=0, the flight panel
// grabbed every millisecond; 80 BPM in 4/4, idle and with two busy loops per core.
// Usage: jack_av_bench [BEATS per pass] (40)

#include "bench/bench_result.h"
#include "tests/e2e/busy_load.h"
#include "tests/e2e/jack_av_session.h"
#include "tests/support/statistics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using namespace ravolin;

constexpr int kTempo = 80;

void pass(e2e::JackAvSession& session, int beats, bool load) {
    const std::string label = load ? "loaded" : "idle";
    std::optional<e2e::BusyLoad> busy;
    if (load) {
        busy.emplace(0, std::chrono::seconds(beats * 60 / kTempo + 20));
        e2e::sleepMs(1000);
    }
    const auto run = session.play(beats);
    const std::string how = load ? busy->description() : std::string("nothing else running here");
    busy.reset();
    std::fprintf(stderr,
                 "%s: %zu click events, %zu flights; JACK's clock less the steady clock %.3f ms\n"
                 "event less ball on mark, ms:%s\n",
                 label.c_str(), run.clicks, run.flights, run.jackLessSteadyMs, run.perBeat.c_str());
    if (run.offsetsMs.empty()) {
        std::fprintf(stderr, "%s: no beat both shown and sent\n", label.c_str());
        return;
    }
    const std::string detail = std::to_string(run.offsetsMs.size()) +
                               " beats at 80 BPM after the first, " + how +
                               "; the event's frame on JACK's clock less the first grab showing "
                               "the ball on its mark (grabs 1 ms apart)";
    const std::string figure = "click event less ball on mark, JACK MIDI, " + label;
    bench::result(figure + " median", test::median(run.offsetsMs), "ms", detail);
    bench::result(figure + " p1", test::quantile(run.offsetsMs, 0.01), "ms", detail);
    bench::result(figure + " p99", test::quantile(run.offsetsMs, 0.99), "ms", detail);
    bench::result("beats not on their mark or without a click, JACK MIDI, " + label,
                  run.notOnMark + run.noClick, "count", detail);
}

} // namespace

int main(int argc, char** argv) {
    const int beats = argc > 1 ? std::atoi(argv[1]) : 40;
    e2e::JackAvSession session("ravolin-avbench-" + std::to_string(::getpid()), kTempo);
    if (!session.failure().empty()) {
        std::fprintf(stderr, "%s\n", session.failure().c_str());
        return 1;
    }
    pass(session, beats, false);
    e2e::sleepMs(1000);
    pass(session, beats, true);
    return 0;
}
