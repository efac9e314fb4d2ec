#pragma once

#include "engine/beat_engine.h"
#include "engine/click_scheduler.h"
#include "engine/metronome_state.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"
#include "engine/transport.h"
#include "sound/tuning_tone.h"
#include "ui/frame_clock.h"
#include "ui/main_window.h"
#include "ui/qt_beat_timer.h"
#include "ui/tune_dialog.h"

#include <functional>
#include <memory>
#include <optional>

namespace ravolin::app {

struct MetronomeOptions {
    // What a failed MIDI open does at start-up; empty: the window's message box.
    std::function<void()> reportOpenFailure;
    // How the load step has the MIDI output open, true if it did; empty: it opens it then. The
    // host may have begun the open on a thread of its own while the window was being built.
    std::function<bool()> openOutput;
    // What End does once the port is closed; empty: leave the event loop.
    std::function<void()> endProgram;
    // A click may come soon (the pointer is on START): wakes an output that sleeps while
    // silent. Empty: nothing to wake.
    std::function<void()> wakeOutput;
    int tuneClosePeriodMs = ui::TuneDialog::kClosePeriodMs;
    // The ball follows the sound, placed at every frame of the screen for the moment heard
    // then. False: each 20 ms tick places it for its own moment (50 positions a second, and a
    // click's delay ahead of the click).
    bool ballEveryFrame = true;
    // How much later than it is painted a frame is seen (a compositor, the screen itself), in
    // ms; empty: one refresh period of the screen.
    std::optional<double> avOffsetMs;
    // The beat timer, if the host drives it (a test stepping a manual clock): while it is armed
    // the host calls Metronome::beatTimerTick at each expiry. Empty: a timer of the toolkit's.
    engine::BeatTimer* beatTimer = nullptr;
};

// The program, put together: the run state, the beat engine and its timer, the transport
// rules, the tuning tone and the MIDI output, with the main window as their view. The host
// (main, or a test) builds the MIDI output, the click scheduler that sounds the beats (the
// same port, or a part of it) and the clock, and passes them in.
class Metronome {
public:
    Metronome(std::unique_ptr<engine::MidiOut> midi, engine::ClickScheduler& clicks,
              const engine::TickClock& clock, MetronomeOptions options = {});
    ~Metronome();
    Metronome(const Metronome&) = delete;
    Metronome& operator=(const Metronome&) = delete;

    // The load step: opens the MIDI output (reporting a failure once), sets the engine
    // defaults, whitens the flight panel and reads the boxes. Call before showing the window.
    void load();

    ui::MainWindow& window() { return window_; }
    engine::MidiOut& midi() { return *midi_; }
    const engine::MetronomeState& state() const { return state_; }
    // One expiry of a beat timer the host drives.
    void beatTimerTick() { engine_.onBeatTimerTick(); }

private:
    void connectWindow();
    void followTheBall();
    std::optional<double> drawFrame();
    void stopFrames();
    void openTuneDialog();
    void end();
    void shutDown();

    std::unique_ptr<engine::MidiOut> midi_;
    engine::ClickScheduler& clicks_;
    MetronomeOptions options_;
    engine::MetronomeState state_;
    ui::MainWindow window_;
    ui::QtBeatTimer ownTimer_;
    engine::BeatTimer& timer_;
    engine::BeatEngine engine_;
    engine::Transport transport_;
    sound::TuningTone tone_;
    ui::FrameClock frames_;
};

} // namespace ravolin::app
