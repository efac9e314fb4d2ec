#pragma once

#include "engine/beat_engine.h"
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

namespace ravolin::app {

struct MetronomeOptions {
    // What a failed MIDI open does at start-up; empty: the window's message box.
    std::function<void()> reportOpenFailure;
    // What End does once the port is closed; empty: leave the event loop.
    std::function<void()> endProgram;
    int tuneClosePeriodMs = ui::TuneDialog::kClosePeriodMs;
    // The ball is placed at every frame of the screen; false leaves it to the 20 ms tick
    // (50 positions a second), which judders on a 60 Hz screen.
    bool ballEveryFrame = true;
};

// The program, put together: the run state, the beat engine and its timer, the transport
// rules, the tuning tone and the MIDI output, with the main window as their view. The host
// (main, or a test) builds the MIDI output and the clock and passes them in.
class Metronome {
public:
    Metronome(std::unique_ptr<engine::MidiOut> midi, const engine::TickClock& clock,
              MetronomeOptions options = {});
    ~Metronome();
    Metronome(const Metronome&) = delete;
    Metronome& operator=(const Metronome&) = delete;

    // The load step: opens the MIDI output (reporting a failure once), sets the engine
    // defaults, whitens the flight panel and reads the boxes. Call before showing the window.
    void load();

    ui::MainWindow& window() { return window_; }
    engine::MidiOut& midi() { return *midi_; }
    const engine::MetronomeState& state() const { return state_; }
    bool beatTimerArmed() const { return timer_.isArmed(); }

private:
    void connectWindow();
    void followTheBall();
    void drawFrame();
    void stopFrames();
    void openTuneDialog();
    void end();
    void shutDown();

    std::unique_ptr<engine::MidiOut> midi_;
    MetronomeOptions options_;
    engine::MetronomeState state_;
    ui::MainWindow window_;
    ui::QtBeatTimer timer_;
    engine::BeatEngine engine_;
    engine::Transport transport_;
    sound::TuningTone tone_;
    ui::FrameClock frames_;
};

} // namespace ravolin::app
