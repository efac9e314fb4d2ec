// The real beat timer on a real Qt event loop at 210 BPM: how late each 20 ms tick comes
// against its grid, and each beat against its due time; idle, then with two busy loops on each
// of its cores.
// Usage: tick_bench [SECONDS] (default 60 per pass)

#include "bench/bench_result.h"
#include "bench/null_flight_view.h"
#include "engine/beat_engine.h"
#include "engine/steady_tick_clock.h"
#include "tests/e2e/busy_load.h"
#include "tests/support/statistics.h"
#include "ui/qt_beat_timer.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace ravolin;

// An output without a clock of its own: each click is handed over on its beat's tick.
class SendTimes final : public engine::ClickScheduler {
public:
    // sendClick hands over a note-on and a note-off for each beat. Keeping only the note-ons
    // leaves one entry per beat, so index k in times can stand for beat k.
    void schedule(engine::ShortMessage m, engine::TickTime) override {
        if (m.kind() == engine::message_kind::kNoteOn) {
            times.push_back(Clock::now());
        }
    }
    void cancelFrom(engine::TickTime) override {}
    // With no look-ahead, queueNextClick returns early and playBeat sends each click, so the
    // recorded moment is that of the tick that played the beat.
    double lookAheadMs() const override { return 0; }
    void setRunGoing(bool) override {}
    double heardDelayMs() const override { return 0; }
    std::vector<Clock::time_point> times;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void pass(const char* label, int seconds, const std::string& load = {}) {
    engine::MetronomeState state;
    engine::SteadyTickClock clock;
    SendTimes midi;
    bench::NullFlightView view;
    std::vector<Clock::time_point> ticks;
    // Ticks come 50 a second, so room for 60 keeps the vector from reallocating inside the timed
    // callback.
    ticks.reserve(static_cast<std::size_t>(seconds) * 60);
    ui::QtBeatTimer timer;
    engine::BeatEngine beats(state, clock, midi, view, timer);
    timer.onTick([&] {
        // Stamped before the engine runs, so a tick's lateness leaves out its own beat work.
        ticks.push_back(Clock::now());
        beats.onBeatTimerTick();
    });
    // Turns the sound on, without which playBeat would schedule no clicks to time.
    beats.loadDefaults();
    // Set before startRun, which derives the beat period from it: 60 / 210 * 1000, about 285.7 ms.
    state.tempo = 210;
    state.beatsPerBar = 4;
    state.nextBeat = 0;
    const auto start = Clock::now();
    beats.startRun();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    // No stop was asked for, so the engine has left the timer armed.
    timer.disarm();

    std::vector<double> tickLate;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        // The first tick is due one interval after the start, hence k + 1: a third tick at 63 ms
        // is 3 ms late.
        tickLate.push_back(ms(ticks[k] - start) - 20.0 * static_cast<double>(k + 1));
    }
    std::vector<double> beatLate;
    for (std::size_t k = 0; k < midi.times.size(); ++k) {
        // Beat 0 is due at the start itself but waits for the first tick, so it reads about 20 ms
        // late. Beat 1, due at 285.7 ms, goes out on the 300 ms tick, about 14.3 late.
        beatLate.push_back(ms(midi.times[k] - start) - state.beatPeriodMs * static_cast<double>(k));
    }
    const std::string how = std::string("QtBeatTimer, ") + std::to_string(seconds) +
                            " s at 210 BPM" + (load.empty() ? std::string() : ", " + load);
    bench::result(std::string("tick lateness p50, ") + label, test::quantile(tickLate, 0.5), "ms",
                  how);
    bench::result(std::string("tick lateness p99, ") + label, test::quantile(tickLate, 0.99), "ms",
                  how);
    bench::result(std::string("tick lateness max, ") + label, test::quantile(tickLate, 1.0), "ms",
                  how);
    bench::result(std::string("beat lateness p50, ") + label, test::quantile(beatLate, 0.5), "ms",
                  how + "; due time to send, includes the 20 ms tick grid");
    bench::result(std::string("beat lateness p99, ") + label, test::quantile(beatLate, 0.99), "ms",
                  how + "; due time to send, includes the 20 ms tick grid");
    bench::result(std::string("beat lateness max, ") + label, test::quantile(beatLate, 1.0), "ms",
                  how + "; due time to send, includes the 20 ms tick grid");
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed; the final 0 keeps
    // a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    pass("idle", seconds);
    {
        // Asked to last 30 s longer than the pass, so that it does not run out before the last
        // tick.
        const e2e::BusyLoad load(0, std::chrono::seconds(seconds + 30));
        pass("loaded", seconds, load.description());
    }
    return 0;
}
