#pragma once

#include "engine/beat_timer.h"
#include "engine/flight_view.h"
#include "engine/metronome_state.h"
#include "engine/midi_out.h"
#include "engine/tick_clock.h"

namespace ravolin::engine {

inline constexpr int kClickChannel = 10;    // General MIDI percussion
inline constexpr int kPlainClickNote = 37;  // side stick
inline constexpr int kAccentClickNote = 81; // open triangle, on the downbeat
inline constexpr int kClickVelocity = 127;
inline constexpr double kGravity = 9.8;

// Runs the beat clock: starts a run, decides on every timer tick whether a beat is due,
// plays it and keeps the ball on its flight.
class BeatEngine {
public:
    BeatEngine(MetronomeState& state, const TickClock& clock, MidiOut& midi, FlightView& view,
               BeatTimer& timer)
        : state_(state), clock_(clock), midi_(midi), view_(view), timer_(timer) {}

    void loadDefaults();
    // Starts a new run from tempo, beatsPerBar and nextBeat, replacing any run in progress.
    void startRun();
    void onBeatTimerTick();
    void drawMark();

private:
    void playBeat();

    MetronomeState& state_;
    const TickClock& clock_;
    MidiOut& midi_;
    FlightView& view_;
    BeatTimer& timer_;
};

} // namespace ravolin::engine
