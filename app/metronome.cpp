#include "app/metronome.h"

#include "sound/midi_startup.h"

#include <QCoreApplication>

namespace ravolin::app {

Metronome::Metronome(std::unique_ptr<engine::MidiOut> midi, engine::ClickScheduler& clicks,
                     const engine::TickClock& clock, MetronomeOptions options)
    : midi_(std::move(midi)), clicks_(clicks), options_(std::move(options)),
      timer_(options_.beatTimer ? *options_.beatTimer : ownTimer_),
      engine_(state_, clock, clicks_, window_.flightView(), timer_),
      transport_(state_, engine_, window_), tone_(*midi_),
      frames_(window_, [this] { return drawFrame(); }) {
    if (!options_.reportOpenFailure) {
        options_.reportOpenFailure = [this] {
            window_.showOpenFailureBox(sound::kOpenFailureMessage);
        };
    }
    if (!options_.endProgram) {
        options_.endProgram = [] { QCoreApplication::exit(0); };
    }
    engine_.showBallAsHeard(options_.ballEveryFrame);
    ownTimer_.onTick([this] { engine_.onBeatTimerTick(); });
    connectWindow();
}

Metronome::~Metronome() {
    shutDown();
}

void Metronome::connectWindow() {
    using ui::MainWindow;
    // Every transport rule that may start a run hands the ball to the frame clock.
    QObject::connect(&window_, &MainWindow::startStopClicked, [this] {
        transport_.startStop();
        followTheBall();
    });
    QObject::connect(&window_, &MainWindow::startKeyPressed, [this](engine::StartKey key) {
        transport_.keyStart(key);
        followTheBall();
    });
    // A button starts at its release, about 100 ms after the press: time for an audio output
    // that sleeps while silent to wake, so that the run's first beat is not late by its waking.
    QObject::connect(&window_, &MainWindow::startApproached, [this] {
        if (state_.soundOn && options_.wakeOutput) {
            options_.wakeOutput();
        }
    });
    QObject::connect(&window_, &MainWindow::tempoEnterPressed, [this] { transport_.tempoEnter(); });
    QObject::connect(&window_, &MainWindow::beatEdited, [this] { transport_.beatEdit(); });
    QObject::connect(&window_, &MainWindow::beatEnterPressed, [this] { transport_.beatEnter(); });
    QObject::connect(&window_, &MainWindow::soundSwitched,
                     [this](engine::SoundSwitch position) { transport_.soundSwitch(position); });
    QObject::connect(&window_, &MainWindow::tuneClicked, [this] { openTuneDialog(); });
    QObject::connect(&window_, &MainWindow::endClicked, [this] { end(); });
    QObject::connect(&window_, &MainWindow::closing, [this] { shutDown(); });
}

void Metronome::load() {
    const bool opened = options_.openOutput ? options_.openOutput() : midi_->open();
    sound::finishMidiOutputOpen(opened, *midi_, options_.reportOpenFailure);
    engine_.loadDefaults();
    window_.prepareForFirstRun();
    transport_.loadValues();
}

void Metronome::followTheBall() {
    // The transport rule just called need not have left a run going, so the engine is asked. The
    // last test keeps a second press from restarting frames already running.
    if (options_.ballEveryFrame && engine_.running() && !frames_.running()) {
        window_.paintBallOnFrames(true);
        frames_.start();
    }
}

std::optional<double> Metronome::drawFrame() {
    // What is painted now is seen a little later, and what is heard now fell due the
    // output's delay ago.
    const double seenLaterMs = options_.avOffsetMs.value_or(frames_.refreshPeriodMs());
    const auto untilLanding = engine_.drawFrame(clicks_.heardDelayMs() - seenLaterMs);
    window_.paintBallFrame();
    if (!untilLanding) {
        window_.paintBallOnFrames(false);
    }
    return untilLanding;
}

void Metronome::stopFrames() {
    frames_.stop();
    window_.paintBallOnFrames(false);
}

void Metronome::openTuneDialog() {
    ui::TuneDialog dialog(tone_, &window_, options_.tuneClosePeriodMs);
    dialog.exec();
}

// Runs again in the destructor after End or a closed window, so each step must bear repeating. The
// timer and frames stop first, so that no tick reaches a closed port.
void Metronome::shutDown() {
    timer_.disarm();
    stopFrames();
    midi_->close();
}

void Metronome::end() {
    shutDown();
    options_.endProgram();
}

} // namespace ravolin::app
