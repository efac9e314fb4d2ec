// The ball as the screen shows it: distinct ball positions per second while a run plays, and
// the program's CPU, with the ball placed at every screen frame and with the 20 ms tick only.
// The whole program on Qt's offscreen platform with a silent MIDI output.
// Usage: frame_bench [SECONDS per pass] (default 20)

#include "app/metronome.h"
#include "bench/bench_result.h"
#include "engine/steady_tick_clock.h"
#include "ui/flight_panel.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

namespace {

using namespace ravolin;

// One object fills both roles app::Metronome asks for, the MIDI output and the click scheduler, so
// pass() hands over the same instance twice. Nothing reaches a device, which keeps audio work out
// of the CPU figure.
class SilentMidiOut final : public engine::MidiOut, public engine::ClickScheduler {
public:
    bool open() override { return true; }
    void send(engine::ShortMessage) override {}
    void close() override {}
    void schedule(engine::ShortMessage, engine::TickTime) override {}
    void cancelFrom(engine::TickTime) override {}
    double lookAheadMs() const override { return 0; }
    void setRunGoing(bool) override {}
    double heardDelayMs() const override { return 50; }
};

// Counts the paints of the flight panel that show the ball somewhere new.
class BallPositions final : public QObject {
public:
    explicit BallPositions(ui::FlightPanel& panel) : panel_(panel) {
        // As an event filter this object sees the panel's events before the panel does, so it can
        // count paints without a change to the panel.
        panel.installEventFilter(this);
    }
    int distinct = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A repaint with the ball where it was does not count, and several moves between two
        // paints count once.
        if (event->type() == QEvent::Paint && panel_.ballPixel() != last_) {
            last_ = panel_.ballPixel();
            ++distinct;
        }
        // False passes the event on; true would swallow the paint and the panel would never draw.
        return false;
    }

private:
    ui::FlightPanel& panel_;
    QPoint last_;
};

// User plus system time of the whole process, all threads together. Seconds and microseconds are
// summed apart: 2 s and 500,000 us give 2.5.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void pass(bool everyFrame, int seconds) {
    const engine::SteadyTickClock clock;
    app::MetronomeOptions options;
    options.ballEveryFrame = everyFrame;
    auto silent = std::make_unique<SilentMidiOut>();
    // Taken before the move below, which leaves the unique_ptr null.
    SilentMidiOut& clicks = *silent;
    app::Metronome metronome(std::move(silent), clicks, clock, options);
    metronome.load();
    metronome.window().show();
    if (!QTest::qWaitForWindowExposed(&metronome.window())) {
        std::fprintf(stderr, "the window did not show\n");
    }
    auto* panel = metronome.window().findChild<ui::FlightPanel*>("Picture1");
    BallPositions positions(*panel);
    QTest::mouseClick(metronome.window().findChild<QPushButton*>("btn_start"), Qt::LeftButton);
    // Lets the start of the run pass, so that neither its paints nor its CPU time enter the
    // figures.
    QTest::qWait(500);

    positions.distinct = 0;
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // qWait keeps the event loop turning, so the timers and paints being measured happen in here.
    // It can overrun, hence the division by measured wall time.
    QTest::qWait(seconds * 1000);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 3 CPU seconds over 20 s give 15 %; several busy threads can take it past 100.
    const double cpu = (cpuSeconds() - cpuBefore) / wall * 100;

    const double hz = metronome.window().screen()->refreshRate();
    const std::string mode = everyFrame ? "every screen frame" : "20 ms tick only";
    const std::string how = "offscreen platform at a " + std::to_string(static_cast<int>(hz)) +
                            " Hz screen, 80 BPM in 4/4, " + std::to_string(seconds) + " s";
    bench::result("ball positions per second, " + mode, positions.distinct / wall, "1/s", how);
    bench::result("program CPU with the ball, " + mode, cpu, "% of a core",
                  how + "; no audio output");
}

} // namespace

int main(int argc, char** argv) {
    // The 0 keeps a platform already set in the environment. This has to come before QApplication,
    // which reads the variable as it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    pass(false, seconds);
    pass(true, seconds);
    return 0;
}
