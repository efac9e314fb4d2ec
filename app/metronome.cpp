/*
 * Joins the window, the transport rules, the beat engine and the MIDI output, and runs a frame
 * clock while the ball moves. A signal that may start a run goes through its transport rule and
 * then followTheBall, which starts the frames; drawFrame stops them once the engine has stopped.
 * End, closing the window and the destructor share one way down, shutDown.
 */
#include "app/metronome.h"

#include "sound/midi_startup.h"

#include <QCoreApplication>

namespace ravolin::app {

// Members are built in the order the header declares them, so the state, window and timer exist
// before the engine that is handed them. Keep that order when adding one.
Metronome::Metronome(std::unique_ptr<engine::MidiOut> midi, const engine::TickClock& clock,
                     MetronomeOptions options)
    : midi_(std::move(midi)), options_(std::move(options)),
      engine_(state_, clock, *midi_, window_.flightView(), timer_),
      transport_(state_, engine_, window_), tone_(*midi_),
      frames_(window_, [this] { drawFrame(); }) {
    // Filling the empty hooks here lets end() call its hook untested; calling an empty
    // std::function throws.
    if (!options_.reportOpenFailure) {
        options_.reportOpenFailure = [this] { window_.showOpenFailureBox(); };
    }
    if (!options_.endProgram) {
        options_.endProgram = [] { QCoreApplication::exit(0); };
    }
    timer_.onTick([this] { engine_.onBeatTimerTick(); });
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
        if (state_.soundOn) {
            midi_->prepare();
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
    sound::openMidiOutput(*midi_, options_.reportOpenFailure);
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

void Metronome::drawFrame() {
    engine_.drawFrame();
    window_.paintBallFrame();
    // Asked after the painting, so the frame that finds the run over is still painted before the
    // clock stops.
    if (!engine_.running()) {
        stopFrames();
    }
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
