// The engine alone over ten million simulated 20 ms ticks: time per tick, and allocations on
// the tick path once the first beat has been played.

#include "bench/bench_result.h"
#include "bench/null_flight_view.h"
#include "engine/beat_engine.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

// Atomic because the replaced operator new below serves the whole process, whichever thread
// allocates.
std::atomic<long> allocations{0};

// Clicks handed over on their beat's tick, as to an output without a clock of its own.
class NullMidi final : public ravolin::engine::ClickScheduler {
public:
    void schedule(ravolin::engine::ShortMessage m, ravolin::engine::TickTime) override {
        last = m.packed;
    }
    void cancelFrom(ravolin::engine::TickTime) override {}
    double lookAheadMs() const override { return 0; }
    void setRunGoing(bool) override {}
    double heardDelayMs() const override { return 0; }
    volatile std::uint32_t last = 0;
};

class NullTimer final : public ravolin::engine::BeatTimer {
public:
    void arm(int) override {}
    void disarm() override {}
};

class StepClock final : public ravolin::engine::TickClock {
public:
    // The counter is unsigned, so its wrap is well defined. It starts 1,048,576 ms short of the
    // wrap and crosses it at the 52,429th step of 20 ms.
    std::int32_t nowMs() const override { return static_cast<std::int32_t>(now); }
    std::uint32_t now = 0xFFF00000u; // crosses the 32-bit wrap on the way
};

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form must be replaced too, as the compiler may call either one for memory that came
// from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main() {
    using namespace ravolin;
    constexpr long kTicks = 10'000'000;
    engine::MetronomeState state;
    StepClock clock;
    NullMidi midi;
    bench::NullFlightView view;
    NullTimer timer;
    engine::BeatEngine beats(state, clock, midi, view, timer);
    beats.loadDefaults();
    // Set after loadDefaults, so that the defaults cannot replace these values.
    state.tempo = 210;
    state.beatsPerBar = 4;
    state.nextBeat = 3;
    beats.startRun();
    clock.now += 20;
    beats.onBeatTimerTick(); // the first beat
    const long before = allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kTicks; ++i) {
        clock.now += 20;
        beats.onBeatTimerTick();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read before the first result is printed, because building its strings allocates as well.
    const long allocated = allocations.load() - before;
    // For example, 0.05 s for the ten million ticks gives 5 ns each.
    bench::result("engine time per tick", seconds / kTicks * 1e9, "ns",
                  "10 M simulated ticks at 210 BPM, manual clock, null seams");
    bench::result("engine allocations per tick", static_cast<double>(allocated) / kTicks, "count",
                  "global operator new counted after the first beat");
    // As a yardstick, 200,000 s at exactly 210 BPM hold 700,000 beats.
    bench::result("engine beats played", static_cast<double>(state.beatCount), "count",
                  "in 10 M ticks (200,000 s simulated)");
    return 0;
}
